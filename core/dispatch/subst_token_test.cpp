// Substitute tokens: which token the impersonation guard's provider yields to a thread,
// the provider's install and restore across appliers and threads, the substitute logon
// sessions of the client sessions and the preinstallation key that suppresses them, and
// a routine whose token hook fails.
#include "core/dispatch/subst_token.h"

#include "core/dispatch/testing/fake_context.h"
#include "core/dispatch/worker_manager.h"
#include "platform/thread_id.h"

#include "binding/routine.h"
#include "common/impersonation.h"
#include "common/registry.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "platform/opctx_bridge.h"
#include "platform/token_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Core::SubstTokenApplier;

uint64_t NewHandle(uint32_t uid)
{
    auto token = std::make_shared<Platform::Token>();
    token->uid = uid;
    return Platform::OpenTokenHandle(token);
}

uint32_t ProvidedUid()
{
    Windows::TokenHandle t = Common::ProvideImpersonationToken();
    return t ? t->uid : 0xFFFFFFFFu;
}

class SubstTokens : public ::testing::Test {
protected:
    void TearDown() override
    {
        Platform::SetThreadSubstitutionToken(0);
        Common::SetImpersonationTokenProvider(Common::ImpersonationTokenProvider());
    }
};

TEST_F(SubstTokens, AThreadsOwnTokenBeatsTheProcessWideOne)
{
    // What was there before the first applier, and is there again after the last.
    Windows::TokenHandle before = std::make_shared<Platform::Token>();
    Common::SetImpersonationTokenProvider([before] { return before; });

    const uint64_t process = NewHandle(1001), own = NewHandle(1002);
    ASSERT_TRUE(Platform::SetThreadSubstitutionToken(process));
    boost::shared_ptr<SubstTokenApplier> processWide;
    Core::MakeSubstTokenApplier(processWide, true);
    EXPECT_EQ(ProvidedUid(), 1001u);

    std::thread([&] {
        // No token of its own: the process-wide one.
        EXPECT_EQ(ProvidedUid(), 1001u);
        Platform::SetThreadSubstitutionToken(own);
        boost::shared_ptr<SubstTokenApplier> mine;
        Core::MakeSubstTokenApplier(mine, false);
        EXPECT_EQ(ProvidedUid(), 1002u);
        EXPECT_EQ(Core::CurrentSubstitutionToken(), own);
    }).join();
    EXPECT_EQ(ProvidedUid(), 1001u) << "another thread's token reached this one";

    // A thread whose bridge has no token installs nothing.
    std::thread([] {
        boost::shared_ptr<SubstTokenApplier> none;
        Core::MakeSubstTokenApplier(none, false);
        EXPECT_EQ(ProvidedUid(), 1001u);
    }).join();

    processWide.reset();
    EXPECT_EQ(Common::ProvideImpersonationToken(), before) << "the earlier provider was not put back";
    Platform::CloseTokenHandle(process);
    Platform::CloseTokenHandle(own);
}

// Workers' threads are reused: a run that installed its caller's token leaves none for the
// next run on the same thread.
TEST_F(SubstTokens, ARunOnAReusedWorkerThreadNeverSeesAnEarlierCallersToken)
{
    const uint64_t caller = NewHandle(1003);
    bool sameThread = false;
    for (int attempt = 0; attempt < 50 && !sameThread; ++attempt) {
        uint32_t firstThread = 0, secondThread = 0;
        uint64_t firstSaw = 0, secondSaw = 1;
        auto run = [](std::function<void()> body) {
            std::unique_ptr<Core::OperationalContext> context(new DispatchTesting::FakeContext);
            std::unique_ptr<Core::Routine> routine(
                new DispatchTesting::FunctionRoutine([&body](Common::Error&) { body(); }));
            boost::shared_ptr<Core::Worker> worker;
            bool graceful = false;
            Core::GetWorkerManager().CreateWorker(worker, context, routine, graceful);
            Common::Error waited;
            worker->Wait(waited, 10000);
            EXPECT_TRUE(waited.IsSuccess());
        };
        run([&] {
            firstThread = Platform::CurrentThreadId();
            Platform::SetThreadSubstitutionToken(caller);
            boost::shared_ptr<void> scope;
            Core::ApplyRoutineSubstitutionToken(scope, false);
            Platform::SetThreadSubstitutionToken(0);
            firstSaw = Core::CurrentSubstitutionToken();
        });
        // The thread goes back to the pool just after the run is announced.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run([&] {
            secondThread = Platform::CurrentThreadId();
            secondSaw = Core::CurrentSubstitutionToken();
        });
        ASSERT_EQ(firstSaw, caller) << "the first run did not install its token";
        EXPECT_NE(secondSaw, caller) << "a later run saw an earlier caller's token";
        sameThread = firstThread == secondThread;
    }
    EXPECT_TRUE(sameThread) << "no second run came on the first run's thread";
    Platform::CloseTokenHandle(caller);
}

TEST_F(SubstTokens, ManyThreadsInstallingAndAskingOnlyEverSeeTheirOwnToken)
{
    const int kThreads = 8, kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const uint32_t uid = 2000 + i;
            const uint64_t handle = NewHandle(uid);
            Platform::SetThreadSubstitutionToken(handle);
            for (int n = 0; n < kRounds; ++n) {
                boost::shared_ptr<SubstTokenApplier> applier;
                Core::MakeSubstTokenApplier(applier, false);
                if (ProvidedUid() != uid)
                    ++wrong;
            }
            Platform::CloseTokenHandle(handle);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(Common::ProvideImpersonationToken()) << "the default provider was not put back";
}

TEST_F(SubstTokens, EachClientSessionGetsATokenOfTheServiceUnlessThePreinstallationKeyExists)
{
    CommonTesting::StateDir state("subst-");
    ASSERT_TRUE(state.Made());
    Core::RefreshPreinstallationEnvironment();
    uint64_t first = 0, second = 0;
    Core::CreateSubstituteLogonSession(first);
    Core::CreateSubstituteLogonSession(second);
    ASSERT_NE(first, 0u);
    EXPECT_NE(first, second) << "two sessions share a token";
    Platform::TokenRef token = Platform::TokenFromHandle(first);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->uid, Platform::ProcessToken()->uid);
    Core::ReleaseSubstituteLogonSession(first);
    EXPECT_FALSE(Platform::TokenFromHandle(first)) << "the released token is still open";
    Core::ReleaseSubstituteLogonSession(second);
    Core::ReleaseSubstituteLogonSession(0);  // nothing

    Common::RegKeyPtr key;
    ASSERT_TRUE(Common::CreateRegKey(Common::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, key)
                    .IsSuccess());
    Core::RefreshPreinstallationEnvironment();
    uint64_t none = 77;
    Core::CreateSubstituteLogonSession(none);
    EXPECT_EQ(none, 0u);
}

// A run hook that cannot apply its tokens: the method does not run and the call is
// answered with the hook's error, logged at level 1.
void FailingRunHook(boost::shared_ptr<void>&, bool) { throw Common::Error(1, 0x4242); }

TEST_F(SubstTokens, ARoutineWhoseTokenHookFailsRunsNothingAndAnswersWhy)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    struct Probe {
        int runs = 0;
        Common::Error Ping()
        {
            ++runs;
            return Common::Error();
        }
    } probe;
    struct Handler : Core::CompletionHandler {
        void Complete(const Common::Error& r, const uint8_t*, uint64_t) override { result = r; }
        Common::Error result;
    };
    const std::string packet = "<XML_SERIALIZER><request_P_Ping/></XML_SERIALIZER>";
    auto handler = boost::make_shared<Handler>();
    std::unique_ptr<Core::Routine> routine;
    Binding::Detail::CreateRoutine(routine, &probe, &Probe::Ping, {"P", "Ping", 1},
                                   reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), handler);
    Binding::Detail::SetRoutineRunHook(&FailingRunHook);
    Common::Error result;
    routine->Run(result);
    Binding::Detail::SetRoutineRunHook(nullptr);
    EXPECT_EQ(probe.runs, 0);
    EXPECT_EQ(result.Code(), 0x4242u);
    EXPECT_EQ(handler->result.Code(), 0x4242u);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, 0x4242), 1u);
}

}  // namespace
