#include "binding/service_browser.h"

#include "binding/binding_error.h"
#include "binding/connect_operation.h"
#include "binding/local_access_point.h"
#include "binding/local_endpoint.h"
#include "binding/pipe_connector.h"
#include "common/text.h"
#include "connectivity/connector_error.h"
#include "connectivity/service_kind.h"
#include "network/socket_address.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

namespace Binding {

namespace {

enum : uint64_t {
    kSiteNotFound = 0x00AD015000000001ull,
    kSiteNoServices = 0x00AD015000000002ull,
    kSiteCannotConnect = 0x00AD015000000003ull,
    kSiteServiceUnavailable = 0x00AD015000000004ull,
    kSiteNotAvailable = 0x00AD015000000005ull,
    kSiteUnknownKind = 0x00AD015000000006ull,
};

// The kinds in the order of their module types 0, 1, 2.
const uint32_t kKindsByModuleType[] = {33, 35, 34};

// NI_MAXHOST: the longest name the name lookup gives.
const size_t kHostNameBuffer = 1025;

Common::Error CannotConnect(const Common::Error& cause = Common::Error())
{
    Common::Error e = Common::Error::FromCatalogue(kSiteCannotConnect, ErrorCode::kConnectionNotEstablished,
                                                   ErrorCode::kTextCannotConnect);
    if (cause.IsFailure())
        e.SetCause(cause);
    return e;
}

Common::Error NoServices(const Common::Error& cause = Common::Error())
{
    Common::Error e(kSiteNoServices, ErrorCode::kServicesNotAvailable);
    if (cause.IsFailure())
        e.SetCause(cause);
    return e;
}

std::u16string MakeName(const std::string& host, uint32_t port)
{
    std::u16string name = Common::Utf8ToWide(host);
    if (port != 0)
        name += u":" + Common::Format::UIntToText(port);
    return name;
}

// The per-computer guards of the process. Each guard handed out keeps the table alive; the
// table keeps only weak references, and the last reference to a guard removes its entry.
class CompIdentGuards : public boost::enable_shared_from_this<CompIdentGuards> {
public:
    class MutexReleaser {
    public:
        MutexReleaser(const boost::shared_ptr<CompIdentGuards>& guards, const std::u16string& key)
            : m_guards(guards), m_key(key)
        {
        }
        void operator()(ComputerGuard* mutex)
        {
            delete mutex;
            m_guards->RemoveExpired(m_key);
        }

    private:
        boost::shared_ptr<CompIdentGuards> m_guards;
        std::u16string m_key;
    };

    static boost::shared_ptr<CompIdentGuards> Instance()
    {
        // Built once under the process's start-up lock; guards may outlive every static.
        static boost::shared_ptr<CompIdentGuards>* instance = nullptr;
        Common::RecursiveLockGuard g(Common::StartupLock());
        if (!instance)
            instance = new boost::shared_ptr<CompIdentGuards>(new CompIdentGuards);
        return *instance;
    }

    boost::shared_ptr<ComputerGuard> Get(const std::u16string& key)
    {
        Common::CriticalSectionGuard g(m_lock);
        auto it = m_guards.find(key);
        if (it != m_guards.end()) {
            if (boost::shared_ptr<ComputerGuard> live = it->second.lock())
                return live;
        }
        boost::shared_ptr<ComputerGuard> made(new ComputerGuard, MutexReleaser(shared_from_this(), key));
        m_guards[key] = made;
        return made;
    }

    bool Has(const std::u16string& key)
    {
        Common::CriticalSectionGuard g(m_lock);
        return m_guards.count(key) != 0;
    }

private:
    CompIdentGuards() = default;

    void RemoveExpired(const std::u16string& key)
    {
        Common::CriticalSectionGuard g(m_lock);
        auto it = m_guards.find(key);
        // A new guard may have taken the key meanwhile.
        if (it != m_guards.end() && it->second.expired())
            m_guards.erase(it);
    }

    Common::CriticalSection m_lock;
    std::map<std::u16string, boost::weak_ptr<ComputerGuard>> m_guards;
};

}  // namespace

std::u16string GetComputerGuardKey(const std::string& host, uint32_t port)
{
    std::vector<Network::SocketAddress> addresses;
    const uint16_t portToSet = port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
    if (Network::ResolveAddress(addresses, host, portToSet) && !addresses.empty()) {
        std::string text;
        if (addresses.front().GetHostName(text, true, kHostNameBuffer))
            return Common::Utf8ToWide(text);
    }
    return Common::Utf8ToWide(host);
}

boost::shared_ptr<ComputerGuard> GetComputerGuard(const std::u16string& key)
{
    return CompIdentGuards::Instance()->Get(key);
}

bool HasComputerGuardEntry(const std::u16string& key) { return CompIdentGuards::Instance()->Has(key); }

Common::Error CheckServiceAvailable(uint32_t kind, Connectivity::ComputerIdentifier& computer, uint16_t& version)
{
    Connectivity::ServiceTriple triple;
    if (!GetServiceTriple(kind, triple))
        return Common::Error(kSiteUnknownKind, ErrorCode::kUnknownServiceKind);
    if (computer.IsServiceAvailable(triple.service, triple.lowest, triple.highest, version))
        return Common::Error();
    Common::Error cause = Common::Error::FromCatalogue(kSiteServiceUnavailable, Connectivity::ConnectorError::kBadTarget,
                                                       Connectivity::kTextServiceUnavailable);
    Common::Error e = Common::Error::FromCatalogue(kSiteNotAvailable, ErrorCode::kConnectionNotEstablished,
                                                   ErrorCode::kTextConnectionNotEstablished);
    e.SetCause(cause);
    return e;
}

ServiceBrowserImpl::ServiceBrowserImpl(const boost::shared_ptr<Connectivity::ComputerBrowser>& browser,
                                       const BrowseTarget& target)
    : m_browser(browser),
      m_host(target.host),
      m_user(target.user),
      m_password(target.password),
      m_port(target.port),
      m_clientObjects(target.clientObjects),
      m_name(MakeName(target.host, target.port))
{
}

ServiceBrowserImpl::ServiceBrowserImpl(const ServiceBrowserImpl& other)
    : ServiceBrowser(),
      m_browser(other.m_browser),
      m_user(other.m_user),
      m_password(other.m_password),
      m_port(other.m_port),
      m_clientObjects(other.m_clientObjects),
      m_name(other.m_name)
{
    // A copy made after the local check is as local as its original: its host is
    // "localhost" already, so it could not find that out again.
    Common::CriticalSectionGuard g(other.m_lock);
    m_host = other.m_host;
    m_local = other.m_local;
    m_resolved = other.m_resolved;
}

void ServiceBrowserImpl::ResolveLocal()
{
    Common::CriticalSectionGuard g(m_lock);
    if (m_resolved)
        return;
    try {
        if (IsLocalAddress(m_host)) {
            m_local = 1;
            m_host = "localhost";
        }
    } catch (const Common::Error&) {
        // A host that cannot be checked is taken for another computer.
    }
    m_resolved = 1;
}

std::string ServiceBrowserImpl::Host() const
{
    Common::CriticalSectionGuard g(m_lock);
    return m_host;
}

bool ServiceBrowserImpl::IsLocal() const
{
    Common::CriticalSectionGuard g(m_lock);
    return m_local != 0;
}

boost::shared_ptr<Network::SSLCredentials> ServiceBrowserImpl::ClientObject(uint32_t kind) const
{
    auto it = m_clientObjects.find(kind);
    return it == m_clientObjects.end() ? boost::shared_ptr<Network::SSLCredentials>() : it->second;
}

Common::Error ServiceBrowserImpl::FindComputer(std::unique_ptr<Connectivity::ComputerIdentifier>& computer) const
{
    if (m_browser)
        computer = m_browser->FindComputer(Host(), m_port);
    if (!computer)
        return Common::Error(kSiteNotFound, ErrorCode::kComputerNotFound);
    return Common::Error();
}

Common::Error ServiceBrowserImpl::GetComputerName(std::u16string& name)
{
    try {
        std::unique_ptr<Connectivity::ComputerIdentifier> computer;
        Common::Error e = FindComputer(computer);
        if (e.IsFailure())
            return e;
        name = computer->GetReportedName();
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error ServiceBrowserImpl::GetAvailableServices(std::vector<uint32_t>& kinds)
{
    try {
        ResolveLocal();
        kinds.clear();
        std::unique_ptr<Connectivity::ComputerIdentifier> computer;
        Common::Error e = FindComputer(computer);
        if (e.IsFailure())
            return NoServices(e);
        boost::shared_ptr<ComputerGuard> guard = GetComputerGuard(GetComputerGuardKey(Host(), m_port));
        Common::CriticalSectionGuard hold(*guard);
        std::unique_ptr<i_dir> entry;
        Common::Error refusal;
        if (OpenComputerWithCredentials(m_browser.get(), computer.get(), m_user, m_password, entry, refusal) !=
            OpenResult::kOpened)
            return NoServices(refusal);
        for (uint32_t kind : kKindsByModuleType) {
            Connectivity::ServiceTriple triple;
            GetServiceTriple(kind, triple);
            computer->Data()->SetClientObject(triple.service, ClientObject(kind));
            uint16_t version = 0;
            if (computer->IsServiceAvailable(triple.service, triple.lowest, triple.highest, version))
                kinds.push_back(kind);
        }
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error ServiceBrowserImpl::ConnectPipe(uint32_t kind, const std::u16string& user, const std::u16string& password,
                                              const Connectivity::ConnectionInfo& info,
                                              std::unique_ptr<Connector>& connector) const
{
    uint16_t version = 0;
    Common::Error e = GetServiceVersion(kind, version);
    if (e.IsFailure())
        return e;
    CreatePipeConnector(connector, m_name, kind, version, user, password, info, true);
    return Common::Error();
}

Common::Error ServiceBrowserImpl::GetAccessPoint(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                                 std::unique_ptr<AccessPoint>& accessPoint)
{
    try {
        ResolveLocal();
        uint32_t moduleType = 0;
        Common::Error e = Connectivity::ServiceKindToModuleType(kind, moduleType);
        if (e.IsFailure())
            return e;
        const bool local = IsLocal();
        const bool overPipe = local && IsVistaOrLater() && !ClientObject(kind);

        // Without a network browser this computer is still reached over its pipe.
        boost::shared_ptr<Connectivity::ComputerIdentifier> computer;
        boost::shared_ptr<ComputerGuard> guard;
        std::unique_ptr<Common::CriticalSectionGuard> hold;
        std::unique_ptr<i_dir> entry;
        if (m_browser || !overPipe) {
            std::unique_ptr<Connectivity::ComputerIdentifier> found;
            if (FindComputer(found).IsFailure())
                return CannotConnect();
            computer.reset(found.release());
            guard = GetComputerGuard(GetComputerGuardKey(Host(), m_port));
            hold.reset(new Common::CriticalSectionGuard(*guard));
            Common::Error refusal;
            if (OpenComputerWithCredentials(m_browser.get(), computer.get(), m_user, m_password, entry, refusal) !=
                OpenResult::kOpened)
                return CannotConnect(refusal);
            computer->Data()->SetClientObject(static_cast<uint16_t>(kind), ClientObject(kind));
        }

        Connectivity::ConnectionInfo info;
        e = GetCallerConnectionInfo(info);
        if (e.IsFailure())
            return e;

        std::unique_ptr<Connector> connector;
        if (overPipe) {
            // The credentials the computer ended with after "SPWD".
            e = computer ? ConnectPipe(kind, computer->GetUserName(), computer->GetPassword(), info, connector)
                         : ConnectPipe(kind, m_user, m_password, info, connector);
        } else {
            uint16_t version = 0;
            e = CheckServiceAvailable(kind, *computer, version);
            if (e.IsSuccess())
                CreateAgentConnector(connector, m_name, kind, version, local ? 1 : 0, m_browser, computer, guard,
                                     m_user, m_password, info);
        }
        if (e.IsFailure())
            return e;

        ConnectAccessPoint(kind, std::move(connector), statusHandler, accessPoint);
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error ServiceBrowserImpl::StartConnect(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                               std::unique_ptr<AccessPoint>* result)
{
    try {
        std::unique_ptr<ConnectOperation> operation;
        CreateRemoteConnectOperation(operation, *this, kind, statusHandler, result);
        Common::Error e;
        StartConnectOperation(e, std::move(operation));
        return e;
    } catch (const Common::Error& e) {
        return e;
    }
}

}  // namespace Binding
