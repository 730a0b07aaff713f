// Two processes over a local socket: one side sends requests from several threads at once,
// the other answers them out of order.
#include "connectivity/communication/conversation.h"

#include "common/bytes.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/connectivity_test_helpers.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"
#include "platform/socket.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace Communication;
using ConnectivityTest::Bytes;

const char kPipeName[] = "conversation-test";
// Eight requests fill a batch, and a sending thread has one request outstanding at a time, so a
// full batch holds one request from each thread. Eight threads of 25 rounds make the 200 replies
// the server role must count. If one thread gives up early, later batches stay one short and the
// other threads time out.
constexpr int kThreads = 8;
constexpr int kRounds = 25;

// Collects one request of every sending thread, then answers the batch last first. A reply
// carries the request's component and method numbers and its body reversed.
class OutOfOrderServer : public ConversationHandler {
public:
    void OnRequest(Conversation* conversation, const uint64_t* number, RequestMessage& request,
                   const uint64_t*) override
    {
        const Connectivity::Packet& body = request.GetBody();
        Bytes answer;
        Common::PutU32(answer, request.GetComponentId());
        Common::PutU32(answer, request.GetMethodId());
        // An iterator made from the end pointer dereferences to the last byte, so a body "abc" is
        // appended as "cba" and an empty body appends nothing.
        answer.insert(answer.end(), std::reverse_iterator<const uint8_t*>(body.Data() + body.Size()),
                      std::reverse_iterator<const uint8_t*>(body.Data()));
        // The number and the finished answer are copied because most of a batch is answered during
        // a later call, after this request has been returned from.
        waiting.push_back({*number, answer});
        if (waiting.size() < kThreads)
            return;
        std::unique_ptr<MessageFactory> factory = CreateMessageFactory();
        for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
            std::unique_ptr<ReplyMessage> reply =
                factory->CreateReply(Common::Error::NoError(), it->second.data(), it->second.size());
            // Counts accepted replies; a single refusal leaves the total under 200 and makes the
            // role exit with 5.
            if (conversation->SendReply(*reply, &it->first))
                ++answered;
        }
        waiting.clear();
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error& error) override
    {
        // Changed through the recorder so that the role's thread, blocked in WaitUntil, sees the
        // code. Zero stands for "no error yet".
        rec.Change([&] { ended = error.Code(); });
    }

    ConnectivityTest::Recorder rec;
    std::vector<std::pair<uint64_t, Bytes>> waiting;  // only the reader thread touches it
    int answered = 0;
    uint32_t ended = 0;
};

// The exit code tells the parent how far the child got: 2 for no connection to the pipe, 3 for no
// server connection, 4 for a wait that ran out or ended with another error, 5 for a wrong number
// of replies, 0 for success.
int ConversationServerRole()
{
    Platform::Descriptor fd;
    if (!NetworkTest::WaitFor([&] { return Platform::ConnectPipe(kPipeName, fd) == 0; }))
        return 2;
    Common::Error result;
    std::unique_ptr<Connectivity::Connection> connection;
    uint64_t session = 1;
    Connectivity::CreateServerStreamSocketConnection(result, ConnectivityTest::SocketOn(std::move(fd)),
                                                     Connectivity::ConnectionInfo(), &session, connection);
    if (result.IsFailure())
        return 3;
    OutOfOrderServer server;
    // Accepted conversations learn the layout from the client's information.
    std::unique_ptr<Conversation> conversation = CreateConversation(std::move(connection), &server, nullptr, 0);
    const bool ended = server.rec.WaitUntil([&] { return server.ended != 0; }, 60000);
    // The handler lives on this stack frame, so it is detached before the conversation is
    // released. The count is read after that.
    conversation->SetHandler(nullptr);
    conversation.reset();
    if (!ended || server.ended != 0xAE0003)
        return 4;
    return server.answered == kThreads * kRounds ? 0 : 5;
}

static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"conversation-server", &ConversationServerRole}}));

// A caller that waits for its reply.
class Waiter : public RequestHandler {
public:
    void OnReply(Conversation*, const uint64_t*, ReplyMessage& reply) override
    {
        const Connectivity::Packet& body = reply.GetBody();
        Bytes got(body.Data(), body.Data() + body.Size());
        Common::Error error;
        reply.GetError(error);
        // Body and error are added in one change, so a waiter that sees the new size also finds
        // the matching error.
        rec.Change([&] {
            replies.push_back(got);
            errors.push_back(error);
        });
    }
    ConnectivityTest::Recorder rec;
    std::vector<Bytes> replies;
    std::vector<Common::Error> errors;
};

// What a child started in a role runs when its role is unknown: it fails, so that a role
// that never ran cannot pass for one that succeeded.
TEST(NetworkRoles, Child)
{
    const char* role = std::getenv("AGENT_NET_ROLE");
    // The message is streamed only when the check fails, and then role is not null.
    EXPECT_EQ(role, nullptr) << "unknown role " << role;
}

TEST(ConversationAcrossProcesses, RepliesAnsweredOutOfOrderReachTheirOwnCallers)
{
    NetworkTest::StateDir dir;
    Platform::Descriptor listener;
    Platform::PipeFileId file;
    // Listening starts before the child does, so the name exists when the child first tries to
    // connect.
    ASSERT_EQ(Platform::ListenPipe(kPipeName, 4, listener, file), 0u);
    NetworkTest::Child child = NetworkTest::StartRole("conversation-server");
    // The bounded wait makes a child that never connects fail the test here instead of leaving the
    // accept below blocked.
    ASSERT_EQ(Platform::WaitDescriptor(listener.Get(), false, nullptr, 20000), Platform::WaitResult::kReady);
    Platform::Descriptor accepted;
    ASSERT_EQ(Platform::AcceptSocket(listener.Get(), accepted, nullptr), 0u);

    // This side calls, so it speaks as the client over the socket it accepted.
    Common::Error result;
    std::unique_ptr<Connectivity::Connection> connection;
    Connectivity::CreateClientStreamSocketConnection(result, ConnectivityTest::SocketOn(std::move(accepted)),
                                                     ConnectivityTest::ClientPresentation(), connection);
    ASSERT_TRUE(result.IsSuccess());
    // No conversation handler is given because this side only receives replies, which go to the
    // waiter passed with the request.
    std::unique_ptr<Conversation> conversation = CreateConversation(std::move(connection), nullptr, nullptr, 2);

    // Each thread writes its own slot of a vector that is never resized, so no lock is needed; the
    // slots are read after the join.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::unique_ptr<MessageFactory> factory = CreateMessageFactory();
            auto waiter = boost::make_shared<Waiter>();
            for (int round = 0; round < kRounds; ++round) {
                // Bodies of different lengths, so that packets of all threads mix on the wire.
                std::string body = "thread " + std::to_string(t) + " round " + std::to_string(round) + " ";
                // The filler runs from 0 to 4999 bytes: thread 0 in round 0 adds none, thread 7 in
                // round 24 adds (6839 + 3144) % 5000 = 4983.
                body.append(static_cast<size_t>((t * 977 + round * 131) % 5000), static_cast<char>('a' + t));
                RequestHeader header;
                // The component number identifies the thread and the method number the round. The
                // server echoes both, so a reply that strays to another caller differs in its
                // first eight bytes.
                header.componentId = static_cast<uint32_t>(100 + t);
                header.methodId = static_cast<uint32_t>(round);
                header.interfaceVersion = 2;
                std::unique_ptr<RequestMessage> request = factory->CreateRequest(header, body.data(), body.size());
                if (conversation->SendRequest(*request, waiter, nullptr) == 0) {
                    failures[t] = "not sent";
                    return;
                }
                // Replies pile up in the waiter over the rounds, so round 0 waits for one and
                // round 24 for 25.
                if (!waiter->rec.WaitUntil([&] { return waiter->replies.size() == size_t(round + 1); }, 20000)) {
                    failures[t] = "no reply in round " + std::to_string(round);
                    return;
                }
                Bytes expected;
                Common::PutU32(expected, header.componentId);
                Common::PutU32(expected, header.methodId);
                expected.insert(expected.end(), body.rbegin(), body.rend());
                std::lock_guard<std::mutex> g(waiter->rec.lock);
                if (waiter->replies.back() != expected || waiter->errors.back().IsFailure()) {
                    failures[t] = "someone else's reply in round " + std::to_string(round);
                    return;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;

    // Releasing the conversation ends the connection, which is what the child waits for before it
    // checks its count and exits; waiting for the child first would stall both sides.
    conversation.reset();
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
