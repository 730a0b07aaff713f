// Conversation contexts: progress and call-backs of a request as its connection carries
// them back to the client (component 186 requests with the job id), what happens when the
// request runs as no job or its conversation has failed, and the answer of a call-back
// reaching the worker that waits for it.
#include "core/dispatch/conversation_context.h"

#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "connectivity/communication/message_factory.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/testing/fake_context.h"
#include "core/dispatch/testing/fake_conversation.h"
#include "core/dispatch/worker_manager.h"
#include "core/progress/progresses.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <thread>

namespace {

using namespace Core;
using DispatchTesting::FakeConversation;
using DispatchTesting::FunctionRoutine;
using DispatchTesting::ReplyLog;
using DispatchTesting::SentRequest;

const char16_t kJobText[] = u"0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3";

// The client's side of call-backs: answers with a result map of its own.
class AnsweringProgresses : public Progresses {
public:
    Common::Error SetProgress(const Common::GUID&, const Progress&) override { return Common::Error(); }
    Common::Error Callback(const Common::GUID&, const ParametersMap& arguments, ParametersMap& result) override
    {
        result = {{"answer", arguments.count("question") ? u"yes" : u"?"}};
        return answer;
    }
    Common::Error answer;
};

struct CapturedReply : CompletionHandler {
    void Complete(const Common::Error& r, const uint8_t* b, uint64_t n) override
    {
        result = r;
        body.assign(b, b + n);
    }
    Common::Error result;
    std::vector<uint8_t> body;
};

class Contexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{556, u"t556"}, {557, u"t557"}, {562, u"t562"}, {563, u"t563"}})
                        .IsSuccess());
    }
    std::unique_ptr<ConversationContext> Make(const ParametersMap& parameters)
    {
        return std::unique_ptr<ConversationContext>(new ConversationContext(
            conversation, parameters, Connectivity::ConnectionInfo(), boost::weak_ptr<ConversationStatusDispatcher>(),
            queue, 5));
    }
    // The client answers the call-back that was sent: through component 186's routine.
    void Answer(const SentRequest& request, AnsweringProgresses& client)
    {
        ProgressesComponentStub stub(&client);
        auto reply = boost::make_shared<CapturedReply>();
        std::unique_ptr<Routine> routine;
        stub.CreateRoutine(routine, request.method, request.parameters.data(), request.parameters.size(), 1, reply);
        ASSERT_TRUE(routine);
        Common::Error ran;
        routine->Run(ran);
        auto message = Communication::CreateMessageFactory()->CreateReply(reply->result, reply->body.data(),
                                                                           reply->body.size());
        boost::shared_ptr<Communication::RequestHandler> handler = request.handler.lock();
        ASSERT_TRUE(handler);
        handler->OnReply(conversation.get(), nullptr, *message);
    }

    boost::shared_ptr<ReplyLog> log = boost::make_shared<ReplyLog>();
    boost::shared_ptr<Communication::Conversation> conversation =
        boost::make_shared<FakeConversation>(Common::GUID(), 3, log);
    boost::shared_ptr<ProgressQueue> queue = CreateProgressQueue(10);
};

TEST_F(Contexts, ProgressOfAJobGoesToTheClientAndWithoutAJobOrConversationIsDropped)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Progress p;
    p.SetCurrent(40);
    Make({})->SetProgress(p);
    EXPECT_EQ(sink->Count(Common::Trace::kError, DispatchErrorCode::kNoJobId), 1u);

    std::unique_ptr<ConversationContext> job = Make({{kJobIdParameter, kJobText}});
    job->SetProgress(p);
    ASSERT_TRUE(log->WaitForRequests(1));
    SentRequest sent = log->Requests()[0];
    EXPECT_EQ(sent.component, 186u);
    EXPECT_EQ(sent.method, 1u);
    EXPECT_EQ(sent.properties[kJobIdParameter], kJobText);

    Common::Error ignored;
    job->OnConversationError(ignored);
    job->SetProgress(p);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, DispatchErrorCode::kClientDisconnected), 1u);
    queue.reset();  // sends what is pending
    EXPECT_EQ(log->Requests().size(), 1u);
}

TEST_F(Contexts, ACallBackAfterTheConversationFailedSendsNothing)
{
    std::unique_ptr<ConversationContext> job = Make({{kJobIdParameter, kJobText}});
    Common::Error ignored;
    job->OnConversationError(ignored);
    Common::Error result;
    uint32_t status = 9;
    ParametersMap output;
    job->Callback(result, {{"question", u"q"}}, status, output);
    EXPECT_EQ(result.Code(), DispatchErrorCode::kClientDisconnected);
    EXPECT_TRUE(log->Requests().empty());

    std::unique_ptr<ConversationContext> noJob = Make({});
    noJob->Callback(result, {}, status, output);
    EXPECT_EQ(result.Code(), DispatchErrorCode::kNoJobId);
    log->acceptRequests = false;
    job = Make({{kJobIdParameter, kJobText}});
    job->Callback(result, {}, status, output);
    EXPECT_EQ(result.Code(), DispatchErrorCode::kClientDisconnected) << "a call-back that was not sent succeeded";
}

TEST_F(Contexts, TheClientsAnswerReachesTheWaitingWorkerAndAFailureReleasesIt)
{
    WorkerManagerImpl manager;
    for (bool fail : {false, true}) {
        CommonTesting::Latch sent, done;
        Common::Error called;
        uint32_t status = 99;
        ParametersMap output{{"stale", u"x"}};
        std::unique_ptr<OperationalContext> context(Make({{kJobIdParameter, kJobText}}).release());
        ConversationContext* inner = static_cast<ConversationContext*>(context.get());
        std::unique_ptr<Routine> routine(new FunctionRoutine([&](Common::Error& result) {
            GetOperationalContextAccessor().GetOperationalContext()->Callback(called, {{"question", u"q"}}, status,
                                                                               output);
            done.Set();
            result = Common::Error();
        }));
        boost::shared_ptr<Worker> worker;
        bool graceful = false;
        // Counted before the worker starts: it may send its call-back at once.
        const size_t before = log->Requests().size();
        manager.CreateWorker(worker, context, routine, graceful);
        ASSERT_TRUE(log->WaitForRequests(before + 1));
        SentRequest request = log->Requests().back();
        EXPECT_EQ(request.method, 2u);
        EXPECT_EQ(request.properties[kJobIdParameter], kJobText);
        if (fail) {
            Common::Error ignored;
            inner->OnConversationError(ignored);
        } else {
            AnsweringProgresses client;
            Answer(request, client);
        }
        ASSERT_TRUE(done.Wait());
        EXPECT_TRUE(called.IsSuccess());
        if (fail) {
            EXPECT_EQ(status, 1u);
            EXPECT_TRUE(output.empty());
        } else {
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(output, (ParametersMap{{"answer", u"yes"}}));
        }
        Common::Error waited;
        worker->Wait(waited, 10000);
        EXPECT_TRUE(waited.IsSuccess());
    }
}

}  // namespace
