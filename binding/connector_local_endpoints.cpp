#include "binding/connector_local_endpoints.h"

#include "binding/binding_error.h"
#include "common/error.h"
#include "network/adapters.h"

#include <vector>

namespace Binding {
namespace ConnectorLocal {

namespace {

enum : uint64_t {
    kSiteAdapters = 0x00AD014400000001ull,
    kSiteAddressText = 0x00AD014400000002ull,
};

enum : uint32_t {
    kTextAdaptersFailed = 551,
    kTextAddressesFailed = 552,
};

struct KindRow {
    uint32_t kind;
    const char* pipe;
    uint32_t connectFailure;
    uint32_t interrupted;
};

const KindRow kRows[] = {
    {33, "local_add_zul_pipe", 544, 509},
    {34, "local_add_ss_pipe", 546, 512},
    {35, "local_add_qrv_pipe", 545, 511},
};
const KindRow kOtherKind = {0, nullptr, 547, 510};

const KindRow& RowOf(uint32_t kind)
{
    for (const KindRow& row : kRows)
        if (row.kind == kind)
            return row;
    return kOtherKind;
}

}  // namespace

const char* PipeName(uint32_t kind) { return RowOf(kind).pipe; }
uint32_t ConnectFailureText(uint32_t kind) { return RowOf(kind).connectFailure; }
uint32_t InterruptedText(uint32_t kind) { return RowOf(kind).interrupted; }

std::string FirstLocalAddress()
{
    std::vector<Network::LocalAdapter> adapters;
    if (!Network::GetLocalAddresses(adapters))
        throw Common::Error::FromCatalogue(kSiteAdapters, ErrorCode::kGeneral, kTextAdaptersFailed);
    for (const Network::LocalAdapter& adapter : adapters) {
        if (adapter.addresses.empty())
            continue;
        Network::SocketAddress address = adapter.addresses.front();
        address.ToIPv4();
        std::string text;
        if (!address.GetHostName(text, false, 64))
            throw Common::Error::FromCatalogue(kSiteAddressText, ErrorCode::kGeneral, kTextAddressesFailed);
        return text;
    }
    return "127.0.0.1";
}

}  // namespace ConnectorLocal
}  // namespace Binding
