#pragma once
// A client of the agent made of the lower layers, as a management peer calls: a stream to
// the agent (the local pipe of a state directory, or one the test opened), a session and
// one channel on it, a packet connection, one conversation, and calls that each wait for
// their reply with a time limit. Calls may be made from several threads at once. The
// requests that the agent sends back on the conversation (the progress and call-backs of
// calls run as jobs) are served by the progress component of this process
// (Core::GetProgresses) and kept in a log. Tests and benchmarks only.
#include "binding/access_point.h"
#include "binding/request.h"
#include "binding/service_manager.h"
#include "common/error.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/security_token.h"
#include "network/session.h"
#include "network/stream_socket.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EndToEnd {

// The code of a call that got no reply in time.
constexpr uint32_t kCallTimedOut = 0x00EE0001;

// A request that the agent sent to the client.
struct ServedRequest {
    uint32_t component = 0;
    uint32_t method = 0;
    Core::ParametersMap properties;
};

class ProgressServer;

class CallClient {
public:
    // Opens the local pipe "local_add_qrv_pipe" of the process's state directory
    // (Platform::SetStateDirectory), presenting `token` (null: the process's own), trying
    // for at most `limit` while the agent is not listening yet. Null with `why` set on
    // failure.
    static std::unique_ptr<CallClient> OverLocalPipe(Common::Error& why, Connectivity::SecurityTokenPtr token = nullptr,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Over a stream the caller opened: a session is made on it and one channel opened.
    static std::unique_ptr<CallClient> OverStream(Common::Error& why, std::unique_ptr<Network::StreamSocket> stream);
    // Over a channel of a session that exists already (what the remote connector hands out).
    static std::unique_ptr<CallClient> OverChannel(Common::Error& why, std::unique_ptr<Network::StreamSocket> channel);
    ~CallClient();

    // Sends the request and reads its reply into it; the call's result, kCallTimedOut when no
    // reply came within `limit`, or why the request could not be sent.
    Common::Error Call(Binding::Request& request, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The requests the agent sent, in the order served.
    std::vector<ServedRequest> Served();
    // From now on the agent's call-backs are kept in the log but never answered, so that the
    // worker that sent one waits for an answer from elsewhere (the job manager's Resume).
    void HoldCallbacks();

private:
    CallClient();
    std::unique_ptr<ProgressServer> m_server;
    boost::shared_ptr<Network::Session> m_session;
    std::unique_ptr<Communication::Conversation> m_conversation;
};

// Echo of component 990 once: `data` comes back in place, `user` receives the user the
// call ran as.
Common::Error CallEcho(CallClient& client, std::vector<uint8_t>& data, std::u16string& user,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
// The same through an access point, as a client of the agent's calls makes it.
Common::Error CallEcho(Binding::AccessPoint& point, std::vector<uint8_t>& data, std::u16string& user);
// GetConnectedUserInfo of component 198.
Common::Error CallConnectedUser(CallClient& client, std::u16string& name, std::u16string& uid);
// GetServiceSchema of component 221, under its interface version 2.
Common::Error CallServiceSchema(CallClient& client, std::vector<ServiceManagement::InterfaceInfo>& schema);

// The name of the account `uid` of this computer; empty when it has none.
std::string UserName(uint32_t uid);

}  // namespace EndToEnd
