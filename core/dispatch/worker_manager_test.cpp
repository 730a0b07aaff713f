// Workers and the worker manager: the state table over the allowed pairs, cancels and
// call-backs in every state that matters, the disposal of workers whatever thread drops
// the last handle, and what a routine that throws leaves behind.
#include "core/dispatch/worker_manager.h"

#include "binding/binding_error.h"
#include "common/testing/latch.h"
#include "common/text.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/testing/fake_context.h"
#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Core;
using DispatchTesting::CountingHandler;
using DispatchTesting::FakeContext;
using DispatchTesting::FunctionRoutine;
using CommonTesting::Latch;

// Polls (bounded) until the worker is in the state.
bool WaitForState(Worker& worker, uint32_t state, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (worker.GetState() != state) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a held routine does while the test holds it.
struct Script {
    Latch running;
    Latch release;
    CountingHandler handler;
    bool pushHandler = false;
    // Runs inside the routine, after the handler was pushed, before the routine waits.
    std::function<void(OperationalContext&)> inside;
    Common::Error result;
};

class Workers : public ::testing::Test {
protected:
    boost::shared_ptr<Worker> Start(Script& script, bool graceful = false, FakeContext** inner = nullptr)
    {
        FakeContext* context = new FakeContext({{"job", u"j"}});
        if (inner)
            *inner = context;
        std::unique_ptr<OperationalContext> owned(context);
        std::unique_ptr<Routine> routine(new FunctionRoutine([&script](Common::Error& result) {
            OperationalContext* ctx = GetOperationalContextAccessor().GetOperationalContext();
            if (script.pushHandler)
                ctx->SetHandler(&script.handler);
            if (script.inside)
                script.inside(*ctx);
            script.running.Set();
            script.release.Wait();
            if (script.pushHandler)
                ctx->SetHandler(nullptr);
            result = script.result;
        }));
        boost::shared_ptr<Worker> worker;
        manager.CreateWorker(worker, owned, routine, graceful);
        return worker;
    }
    static Common::Error Finish(Script& script, Worker& worker)
    {
        script.release.Set();
        Common::Error waited;
        worker.Wait(waited, 10000);
        return waited;
    }

    WorkerManagerImpl manager;
};

TEST_F(Workers, OnlyTheFifteenPairsAreAllowed)
{
    const std::set<std::pair<uint32_t, uint32_t>> allowed = {
        {0, 1}, {1, 2}, {1, 3}, {1, 6}, {3, 1}, {3, 4}, {4, 5}, {6, 1},
        {6, 7}, {7, 8}, {7, 9}, {8, 1}, {9, 7}, {9, 10}, {10, 4}};
    int count = 0;
    for (uint32_t from = 0; from < 12; ++from)
        for (uint32_t to = 0; to < 12; ++to) {
            bool expected = allowed.count({from, to}) != 0;
            EXPECT_EQ(WorkerImpl::IsAllowed(from, to), expected) << from << " -> " << to;
            count += WorkerImpl::IsAllowed(from, to);
        }
    EXPECT_EQ(count, 15);
}

TEST_F(Workers, CancelAndAnswersGoByTheStateTable)
{
    struct Case {
        const char* what;
        bool graceful;
        bool pushHandler;
        Common::Error handlerAnswer;
        // The operation, made while the routine is held.
        enum { kCancel, kCancelTwice, kAnswer } operation;
        uint32_t expectedState;
        uint32_t expectedCode;
        int handlerCancels;
    } cases[] = {
        {"plain chain, no handler", false, false, Common::Error(), Case::kCancel, kWorkerRunning,
         DispatchErrorCode::kNoHandlerForCancel, 0},
        {"plain chain, a handler that accepts", false, true, Common::Error(), Case::kCancel, kWorkerCancelled, 0, 1},
        {"plain chain, a handler that refuses", false, true, Common::Error(1, 0x123456), Case::kCancel, kWorkerRunning,
         0x123456, 1},
        {"graceful chain, no handler", true, false, Common::Error(), Case::kCancel, kWorkerCancelled, 0, 0},
        {"a second cancel", false, true, Common::Error(), Case::kCancelTwice, kWorkerCancelled,
         DispatchErrorCode::kNotCancellable, 1},
        {"an answer with no call-back waiting", false, false, Common::Error(), Case::kAnswer, kWorkerRunning,
         DispatchErrorCode::kNoCallbackWaiting, 0},
    };
    for (const Case& c : cases) {
        Script script;
        script.pushHandler = c.pushHandler;
        script.handler.cancelResult = c.handlerAnswer;
        bool cancelledSeen = false;
        boost::shared_ptr<Worker> worker = Start(script, c.graceful);
        ASSERT_TRUE(script.running.Wait()) << c.what;
        Common::Error result;
        if (c.operation == Case::kAnswer) {
            worker->CompleteCallback(result, 0, ParametersMap());
        } else {
            worker->Cancel(result);
            if (c.operation == Case::kCancelTwice)
                worker->Cancel(result);
        }
        EXPECT_EQ(result.Code(), c.expectedCode) << c.what;
        EXPECT_EQ(worker->GetState(), c.expectedState) << c.what;
        EXPECT_EQ(script.handler.cancels.load(), c.handlerCancels) << c.what;
        cancelledSeen = c.expectedState == kWorkerCancelled;
        EXPECT_TRUE(Finish(script, *worker).IsSuccess()) << c.what;
        EXPECT_EQ(worker->GetState(), cancelledSeen ? uint32_t(kWorkerFinishedAfterCancel) : uint32_t(kWorkerFinished))
            << c.what;
        // Finished workers cannot be cancelled.
        worker->Cancel(result);
        EXPECT_EQ(result.Code(), DispatchErrorCode::kNotCancellable) << c.what;
    }
}

TEST_F(Workers, IsCancelledOnlyOnceTheCancelIsAccepted)
{
    Latch inCancel, letCancelEnd;
    struct SlowHandler : OperationalHandler {
        Latch* entered;
        Latch* leave;
        void Cancel(Common::Error& result) override
        {
            entered->Set();
            leave->Wait();
            result = Common::Error();
        }
        void OnDisconnect(Common::Error& result) override { result = Common::Error(); }
    } slow;
    slow.entered = &inCancel;
    slow.leave = &letCancelEnd;
    Script script;
    OperationalContext* seen = nullptr;
    script.inside = [&](OperationalContext& ctx) {
        ctx.SetHandler(&slow);
        seen = &ctx;
    };
    boost::shared_ptr<Worker> worker = Start(script);
    ASSERT_TRUE(script.running.Wait());
    std::thread canceller([&] {
        Common::Error ignored;
        worker->Cancel(ignored);
    });
    ASSERT_TRUE(inCancel.Wait());
    EXPECT_EQ(worker->GetState(), kWorkerCancelling);
    EXPECT_FALSE(seen->IsCancelled());
    letCancelEnd.Set();
    canceller.join();
    EXPECT_TRUE(seen->IsCancelled());
    seen->SetHandler(nullptr);
    EXPECT_TRUE(Finish(script, *worker).IsSuccess());
}

TEST_F(Workers, ACallBackWaitsForItsAnswer)
{
    DispatchTesting::RecordingWorkerHandler handlers;
    manager.AddHandler(&handlers);
    Script script;
    uint32_t status = 99;
    ParametersMap output{{"stale", u"x"}};
    Common::Error called;
    script.inside = [&](OperationalContext& ctx) { ctx.Callback(called, {{"question", u"q"}}, status, output); };
    FakeContext* inner = nullptr;
    boost::shared_ptr<Worker> worker = Start(script, false, &inner);
    ASSERT_TRUE(WaitForState(*worker, kWorkerCallbackWaiting));
    Common::Error answered;
    worker->CompleteCallback(answered, 5, {{"answer", u"a"}});
    EXPECT_TRUE(answered.IsSuccess());
    ASSERT_TRUE(script.running.Wait());
    EXPECT_TRUE(called.IsSuccess());
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(output, (ParametersMap{{"answer", u"a"}}));
    EXPECT_EQ(inner->sentInput, (ParametersMap{{"question", u"q"}}));
    EXPECT_EQ(worker->GetState(), kWorkerRunning);
    uint64_t id = worker->GetID();
    EXPECT_TRUE(Finish(script, *worker).IsSuccess());
    manager.RemoveHandler(&handlers);
    EXPECT_EQ(handlers.Events(), (std::vector<std::string>{"started " + std::to_string(id) + " 1",
                                                           "callback " + std::to_string(id) + " 1",
                                                           "finished " + std::to_string(id)}));
}

TEST_F(Workers, AnAnswerThatComesWhileTheCallBackIsSentWaitsForIt)
{
    Latch holdSend;
    Script script;
    uint32_t status = 0;
    ParametersMap output;
    script.inside = [&](OperationalContext& ctx) {
        Common::Error ignored;
        ctx.Callback(ignored, ParametersMap(), status, output);
    };
    // The context is made before the routine runs: its send is held from the start.
    boost::shared_ptr<Worker> worker;
    {
        FakeContext* context = new FakeContext;
        context->holdSend = &holdSend;
        std::unique_ptr<OperationalContext> owned(context);
        std::unique_ptr<Routine> routine(new FunctionRoutine([&](Common::Error&) {
            script.inside(*GetOperationalContextAccessor().GetOperationalContext());
            script.running.Set();
        }));
        bool graceful = false;
        manager.CreateWorker(worker, owned, routine, graceful);
    }
    ASSERT_TRUE(WaitForState(*worker, kWorkerCallbackStarting));
    Common::Error answered(1, 1);
    std::thread answer([&] { worker->CompleteCallback(answered, 3, {{"k", u"v"}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answered.Code(), 1u);  // still waiting for the send
    holdSend.Set();
    answer.join();
    EXPECT_TRUE(answered.IsSuccess());
    ASSERT_TRUE(script.running.Wait());
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(output, (ParametersMap{{"k", u"v"}}));
    Common::Error waited;
    worker->Wait(waited, 10000);
    EXPECT_TRUE(waited.IsSuccess());
}

TEST_F(Workers, ACancelReleasesAWaitingCallBackAndLaterOnesSendNothing)
{
    Script script;
    script.pushHandler = true;
    uint32_t firstStatus = 0, secondStatus = 0;
    ParametersMap firstOutput, secondOutput{{"x", u"y"}};
    Common::Error first, second;
    script.inside = [&](OperationalContext& ctx) {
        ctx.Callback(first, ParametersMap(), firstStatus, firstOutput);
        ctx.Callback(second, ParametersMap(), secondStatus, secondOutput);
    };
    FakeContext* inner = nullptr;
    boost::shared_ptr<Worker> worker = Start(script, false, &inner);
    ASSERT_TRUE(WaitForState(*worker, kWorkerCallbackWaiting));
    inner->sentInput = {{"marker", u"m"}};
    Common::Error cancelled;
    worker->Cancel(cancelled);
    EXPECT_TRUE(cancelled.IsSuccess());
    ASSERT_TRUE(script.running.Wait());
    EXPECT_TRUE(first.IsSuccess());
    EXPECT_EQ(firstStatus, 1u);
    EXPECT_TRUE(firstOutput.empty());
    EXPECT_EQ(second.Code(), DispatchErrorCode::kCallbackAfterCancel);
    EXPECT_EQ(secondStatus, 1u);
    EXPECT_TRUE(secondOutput.empty());
    EXPECT_EQ(inner->sentInput, (ParametersMap{{"marker", u"m"}})) << "the second call-back was sent";
    EXPECT_EQ(worker->GetState(), kWorkerCancelled);
    EXPECT_EQ(script.handler.cancels.load(), 1);
    Common::Error late;
    worker->CompleteCallback(late, 0, ParametersMap());
    EXPECT_EQ(late.Code(), DispatchErrorCode::kNoCallbackWaiting);
    EXPECT_TRUE(Finish(script, *worker).IsSuccess());
    EXPECT_EQ(worker->GetState(), kWorkerFinishedAfterCancel);
}

// The answered call-back's worker is on its way back to running: a cancel that follows the
// answer at once reaches it there instead of being refused.
TEST_F(Workers, ACancelRightAfterAnAnswerReachesTheWorker)
{
    for (int round = 0; round < 20; ++round) {
        Script script;
        script.pushHandler = true;
        uint32_t status = 99;
        ParametersMap output;
        Common::Error called;
        script.inside = [&](OperationalContext& ctx) { ctx.Callback(called, ParametersMap(), status, output); };
        boost::shared_ptr<Worker> worker = Start(script);
        ASSERT_TRUE(WaitForState(*worker, kWorkerCallbackWaiting));
        Common::Error answered, cancelled;
        worker->CompleteCallback(answered, 0, ParametersMap());
        worker->Cancel(cancelled);
        EXPECT_TRUE(answered.IsSuccess()) << round;
        EXPECT_TRUE(cancelled.IsSuccess()) << round << " " << std::hex << cancelled.Code();
        ASSERT_TRUE(script.running.Wait());
        EXPECT_EQ(status, 0u) << round;
        EXPECT_EQ(script.handler.cancels.load(), 1) << round;
        EXPECT_TRUE(Finish(script, *worker).IsSuccess());
    }
}

TEST_F(Workers, ACallBackThatCannotBeSentGivesItsErrorAndTheWorkerRunsOn)
{
    Script script;
    Common::Error sent;
    uint32_t status = 0;
    ParametersMap output;
    script.inside = [&](OperationalContext& ctx) { ctx.Callback(sent, ParametersMap(), status, output); };
    boost::shared_ptr<Worker> worker;
    {
        FakeContext* context = new FakeContext;
        context->sendResult = Common::Error(1, 0xB90007);
        std::unique_ptr<OperationalContext> owned(context);
        std::unique_ptr<Routine> routine(new FunctionRoutine([&](Common::Error&) {
            script.inside(*GetOperationalContextAccessor().GetOperationalContext());
            script.running.Set();
            script.release.Wait();
        }));
        bool graceful = false;
        manager.CreateWorker(worker, owned, routine, graceful);
    }
    ASSERT_TRUE(script.running.Wait());
    EXPECT_EQ(sent.Code(), 0xB90007u);
    EXPECT_EQ(worker->GetState(), kWorkerRunning);
    EXPECT_TRUE(Finish(script, *worker).IsSuccess());
}

TEST_F(Workers, AWaitThatRunsOutOfTimeSaysSo)
{
    Script script;
    boost::shared_ptr<Worker> worker = Start(script);
    ASSERT_TRUE(script.running.Wait());
    Common::Error waited;
    worker->Wait(waited, 20);
    EXPECT_EQ(waited.Code(), DispatchErrorCode::kWaitTimeout);
    EXPECT_TRUE(Finish(script, *worker).IsSuccess());
}

TEST_F(Workers, AreNumberedFromZeroAndForgottenOnceFinished)
{
    DispatchTesting::RecordingWorkerHandler handlers;
    manager.AddHandler(&handlers);
    std::vector<boost::shared_ptr<Worker>> kept;
    Script scripts[3];
    for (Script& s : scripts)
        kept.push_back(Start(s));
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i]->GetID(), i);
    std::vector<boost::shared_ptr<Worker>> listed;
    manager.GetWorkers(listed);
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i]->GetID(), i);

    EXPECT_TRUE(Finish(scripts[1], *kept[1]).IsSuccess());
    boost::shared_ptr<Worker> found;
    manager.GetWorkerByID(found, 1);
    EXPECT_FALSE(found) << "a finished worker is still findable";
    manager.GetWorkerByID(found, 2);
    EXPECT_EQ(found, kept[2]);
    EXPECT_EQ(kept[1]->GetState(), kWorkerFinished);
    for (size_t i : {0u, 2u})
        EXPECT_TRUE(Finish(scripts[i], *kept[i]).IsSuccess());
    manager.RemoveHandler(&handlers);
    EXPECT_EQ(handlers.Results().size(), 3u);

    try {
        manager.RemoveHandler(&handlers);
        ADD_FAILURE() << "an unknown handler was removed";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), DispatchErrorCode::kHandlerNotRegistered);
    }
}

TEST_F(Workers, ARoutineThatThrowsEndsWithAnErrorAndTheProcessLivesOn)
{
    DispatchTesting::RecordingWorkerHandler handlers;
    manager.AddHandler(&handlers);
    struct Case {
        const char* what;
        std::function<void()> toss;
        uint32_t code;
    } cases[] = {
        {"an error record", [] { throw Common::Error(1, 0x00120034); }, 0x00120034},
        {"a standard exception", [] { throw std::runtime_error("out of spoons"); }, Binding::ErrorCode::kRoutineException},
        {"anything else", [] { throw 42; }, Binding::ErrorCode::kRoutineException},
    };
    for (const Case& c : cases) {
        std::unique_ptr<OperationalContext> context(new FakeContext);
        std::unique_ptr<Routine> routine(new FunctionRoutine([&c](Common::Error&) { c.toss(); }));
        boost::shared_ptr<Worker> worker;
        bool graceful = false;
        manager.CreateWorker(worker, context, routine, graceful);
        Common::Error waited;
        worker->Wait(waited, 10000);
        EXPECT_TRUE(waited.IsSuccess()) << c.what;
    }
    manager.RemoveHandler(&handlers);
    std::vector<Common::Error> results = handlers.Results();
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].Code(), cases[i].code) << cases[i].what;
    EXPECT_NE(Common::WideToUtf8(results[1].Reason().Text()).find("out of spoons"), std::string::npos);
}

TEST_F(Workers, CancelRacingTheRoutinesEndLeavesAConsistentEnd)
{
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<OperationalContext> context(new FakeContext);
        std::unique_ptr<Routine> routine(new FunctionRoutine([](Common::Error&) {}));
        boost::shared_ptr<Worker> worker;
        bool graceful = true;
        manager.CreateWorker(worker, context, routine, graceful);
        Common::Error cancelled;
        worker->Cancel(cancelled);
        Common::Error waited;
        worker->Wait(waited, 10000);
        ASSERT_TRUE(waited.IsSuccess()) << "round " << round;
        uint32_t state = worker->GetState();
        if (cancelled.IsSuccess())
            EXPECT_EQ(state, kWorkerFinishedAfterCancel) << "round " << round;
        else {
            EXPECT_EQ(cancelled.Code(), DispatchErrorCode::kNotCancellable) << "round " << round;
            EXPECT_EQ(state, kWorkerFinished) << "round " << round;
        }
    }
}

// Records, in order, what the finished handlers and the disposal saw.
class OrderLog : public WorkerHandler {
public:
    void OnStarted(uint64_t, const ParametersMap&) override {}
    void OnProgress(uint64_t, const Progress&) override {}
    void OnFinished(uint64_t, const Common::Error&) override { Add("finished"); }
    void OnCallback(uint64_t, const ParametersMap&) override {}
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(what);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }

private:
    std::mutex lock;
    std::vector<std::string> events;
};

// The usual end of a call: the dispatcher's handle has gone while the routine ran, and the
// manager's goes on the worker's own thread as the run ends. That thread cannot wait for
// itself; it destroys the worker once the finished handlers were told and its run is
// over, so that no other thread has to keep up with the calls.
TEST_F(Workers, TheLastHandleDroppedOnTheWorkersOwnThreadDisposesOfItThereOnceItsRunIsOver)
{
    OrderLog order;
    manager.AddHandler(&order);
    std::mutex lock;
    boost::shared_ptr<Worker> own;
    uint32_t workerThread = 0, disposedOn = 0;
    Latch disposed, go;
    std::unique_ptr<OperationalContext> context(new FakeContext);
    std::unique_ptr<Routine> routine(new FunctionRoutine(
        [&](Common::Error&) {
            go.Wait();
            std::lock_guard<std::mutex> hold(lock);
            workerThread = Platform::CurrentThreadId();
            own.reset();  // one of the last two handles; the manager's goes on this thread too
            order.Add("returned");
        },
        [&] {
            disposedOn = Platform::CurrentThreadId();
            order.Add("disposed");
            disposed.Set();
        }));
    boost::shared_ptr<Worker> worker;
    bool graceful = false;
    manager.CreateWorker(worker, context, routine, graceful);
    {
        std::lock_guard<std::mutex> hold(lock);
        own = worker;
    }
    worker.reset();
    go.Set();
    ASSERT_TRUE(disposed.Wait());
    manager.RemoveHandler(&order);
    EXPECT_EQ(disposedOn, workerThread);
    EXPECT_EQ(order.Events(), (std::vector<std::string>{"returned", "finished", "disposed"}));
}

// Workers whose last handles another thread drops together, after their runs, reach the
// disposal thread while it is already on its way for the first of them: each is still
// disposed of, none on the thread that dropped it (which may hold locks of its own) nor
// on its own, and rounds that follow one another lose none.
TEST_F(Workers, WorkersReleasedTogetherElsewhereAreAllDisposedOfOffThatThread)
{
    const int kWorkers = 8;
    const uint32_t dropper = Platform::CurrentThreadId();
    for (int round = 0; round < 3; ++round) {
        std::mutex lock;
        std::condition_variable changed;
        int disposedCount = 0;
        std::set<uint32_t> ranOn, disposedOn;
        Latch go;
        std::vector<boost::shared_ptr<Worker>> handles;
        for (int i = 0; i < kWorkers; ++i) {
            std::unique_ptr<OperationalContext> context(new FakeContext);
            std::unique_ptr<Routine> routine(new FunctionRoutine(
                [&](Common::Error&) {
                    go.Wait();
                    std::lock_guard<std::mutex> hold(lock);
                    ranOn.insert(Platform::CurrentThreadId());
                },
                [&] {
                    std::lock_guard<std::mutex> hold(lock);
                    disposedOn.insert(Platform::CurrentThreadId());
                    ++disposedCount;
                    changed.notify_all();
                }));
            boost::shared_ptr<Worker> worker;
            bool graceful = false;
            manager.CreateWorker(worker, context, routine, graceful);
            handles.push_back(worker);
        }
        go.Set();
        for (const boost::shared_ptr<Worker>& worker : handles) {
            Common::Error waited;
            worker->Wait(waited, 10000);
            ASSERT_TRUE(waited.IsSuccess()) << "round " << round;
        }
        handles.clear();
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return disposedCount == kWorkers; }))
            << "round " << round << ": " << disposedCount << " of " << kWorkers << " disposed of";
        EXPECT_EQ(disposedOn.count(dropper), 0u) << "round " << round;
        for (uint32_t thread : disposedOn)
            EXPECT_EQ(ranOn.count(thread), 0u) << "round " << round;
    }
}

// A runner that keeps the runs offered to it for the test, which runs them on a thread of
// its choosing (as a session reader runs the call it read once the delivery is over).
struct KeepingRunner {
    bool take = true;
    std::vector<boost::function<bool()>> runs;
    WorkerRunner Runner()
    {
        return [this](const boost::function<bool()>& run) {
            if (!take)
                return false;
            runs.push_back(run);
            return true;
        };
    }
};

boost::shared_ptr<Worker> CreateOn(WorkerManagerImpl& manager, const WorkerRunner& runner,
                                   std::function<void(Common::Error&)> body, std::function<void()> onDestroy = nullptr)
{
    std::unique_ptr<OperationalContext> context(new FakeContext({{"job", u"j"}}));
    std::unique_ptr<Routine> routine(new FunctionRoutine(std::move(body), std::move(onDestroy)));
    boost::shared_ptr<Worker> worker;
    bool graceful = false;
    manager.CreateWorkerOn(worker, context, routine, graceful, runner);
    return worker;
}

// A run the runner takes runs where the runner runs it, as a worker's run in every other
// way: findable, with its context, cancellable, ended with its handlers told; one the
// runner refuses runs on a thread of the pool.
TEST_F(Workers, ARunTakenByARunnerRunsWhereTheRunnerRunsIt)
{
    DispatchTesting::RecordingWorkerHandler handlers;
    manager.AddHandler(&handlers);
    KeepingRunner runner;
    uint32_t ranOn = 0;
    bool hadContext = false;
    Latch running, release;
    DispatchTesting::CountingHandler cancels;
    boost::shared_ptr<Worker> worker = CreateOn(manager, runner.Runner(), [&](Common::Error& result) {
        ranOn = Platform::CurrentThreadId();
        OperationalContext* context = GetOperationalContextAccessor().GetOperationalContext();
        hadContext = context != nullptr;
        if (context)
            context->SetHandler(&cancels);
        running.Set();
        release.Wait();
        if (context)
            context->SetHandler(nullptr);
        result = Common::Error(1, 0x00120077);
    });
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(worker->GetState(), kWorkerCreated) << "it ran before the runner ran it";
    uint32_t reader = 0;
    bool threadKept = false;
    std::thread where([&] {
        reader = Platform::CurrentThreadId();
        threadKept = runner.runs[0]();
    });
    ASSERT_TRUE(running.Wait());
    boost::shared_ptr<Worker> found;
    manager.GetWorkerByID(found, worker->GetID());
    EXPECT_EQ(found, worker);
    Common::Error cancelled;
    worker->Cancel(cancelled);
    EXPECT_TRUE(cancelled.IsSuccess());
    EXPECT_EQ(cancels.cancels.load(), 1);
    release.Set();
    where.join();
    EXPECT_EQ(ranOn, reader);
    EXPECT_TRUE(hadContext);
    EXPECT_TRUE(threadKept) << "the thread's identity was given back";
    Common::Error waited;
    worker->Wait(waited, 10000);
    EXPECT_TRUE(waited.IsSuccess());
    EXPECT_EQ(worker->GetState(), kWorkerFinishedAfterCancel);
    manager.GetWorkerByID(found, worker->GetID());
    EXPECT_FALSE(found);
    ASSERT_EQ(handlers.Results().size(), 1u);
    EXPECT_EQ(handlers.Results()[0].Code(), 0x00120077u);

    // Refused: a thread of the pool runs it.
    runner.take = false;
    Latch ran;
    uint32_t poolThread = 0;
    boost::shared_ptr<Worker> pooled = CreateOn(manager, runner.Runner(), [&](Common::Error&) {
        poolThread = Platform::CurrentThreadId();
        ran.Set();
    });
    ASSERT_TRUE(ran.Wait());
    EXPECT_NE(poolThread, Platform::CurrentThreadId());
    EXPECT_EQ(runner.runs.size(), 1u);
    pooled->Wait(waited, 10000);
    manager.RemoveHandler(&handlers);
}

// The worker of a taken run goes only once the run is over, whoever drops its last handle
// and wherever: on the run's own thread at its end, or on the disposal thread, which waits
// for the run; a run the runner lets go unrun ends the worker without it, and the manager
// still waits for runs in progress as it goes.
TEST_F(Workers, TheWorkerOfATakenRunGoesOnlyOnceItsRunIsOver)
{
    KeepingRunner runner;
    std::atomic<bool> disposed{false};
    // Its last handle goes on another thread while it runs: the disposal thread waits.
    Latch running, release;
    boost::shared_ptr<Worker> held = CreateOn(
        manager, runner.Runner(),
        [&](Common::Error&) {
            running.Set();
            release.Wait();
        },
        [&] { disposed = true; });
    std::thread where([&] { runner.runs[0](); });
    ASSERT_TRUE(running.Wait());
    held.reset();
    runner.runs.clear();  // the runner's copy goes too: only the run's thread holds it now
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(disposed.load()) << "the worker went during its run";
    release.Set();
    where.join();
    for (int i = 0; i < 1000 && !disposed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(disposed.load());

    // Let go unrun: the routine never runs, the worker ends and goes.
    std::atomic<bool> ran{false}, unrunDisposed{false};
    boost::shared_ptr<Worker> unrun =
        CreateOn(manager, runner.Runner(), [&](Common::Error&) { ran = true; }, [&] { unrunDisposed = true; });
    ASSERT_EQ(runner.runs.size(), 1u);
    runner.runs.clear();
    Common::Error waited;
    unrun->Wait(waited, 10000);
    EXPECT_TRUE(waited.IsSuccess());
    boost::shared_ptr<Worker> found;
    manager.GetWorkerByID(found, unrun->GetID());
    EXPECT_FALSE(found);
    unrun.reset();
    for (int i = 0; i < 1000 && !unrunDisposed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(unrunDisposed.load());
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(manager.WaitForRuns(10000));
}

// A worker made inside another worker's run does not take that run's thread: its run goes
// to the pool, and the outer run keeps its context.
TEST_F(Workers, AWorkerMadeInsideARunRunsOnThePool)
{
    KeepingRunner runner;
    Latch innerRan;
    uint32_t outerThread = 0, innerThread = 0;
    OperationalContext* contextAfter = nullptr;
    OperationalContext* contextBefore = nullptr;
    boost::shared_ptr<Worker> inner;
    boost::shared_ptr<Worker> outer = CreateOn(manager, runner.Runner(), [&](Common::Error&) {
        outerThread = Platform::CurrentThreadId();
        contextBefore = GetOperationalContextAccessor().GetOperationalContext();
        inner = CreateOn(manager, runner.Runner(), [&](Common::Error&) {
            innerThread = Platform::CurrentThreadId();
            innerRan.Set();
        });
        innerRan.Wait();
        contextAfter = GetOperationalContextAccessor().GetOperationalContext();
    });
    std::thread where([&] { runner.runs[0](); });
    where.join();
    EXPECT_EQ(runner.runs.size(), 1u) << "the inner run was offered to the runner";
    EXPECT_NE(innerThread, outerThread);
    EXPECT_NE(contextBefore, nullptr);
    EXPECT_EQ(contextAfter, contextBefore);
    Common::Error waited;
    inner->Wait(waited, 10000);
    outer->Wait(waited, 10000);
}

// A stop that comes as calls end: workers whose last handle went during their run dispose
// of themselves on their own threads, and what their disposal reaches (the manager among
// it) must still be there. The manager's destruction waits for them, however late in their
// run it comes.
TEST(WorkerManagerStop, WaitsForTheWorkersThatDisposeOfThemselvesOnTheirOwnThreads)
{
    const int kWorkers = 16;
    for (int round = 0; round < 4; ++round) {
        std::unique_ptr<WorkerManagerImpl> manager(new WorkerManagerImpl);
        std::atomic<int> disposed{0};
        Latch go;
        for (int i = 0; i < kWorkers; ++i) {
            std::unique_ptr<OperationalContext> context(new FakeContext);
            std::unique_ptr<Routine> routine(new FunctionRoutine([&](Common::Error&) { go.Wait(); },
                                                                 [&, i] {
                                                                     // A disposal that takes a while.
                                                                     std::this_thread::sleep_for(
                                                                         std::chrono::milliseconds(i * 10 % 50));
                                                                     ++disposed;
                                                                 }));
            boost::shared_ptr<Worker> worker;
            bool graceful = false;
            manager->CreateWorker(worker, context, routine, graceful);
            // The manager's own handle is the last; it goes on the worker's thread.
        }
        go.Set();
        manager.reset();
        EXPECT_EQ(disposed.load(), kWorkers) << "round " << round;
    }
}

TEST(WorkerManagerStop, AWaitForTheRunsIsBounded)
{
    WorkerManagerImpl manager;
    Latch go;
    std::unique_ptr<OperationalContext> context(new FakeContext);
    std::unique_ptr<Routine> routine(new FunctionRoutine([&](Common::Error&) { go.Wait(); }));
    boost::shared_ptr<Worker> worker;
    bool graceful = false;
    manager.CreateWorker(worker, context, routine, graceful);
    worker.reset();
    EXPECT_FALSE(manager.WaitForRuns(50));
    go.Set();
    EXPECT_TRUE(manager.WaitForRuns(10000));
}

// Runs one worker to its end on the manager.
void RunOneWorker(WorkerManagerImpl& manager)
{
    std::unique_ptr<OperationalContext> context(new FakeContext);
    std::unique_ptr<Routine> routine(new FunctionRoutine([](Common::Error&) {}));
    boost::shared_ptr<Worker> worker;
    bool graceful = false;
    manager.CreateWorker(worker, context, routine, graceful);
    Common::Error waited;
    worker->Wait(waited, 10000);
    ASSERT_TRUE(waited.IsSuccess());
}

bool WaitForCount(const std::atomic<int>& count, int expected)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < expected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count.load() == expected;
}

// The heap that the calls kept goes back once they have stopped for the idle time: not
// while they come, once per burst, and never while nothing happens.
TEST(WorkerHeap, IsGivenBackOnceAfterEachBurstOfCalls)
{
    std::atomic<int> givenBack{0};
    const uint32_t idleMs = 400;
    WorkerManagerImpl manager([&] { ++givenBack; }, idleMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs + idleMs / 2));
    EXPECT_EQ(givenBack.load(), 0) << "given back before any call";

    // Calls closer together than the idle time: the load has not fallen yet.
    const auto burstEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * idleMs);
    while (std::chrono::steady_clock::now() < burstEnd) {
        RunOneWorker(manager);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(givenBack.load(), 0) << "given back while the calls came";
    ASSERT_TRUE(WaitForCount(givenBack, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * idleMs));
    EXPECT_EQ(givenBack.load(), 1) << "given back again without calls";

    RunOneWorker(manager);
    EXPECT_TRUE(WaitForCount(givenBack, 2)) << "the second burst kept its heap";
}

}  // namespace
