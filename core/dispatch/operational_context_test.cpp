// The handler chains of the operational contexts and the accessor of the thread's context.
#include "core/dispatch/operational_context_impl.h"

#include "common/testing/recording_sink.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/testing/fake_context.h"
#include "core/dispatch/worker_manager.h"
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace Core;
using DispatchTesting::CountingHandler;

TEST(HandlerChains, ACancelWithNoHandlerIsRefusedByThePlainChainAndKeptByTheGracefulOne)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    BaseOperationalHandlerWorker plain;
    Common::Error result;
    plain.Pop();  // an empty chain stays empty
    plain.Cancel(result);
    EXPECT_EQ(result.Code(), DispatchErrorCode::kNoHandlerForCancel);
    plain.Disconnect(result);
    EXPECT_EQ(result.Code(), DispatchErrorCode::kNoHandlerForDisconnect);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, DispatchErrorCode::kNoHandlerForCancel), 1u);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, DispatchErrorCode::kNoHandlerForDisconnect), 1u);
    CountingHandler late;
    plain.Push(&late);
    EXPECT_EQ(late.cancels.load(), 0) << "the plain chain remembered a cancel";

    GracefulCancelOperationalHandlerWorker graceful;
    graceful.Cancel(result);
    EXPECT_TRUE(result.IsSuccess());
    graceful.Disconnect(result);
    EXPECT_TRUE(result.IsSuccess());
    CountingHandler first, second;
    graceful.Push(&first);
    EXPECT_EQ(first.cancels.load(), 1);
    EXPECT_EQ(first.disconnects.load(), 1);
    graceful.Pop();
    graceful.Push(&second);
    EXPECT_EQ(second.cancels.load(), 0) << "a remembered cancel was delivered twice";
    EXPECT_EQ(second.disconnects.load(), 0);
}

TEST(HandlerChains, TheTopHandlerAnswersAndPopsGoInOrder)
{
    for (bool graceful : {false, true}) {
        std::unique_ptr<OperationalContextImpl::OperationalHandlerWorker> chain;
        if (graceful)
            chain.reset(new GracefulCancelOperationalHandlerWorker);
        else
            chain.reset(new BaseOperationalHandlerWorker);
        CountingHandler bottom, top;
        top.cancelResult = Common::Error(1, 0x777);
        chain->Push(&bottom);
        chain->Push(nullptr);  // ignored
        chain->Push(&top);
        Common::Error result;
        chain->Cancel(result);
        EXPECT_EQ(result.Code(), 0x777u);
        chain->Pop();
        chain->Cancel(result);
        EXPECT_TRUE(result.IsSuccess());
        chain->Disconnect(result);
        EXPECT_EQ(top.cancels.load(), 1);
        EXPECT_EQ(bottom.cancels.load(), 1);
        EXPECT_EQ(bottom.disconnects.load(), 1);
    }
}

TEST(OperationalContextAccessor, AThreadSeesOnlyItsOwnContext)
{
    OperationalContextAccessorImpl& accessor = GetOperationalContextAccessor();
    EXPECT_EQ(accessor.GetOperationalContext(), nullptr);
    DispatchTesting::FakeContext mine({{"a", u"1"}});
    accessor.SetOperationalContext(&mine);
    OperationalContext* other = &mine;
    std::thread([&] { other = accessor.GetOperationalContext(); }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(accessor.GetOperationalContext(), &mine);
    ParametersMap parameters;
    EXPECT_TRUE(ReadCurrentContextParameters(parameters));
    EXPECT_EQ(parameters, (ParametersMap{{"a", u"1"}}));
    accessor.SetOperationalContext(nullptr);
    EXPECT_FALSE(ReadCurrentContextParameters(parameters));
}

TEST(OperationalContextAccessor, AnotherModuleSeesTheWorkersContextOnTheWorkersThread)
{
    std::string detail;
    // Kept loaded: its own platform layer holds what it loaded until the process ends.
    void* probe = Platform::LoadResidentLibrary(CONTEXT_PROBE_PATH, &detail);
    ASSERT_TRUE(probe) << detail;
    typedef void* (*Probe)();
    Probe read = reinterpret_cast<Probe>(Platform::FindExport(probe, "ProbeThreadOperationalContext"));
    ASSERT_TRUE(read);

    WorkerManagerImpl manager;
    void* seenByProbe = nullptr;
    OperationalContext* seenHere = nullptr;
    void* seenElsewhere = &seenHere;
    std::unique_ptr<OperationalContext> context(new DispatchTesting::FakeContext);
    std::unique_ptr<Routine> routine(new DispatchTesting::FunctionRoutine([&](Common::Error& result) {
        seenHere = GetOperationalContextAccessor().GetOperationalContext();
        seenByProbe = read();
        std::thread([&] { seenElsewhere = read(); }).join();
        result = Common::Error();
    }));
    boost::shared_ptr<Worker> worker;
    bool graceful = false;
    manager.CreateWorker(worker, context, routine, graceful);
    Common::Error waited;
    worker->Wait(waited, 10000);
    ASSERT_TRUE(waited.IsSuccess());
    EXPECT_NE(seenHere, nullptr);
    EXPECT_EQ(seenByProbe, static_cast<void*>(seenHere)) << "the other module sees another context";
    EXPECT_EQ(seenElsewhere, nullptr) << "another thread sees the worker's context";
}

}  // namespace
