// The callback dispatcher with the stubs the component-server start-up gives it, over a
// conversation between two processes: the called side (a child process) reports back on
// the job's conversation; this process is the job's side.
#include "binding/callback_dispatcher.h"

#include "binding/job_control.h"
#include "common/guid.h"
#include "common/testing/recording_sink.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/connectivity_test_helpers.h"
#include "core/progress/progress_requests.h"
#include "core/progress/progresses.h"
#include "core/progress/testing/recording_job_handler.h"
#include "module/start_component_server.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"
#include "platform/socket.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

const char kPipeName[] = "callback-dispatcher-test";
const Common::GUID kJob = Common::Guid::ParseOrThrow("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
const Common::GUID kOtherJob = Common::Guid::ParseOrThrow("00000000-0000-0000-0000-000000000001");

Core::Progress Report(uint32_t current)
{
    Core::Progress p;
    p.SetTotal(10);
    p.SetCurrent(current);
    p.SetMessage(u"copying");
    return p;
}

// The answer of one request on the called side.
class ReplyWaiter : public Communication::RequestHandler {
public:
    explicit ReplyWaiter(Binding::Request* request = nullptr) : m_request(request) {}
    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        Common::Error error;
        reply.GetError(error);
        if (error.IsSuccess() && m_request)
            m_request->ReadReply(error, reply);
        rec.Change([&] {
            result = error;
            answered = true;
        });
    }
    bool Wait() { return rec.WaitUntil([&] { return answered; }); }

    ConnectivityTest::Recorder rec;
    bool answered = false;
    Common::Error result;

private:
    Binding::Request* m_request;
};

// Exit codes of the called side: 0 when every request was answered as expected.
int CalledSideRole()
{
    Platform::Descriptor fd;
    if (!NetworkTest::WaitFor([&] { return Platform::ConnectPipe(kPipeName, fd) == 0; }))
        return 2;
    Common::Error made;
    std::unique_ptr<Connectivity::Connection> connection;
    Connectivity::CreateClientStreamSocketConnection(made, ConnectivityTest::SocketOn(std::move(fd)),
                                                     ConnectivityTest::ClientPresentation(), connection);
    if (made.IsFailure())
        return 3;
    std::unique_ptr<Communication::Conversation> conversation =
        Communication::CreateConversation(std::move(connection), nullptr, nullptr, 2);
    std::unique_ptr<Communication::MessageFactory> factory = Communication::CreateMessageFactory();

    auto send = [&](Communication::RequestMessage& message, const boost::shared_ptr<ReplyWaiter>& waiter) {
        return conversation->SendRequest(message, waiter, nullptr) != 0;
    };

    // The job's own progress and call-back are served and answered with success.
    std::unique_ptr<Binding::Request> progress;
    Core::MakeSetProgressRequest(progress, kJob, Report(3));
    auto progressed = boost::make_shared<ReplyWaiter>(progress.get());
    if (!progress || !send(progress->GetMessage(), progressed) || !progressed->Wait() || progressed->result.IsFailure())
        return 10;
    Core::ParametersMap arguments{{"step", u"two"}}, result;
    std::unique_ptr<Binding::Request> callback;
    Core::MakeCallbackRequest(callback, kJob, arguments, result);
    auto called = boost::make_shared<ReplyWaiter>(callback.get());
    if (!callback || !send(callback->GetMessage(), called) || !called->Wait() || called->result.IsFailure())
        return 11;

    // The same body with formatter versions 1 and 2.
    const Connectivity::Packet& good = progress->GetMessage().GetBody();
    std::vector<uint8_t> body(good.Data(), good.Data() + good.Size());
    body[4] = 2;
    std::unique_ptr<Communication::RequestMessage> versions =
        factory->CreateRequest({Core::kProgressesId, Core::kSetProgressMethod, 1}, body.data(), body.size());
    auto refused = boost::make_shared<ReplyWaiter>();
    if (!send(*versions, refused) || !refused->Wait() || refused->result.Code() != Core::kCallbackRequestRefused)
        return 12;

    // Another component: never answered. The next request is served after it on the same
    // thread, so once its reply is here, this one's would have been too.
    std::unique_ptr<Communication::RequestMessage> other =
        factory->CreateRequest({999, 1, 1}, good.Data(), good.Size());
    auto unanswered = boost::make_shared<ReplyWaiter>();
    if (!send(*other, unanswered))
        return 13;

    // Another job's progress, on this job's conversation: refused.
    std::unique_ptr<Binding::Request> foreign;
    Core::MakeSetProgressRequest(foreign, kOtherJob, Report(4));
    auto foreignReply = boost::make_shared<ReplyWaiter>(foreign.get());
    if (!foreign || !send(foreign->GetMessage(), foreignReply) || !foreignReply->Wait() ||
        foreignReply->result.Code() != Core::kCallbackRequestRefused)
        return 14;
    if (unanswered->rec.WaitUntil([&] { return unanswered->answered; }, 0))
        return 15;
    conversation->Close();
    return 0;
}

static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"called-side", &CalledSideRole}}));

// What a child started in a role runs when its role is unknown.
TEST(NetworkRoles, Child)
{
    const char* role = std::getenv("AGENT_NET_ROLE");
    EXPECT_EQ(role, nullptr) << "unknown role " << role;
}

// The conversation handler of one job: it names its job to the dispatcher.
class JobConversation : public Communication::ConversationHandler {
public:
    explicit JobConversation(const Common::GUID& job) : m_job(job) {}
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t*) override
    {
        Core::GetCallbackDispatcher().OnJobRequest(m_job, conversation, number, request);
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error&) override {}

private:
    Common::GUID m_job;
};

// A second stub for component 186, which must not replace the first.
class CountedStub : public Core::ComponentStub {
public:
    explicit CountedStub(bool& destroyed) : m_destroyed(destroyed) {}
    ~CountedStub() override { m_destroyed = true; }
    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<Core::kProgressesId>::Instance();
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>&, uint32_t, const uint8_t*, uint64_t, uint64_t,
                       const boost::weak_ptr<Core::CompletionHandler>&) override
    {
    }

private:
    bool& m_destroyed;
};

TEST(CallbackDispatcher, ServesTheJobsOwnReportsOverItsConversation)
{
    NetworkTest::StateDir dir;
    Core::SetCallbackStubsHook(&AddCallbackStubs);
    Core::DispatcherImpl& dispatcher = Core::GetCallbackDispatcher();
    EXPECT_EQ(&Core::GetCallbackDispatcher(), &dispatcher);

    bool destroyed = false;
    EXPECT_TRUE(dispatcher.RegisterComponent(std::unique_ptr<Core::ComponentStub>(new CountedStub(destroyed)))
                    .IsSuccess());
    EXPECT_TRUE(destroyed);

    Core::GetProgresses();
    ProgressTesting::RecordingJobHandler handler, other;
    boost::shared_ptr<Binding::JobControl> control = Binding::JobControlAccessor::Instance().Get();
    ASSERT_TRUE(control);
    control->AddHandler(kJob, &handler);
    control->AddHandler(kOtherJob, &other);

    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    Platform::Descriptor listener;
    Platform::PipeFileId file;
    ASSERT_EQ(Platform::ListenPipe(kPipeName, 4, listener, file), 0u);
    NetworkTest::Child child = NetworkTest::StartRole("called-side");
    ASSERT_EQ(Platform::WaitDescriptor(listener.Get(), false, nullptr, 20000), Platform::WaitResult::kReady);
    Platform::Descriptor accepted;
    ASSERT_EQ(Platform::AcceptSocket(listener.Get(), accepted, nullptr), 0u);
    Common::Error made;
    std::unique_ptr<Connectivity::Connection> connection;
    uint64_t session = 1;
    Connectivity::CreateServerStreamSocketConnection(made, ConnectivityTest::SocketOn(std::move(accepted)),
                                                     Connectivity::ConnectionInfo(), &session, connection);
    ASSERT_TRUE(made.IsSuccess());
    JobConversation job(kJob);
    std::unique_ptr<Communication::Conversation> conversation =
        Communication::CreateConversation(std::move(connection), &job, nullptr, 0);

    EXPECT_EQ(child.Wait(60000), 0);
    conversation->SetHandler(nullptr);
    conversation.reset();
    control->RemoveHandler(kJob, &handler);
    control->RemoveHandler(kOtherJob, &other);

    ASSERT_EQ(handler.Progress().size(), 1u);
    EXPECT_EQ(handler.Progress()[0].GetCurrent(), 3u);
    EXPECT_EQ(handler.Progress()[0].GetMessage(), u"copying");
    ASSERT_EQ(handler.Callbacks().size(), 1u);
    EXPECT_EQ(handler.Callbacks()[0].at("step"), u"two");
    // The other job heard nothing of what its peer sent on this job's conversation.
    EXPECT_TRUE(other.Progress().empty());
    // The bad header at level 1, the other job's report at level 3.
    EXPECT_EQ(log->Count(Common::Trace::kDebug, Core::kCallbackRequestRefused), 1u);
    EXPECT_EQ(log->Count(Common::Trace::kWarning, Core::kCallbackRequestRefused), 1u);
}

}  // namespace
