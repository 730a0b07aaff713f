#include "core/dispatch/server_dispatcher.h"

#include "core/service/service_error.h"

namespace Core {

namespace {
const uint64_t kSiteNoConversationServer = 0x00B9011000000020ull;
}  // namespace

NetworkServerMaker DefaultNetworkServerMaker()
{
    return [](Communication::ServerHandler&, const std::string&, const std::string&) -> std::unique_ptr<NetworkServer> {
        throw Common::Error(kSiteNoConversationServer, ServiceErrorCode::kNetworkServerStart,
                            "This build has no conversation server.");
    };
}

}  // namespace Core
