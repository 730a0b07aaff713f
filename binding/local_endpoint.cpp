/*
 * Decides whether a host is this computer, and maps service kinds to pipe names and catalogue
 * texts. The kind functions read one constant table through RowOf. The address functions go
 * through a process-wide LocalAddressList, whose State caches the numeric texts of the adapters'
 * addresses. Under the state's lock each use first asks the change source whether the cache is
 * stale, and builds it again if it is empty.
 */
#include "binding/local_endpoint.h"

#include "binding/binding_error.h"
#include "common/error.h"
#include "common/sync.h"
#include "connectivity/service_kind.h"
#include "platform/descriptor.h"
#include "platform/interfaces.h"
#include "platform/service_manager.h"

#include <algorithm>
#include <utility>

namespace Binding {

namespace {

enum : uint64_t {
    kSiteCannotListAdapters = 0x00AD014400000001ull,
    kSiteNoNumericText = 0x00AD014400000002ull,
    kSiteUnresolved = 0x00AD014400000003ull,
    kSiteNoUsableAddress = 0x00AD014400000004ull,
};

// getnameinfo's buffer for one numeric host text, its terminating zero included.
constexpr size_t kNumericTextSize = 64;

struct KindRow {
    uint32_t kind;
    const char* pipe;
    uint32_t connectFailure;
    uint32_t interrupted;
};

const KindRow kKinds[] = {
    {Connectivity::kManagementServerKind, "local_add_zul_pipe", ErrorCode::kTextLocalManagementServerFailed,
     ErrorCode::kTextManagementServerInterrupted},
    {Connectivity::kStorageNodeKind, "local_add_ss_pipe", ErrorCode::kTextLocalStorageServerFailed,
     ErrorCode::kTextStorageServerInterrupted},
    {Connectivity::kAgentServiceKind, "local_add_qrv_pipe", ErrorCode::kTextLocalAgentFailed,
     ErrorCode::kTextAgentInterrupted},
};
// Returned by RowOf for a kind outside the table, so the accessors need no check of their own: the
// pipe is null and the texts are the general ones.
const KindRow kOtherKind = {0, nullptr, ErrorCode::kTextCannotConnect, ErrorCode::kTextConnectionInterrupted};

const KindRow& RowOf(uint32_t kind)
{
    for (const KindRow& row : kKinds)
        if (row.kind == kind)
            return row;
    return kOtherKind;
}

// An IPv4 address, an IPv4-mapped one turned into IPv4, or an IPv6 one; false for others.
bool Comparable(Network::SocketAddress& address)
{
    address.ToIPv4();
    return address.Family() == Network::kFamilyIPv4 || address.Family() == Network::kFamilyIPv6;
}

class NetlinkAddressChangeSource : public AddressChangeSource {
public:
    NetlinkAddressChangeSource() { Platform::OpenAddressChangeSocket(Network::kFamilyUnspecified, m_socket); }

    bool Changed() override
    {
        // Without the notification every use has to take the addresses afresh.
        if (!m_socket.Valid())
            return true;
        return Platform::DrainAddressChanges(m_socket.Get());
    }

private:
    Platform::Descriptor m_socket;
};

}  // namespace

bool IsVistaOrLater()
{
    // Computed once; threads that race compute the same value.
    static const bool vistaOrLater = (Platform::GetVersion() & 0xFFu) >= 6;
    return vistaOrLater;
}

const char* GetLocalPipeName(uint32_t kind) { return RowOf(kind).pipe; }

uint32_t GetLocalConnectFailureText(uint32_t kind) { return RowOf(kind).connectFailure; }

uint32_t GetConnectionInterruptedText(uint32_t kind) { return RowOf(kind).interrupted; }

std::unique_ptr<AddressChangeSource> CreateNetlinkAddressChangeSource()
{
    return std::unique_ptr<AddressChangeSource>(new NetlinkAddressChangeSource);
}

class LocalAddressList::State {
public:
    // `changes` may be null; the list is then built once and kept.
    State(const AdapterLister& lister, std::unique_ptr<AddressChangeSource> changes)
        : lister(lister), changes(std::move(changes))
    {
    }

    // Called under the lock. The announcements are taken before the adapters are listed,
    // so that a change made while the list is built is announced again.
    const std::vector<std::string>& Current()
    {
        if (changes && changes->Changed())
            addresses.clear();
        // Empty means not built yet. A finished list can't be empty, since Build adds the two
        // loopback texts to it.
        if (addresses.empty())
            addresses = Build();
        // The reference points into the shared state, so it may be used only while the caller
        // holds the lock.
        return addresses;
    }

    // Collects into a local vector, so an exception halfway leaves no partial list in `addresses`.
    std::vector<std::string> Build()
    {
        std::vector<Network::LocalAdapter> adapters;
        if (!lister || !lister(adapters))
            throw Common::Error::FromCatalogue(kSiteCannotListAdapters, ErrorCode::kGeneral,
                                               ErrorCode::kTextCannotListInterfaces);
        std::vector<std::string> built;
        // Keeps the first occurrence of each text, so an address found on two adapters, or in both
        // IPv4 and mapped form, is listed once.
        auto add = [&built](const std::string& text) {
            if (std::find(built.begin(), built.end(), text) == built.end())
                built.push_back(text);
        };
        for (const Network::LocalAdapter& adapter : adapters) {
            // Iterates by value because Comparable may rewrite the address.
            for (Network::SocketAddress address : adapter.addresses) {
                if (!Comparable(address))
                    continue;
                std::string text;
                if (!address.GetHostName(text, false, kNumericTextSize))
                    throw Common::Error::FromCatalogue(kSiteNoNumericText, ErrorCode::kGeneral,
                                                       ErrorCode::kTextCannotListAddresses);
                add(text);
            }
        }
        add("127.0.0.1");
        add("::1");
        return built;
    }

    Common::RecursiveLock lock;
    AdapterLister lister;
    std::unique_ptr<AddressChangeSource> changes;
    std::vector<std::string> addresses;
};

LocalAddressList::LocalAddressList(const AdapterLister& lister, std::unique_ptr<AddressChangeSource> changes)
    : m_state(new State(lister, std::move(changes)))
{
}

// Defined here, where State is a complete type, as the unique_ptr needs that to delete it.
LocalAddressList::~LocalAddressList() = default;

std::vector<std::string> LocalAddressList::Get()
{
    // Held until the returned copy has been made, so another thread can't clear the list
    // meanwhile.
    Common::RecursiveLockGuard guard(m_state->lock);
    return m_state->Current();
}

bool LocalAddressList::IsLocal(const std::string& host)
{
    std::vector<Network::SocketAddress> resolved;
    // Resolves before the lock is taken, so a slow name lookup doesn't hold up other users of the
    // list.
    if (!Network::ResolveAddress(resolved, host, 0))
        throw Common::Error::FromCatalogue(kSiteUnresolved, ErrorCode::kInvalidAddress, ErrorCode::kTextInvalidAddress);
    for (Network::SocketAddress address : resolved) {
        std::string text;
        // An address without length, of another family or without a numeric text is passed over,
        // and the next one is tried.
        if (address.Length() == 0 || !Comparable(address) || !address.GetHostName(text, false, kNumericTextSize))
            continue;
        Common::RecursiveLockGuard guard(m_state->lock);
        const std::vector<std::string>& addresses = m_state->Current();
        return std::find(addresses.begin(), addresses.end(), text) != addresses.end();
    }
    // Reached when the host resolved to no address or when the loop passed over every one.
    throw Common::Error::FromCatalogue(kSiteNoUsableAddress, ErrorCode::kInvalidAddress,
                                       ErrorCode::kTextInvalidAddress);
}

LocalAddressList& LocalAddressList::Instance()
{
    // Never destroyed: threads may still ask while the process ends.
    static LocalAddressList* const list = new LocalAddressList(
        [](std::vector<Network::LocalAdapter>& adapters) { return Network::GetLocalAddresses(adapters); },
        CreateNetlinkAddressChangeSource());
    return *list;
}

std::vector<std::string> GetLocalAddresses() { return LocalAddressList::Instance().Get(); }

bool IsLocalAddress(const std::string& host) { return LocalAddressList::Instance().IsLocal(host); }

}  // namespace Binding
