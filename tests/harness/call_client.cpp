#include "tests/harness/call_client.h"

#include "binding/call_packet.h"
#include "binding/user.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/connection.h"
#include "connectivity/local_pipe.h"
#include "core/progress/progress_requests.h"
#include "core/progress/progresses.h"
#include "platform/token.h"
#include "tests/harness/echo_component.h"

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace EndToEnd {

namespace {

// Reads the reply of one request into it on the reader thread, straight from the reader's
// buffer, and tells the waiting caller. A caller that gave up first leaves the request
// untouched: it is not read after the wait ended.
class ReplyWaiter : public Communication::RequestHandler {
public:
    explicit ReplyWaiter(Binding::Request& request) : m_request(&request) {}

    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_request || m_done)
                return;
            // A refused request has its error in the reply alone, without a reply packet.
            Common::Error refused;
            reply.GetError(refused);
            if (refused.IsFailure())
                m_result = refused;
            else
                m_request->ReadReply(m_result, reply);
            m_done = true;
        }
        // After the lock, so that the caller does not wake only to wait for it. The caller
        // holds this waiter until it has the reply, and the reader holds it while here.
        m_replied.Set();
    }
    // False when no reply came in time; the request is not touched any more then. The
    // caller reads the session meanwhile, as a call job's does.
    bool Wait(std::chrono::milliseconds limit, Common::Error& result)
    {
        m_replied.Wait(static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(limit.count(), 0), 0xFFFFFFFE)));
        std::lock_guard<std::mutex> hold(m_lock);
        m_request = nullptr;
        result = m_result;
        return m_done;
    }

private:
    std::mutex m_lock;
    Network::ReadingEvent m_replied;
    Binding::Request* m_request;
    bool m_done = false;
    Common::Error m_result;
};

// What this side presents to the agent as its client information.
Connectivity::ConnectionInfo Presentation()
{
    Connectivity::ConnectionInfo info;
    info.clientFlag = 1;
    info.clientVersion = 1;
    info.messageVersion = 2;
    return info;
}

// Answers a request on the conversation it came on.
class ReplySender : public Core::CompletionHandler {
public:
    ReplySender(Communication::Conversation* conversation, uint64_t number)
        : m_conversation(conversation), m_number(number)
    {
    }
    void Complete(const Common::Error& result, const uint8_t* body, uint64_t length) override
    {
        std::unique_ptr<Communication::ReplyMessage> reply =
            Communication::CreateMessageFactory()->CreateReply(result, body, length);
        m_conversation->SendReply(*reply, &m_number);
    }

private:
    Communication::Conversation* m_conversation;
    uint64_t m_number;
};

}  // namespace

// Serves component 186 on the client's conversation, on its reader thread, as the caller's
// side of a job does.
class ProgressServer : public Communication::ConversationHandler {
public:
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t*) override
    {
        ServedRequest served;
        served.component = request.GetComponentId();
        served.method = request.GetMethodId();
        std::unique_ptr<Binding::Detail::ParametersPacket> parameters;
        try {
            Binding::Detail::SplitRequestMessage(request, served.properties, parameters);
        } catch (const Common::Error&) {
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_served.push_back(served);
        }
        if (served.component != Core::kProgressesId || !parameters || !number)
            return;
        // A call-back held back leaves the agent's worker waiting for another answer.
        if (served.method == Core::kCallbackMethod && m_holdCallbacks)
            return;
        Core::ProgressesComponentStub stub;
        auto sender = boost::make_shared<ReplySender>(conversation, *number);
        std::unique_ptr<Core::Routine> routine;
        stub.CreateRoutine(routine, served.method, parameters->Data(), parameters->Size(), 1, sender);
        if (!routine)
            return;
        Common::Error result;
        routine->Run(result);
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error&) override {}

    std::vector<ServedRequest> Served()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_served;
    }

    std::atomic<bool> m_holdCallbacks{false};

private:
    std::mutex m_lock;
    std::vector<ServedRequest> m_served;
};

CallClient::CallClient() : m_server(new ProgressServer) {}

std::vector<ServedRequest> CallClient::Served() { return m_server->Served(); }

void CallClient::HoldCallbacks() { m_server->m_holdCallbacks = true; }

std::unique_ptr<CallClient> CallClient::OverLocalPipe(Common::Error& why, Connectivity::SecurityTokenPtr token,
                                                      std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    std::unique_ptr<Network::StreamSocket> stream;
    for (;;) {
        Connectivity::SecurityTokenPtr presented = token ? token->Clone() : Connectivity::GetCurrentToken();
        Connectivity::ConnectLocalPipe(why, "local_add_qrv_pipe", std::move(presented), stream);
        if (why.IsSuccess() || std::chrono::steady_clock::now() > end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (why.IsFailure())
        return nullptr;
    return OverStream(why, std::move(stream));
}

std::unique_ptr<CallClient> CallClient::OverStream(Common::Error& why, std::unique_ptr<Network::StreamSocket> stream)
{
    boost::shared_ptr<Network::Session> session;
    std::unique_ptr<Network::StreamSocket> channel;
    try {
        session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr);
        channel = session->OpenChannel(nullptr, 0, 1);
    } catch (const Common::Error& e) {
        why = e;
        return nullptr;
    }
    if (!channel) {
        why = Common::Error(1, kCallTimedOut, "The session closed before its channel opened.");
        return nullptr;
    }
    std::unique_ptr<CallClient> client = OverChannel(why, std::move(channel));
    if (client)
        client->m_session = session;
    return client;
}

std::unique_ptr<CallClient> CallClient::OverChannel(Common::Error& why, std::unique_ptr<Network::StreamSocket> channel)
{
    std::unique_ptr<CallClient> client(new CallClient);
    try {
        std::unique_ptr<Connectivity::Connection> connection;
        Connectivity::CreateClientStreamSocketConnection(why, std::move(channel), Presentation(), connection);
        if (why.IsFailure())
            return nullptr;
        client->m_conversation =
            Communication::CreateConversation(std::move(connection), client->m_server.get(), nullptr, 2);
    } catch (const Common::Error& e) {
        why = e;
        return nullptr;
    }
    why = Common::Error();
    return client;
}

CallClient::~CallClient()
{
    if (m_conversation) {
        m_conversation->Close();
        // Waits for a delivery to the server in progress, which goes with the client.
        m_conversation->SetHandler(nullptr);
    }
    m_conversation.reset();
    if (m_session)
        m_session->Close();
}

Common::Error CallClient::Call(Binding::Request& request, std::chrono::milliseconds limit)
{
    auto waiter = boost::make_shared<ReplyWaiter>(request);
    Communication::RequestMessage& message = request.GetMessage();
    if (m_conversation->SendRequest(message, waiter, nullptr) == 0)
        return Common::Error(1, kCallTimedOut, "The request could not be sent.");
    Common::Error result;
    if (!waiter->Wait(limit, result))
        return Common::Error(1, kCallTimedOut, "No reply came in time.");
    return result;
}

// The request of Echo, written from the caller's buffer itself: the call is made at once
// and waited for.
std::unique_ptr<Binding::Request> EchoRequest(std::vector<uint8_t>& data, std::u16string& user)
{
    using Binding::Detail::CallersVariable;
    return Binding::Detail::MakeRequest<CallersVariable<std::vector<uint8_t>>, CallersVariable<std::u16string>>(
        EchoDescriptor(), {data, "data", 0}, {user, "user", 2});
}

Common::Error CallEcho(CallClient& client, std::vector<uint8_t>& data, std::u16string& user,
                       std::chrono::milliseconds limit)
{
    return client.Call(*EchoRequest(data, user), limit);
}

Common::Error CallEcho(Binding::AccessPoint& point, std::vector<uint8_t>& data, std::u16string& user)
{
    Common::Error result;
    Binding::Detail::SubmitRequest(result, point, EchoRequest(data, user));
    return result;
}

Common::Error CallConnectedUser(CallClient& client, std::u16string& name, std::u16string& uid)
{
    Core::User user;
    Binding::Detail::MethodDescriptor d(198, 1, "ServiceCallsManager", "GetConnectedUserInfo", 1, 1);
    d.SelectedVersion = 1;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<Core::User&>(d, {user, "info", 0});
    Common::Error result = client.Call(*request);
    name = user.Name;
    uid = user.UID;
    return result;
}

Common::Error CallServiceSchema(CallClient& client, std::vector<ServiceManagement::InterfaceInfo>& schema)
{
    Binding::Detail::MethodDescriptor d(221, 1, "ServiceManager", "GetServiceSchema", 2, 1);
    d.SelectedVersion = 2;
    std::unique_ptr<Binding::Request> request =
        Binding::Detail::MakeRequest<std::vector<ServiceManagement::InterfaceInfo>&>(d, {schema, "schema", 0});
    return client.Call(*request);
}

std::string UserName(uint32_t uid)
{
    std::string name;
    Platform::LookupUserName(uid, name);
    return name;
}

}  // namespace EndToEnd
