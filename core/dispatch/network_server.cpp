#include "core/dispatch/server_dispatcher.h"

#include "connectivity/communication/server.h"

namespace Core {

namespace {

// The conversation server of the agent connection server, on the service's pipes.
class ConversationServer : public NetworkServer {
public:
    ConversationServer(Communication::ServerHandler& handler, const std::string& pipe, const std::string& localPipe)
    {
        std::unique_ptr<Communication::ServerFactory> factory = Communication::CreateServerFactory();
        factory->CreateServer(m_server, &handler, pipe, localPipe.empty() ? nullptr : &localPipe);
    }
    void Start() override { m_server->Start(); }
    void Stop() override { m_server->Stop(); }

private:
    std::unique_ptr<Communication::Server> m_server;
};

}  // namespace

NetworkServerMaker DefaultNetworkServerMaker()
{
    return [](Communication::ServerHandler& handler, const std::string& pipe, const std::string& localPipe) {
        return std::unique_ptr<NetworkServer>(new ConversationServer(handler, pipe, localPipe));
    };
}

}  // namespace Core
