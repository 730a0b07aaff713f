/*
 * Runs threads through the different ways of starting them and checks identity takeover, exit
 * codes, rethrown errors and reuse of pool threads. A recording hook and the test routines write
 * to a shared Journal, which stores the thread id with each entry, so one comparison covers both
 * order and place. The hook and the begin-thread routine are process-wide, so scope objects swap
 * them in and put the previous ones back. Tests about starting loop over the table in StartPaths;
 * those about reuse rely on thread-local marks that outlive a single run.
 */
#include "common/thread.h"

#include "common/event.h"
#include "common/testing/child_memory.h"
#include "common/thread_identity.h"
#include "platform/thread_id.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Common::Error;
using Common::Event;
using Common::Thread;
using Common::ThreadAccessor;

constexpr uint32_t kBound = 10000;  // ms; only reached when something is broken
// RecordingHook and PoisoningHook throw with this code, and a refused thread must then report it
// as its exit code.
constexpr uint32_t kRefusedCode = 0x00A70077;

// What happened, in order, with the thread it happened on.
struct Journal {
    // Guards entries, because the creating thread and the new thread both add to it.
    std::mutex mutex;
    std::vector<std::pair<std::string, uint32_t>> entries;

    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.emplace_back(what, Platform::CurrentThreadId());
    }
};

// Logs the hook calls and keeps only a weak pointer to the identity it hands out, so a test can
// tell whether anything still holds that identity.
class RecordingHook : public Common::ThreadIdentityHook {
public:
    explicit RecordingHook(Journal& journal, bool refuse = false) : m_journal(journal), m_refuse(refuse) {}

    boost::shared_ptr<void> Capture() override
    {
        m_journal.Add("capture");
        auto identity = boost::make_shared<int>(1);
        captured = identity;
        return identity;
    }
    void Adopt(const boost::shared_ptr<void>& identity) override
    {
        m_journal.Add(identity ? "adopt" : "adopt-none");
        // The comparison is with the latest capture only, so it suits tests that have one start
        // under way at a time. A mismatch adds an extra entry, which breaks an exact journal
        // comparison.
        if (identity && identity != captured.lock())
            m_journal.Add("adopt-foreign");
        // The refusal comes after the journal entry, so a refused attempt still leaves its trace.
        if (m_refuse)
            throw Error(0x77, kRefusedCode, "identity refused");
    }
    void Leave() override { m_journal.Add("leave"); }

    boost::weak_ptr<void> captured;

private:
    Journal& m_journal;
    bool m_refuse;
};

// Installs a hook for the lifetime of the scope. Declare it after the hook object: destruction
// runs in reverse order, so the previous hook is back before this one is destroyed.
class HookScope {
public:
    explicit HookScope(Common::ThreadIdentityHook* hook) : m_previous(Common::SetThreadIdentityHook(hook)) {}
    ~HookScope() { Common::SetThreadIdentityHook(m_previous); }

private:
    Common::ThreadIdentityHook* m_previous;
};

std::atomic<int> g_starts{0};
// Counts the call and then really starts the thread, so a count of 1 shows that a start path went
// through the replaceable routine exactly once.
int CountingBeginThread(Common::ThreadRoutine routine, void* argument)
{
    ++g_starts;
    return Common::DefaultBeginThread(routine, argument);
}
// Starts nothing and reports the failure through its return value, which the thread classes must
// turn into an exception carrying the errno.
int RefusingBeginThread(Common::ThreadRoutine, void*) { return EAGAIN; }

// Does for the begin-thread routine what HookScope does for the hook.
class BeginThreadScope {
public:
    explicit BeginThreadScope(Common::BeginThreadRoutine routine) : m_previous(Common::SetBeginThread(routine)) {}
    ~BeginThreadScope() { Common::SetBeginThread(m_previous); }

private:
    Common::BeginThreadRoutine m_previous;
};

// The routines reach the journal through this pointer. JournalRoutine uses it unchecked, so a test
// sets it before starting that routine; RecordRun skips the entry when it is null.
Journal* g_journal = nullptr;
uint32_t JournalRoutine(void*)
{
    g_journal->Add("routine");
    return 5;
}

// Every way of starting a thread.
struct StartPath {
    const char* name;
    std::function<std::unique_ptr<Thread>(Common::ThreadRoutine, void*)> start;
    bool takesOver;      // the creator's identity
    uint32_t exitCode;   // of JournalRoutine's thread
};

const std::vector<StartPath>& StartPaths()
{
    static const std::vector<StartPath> paths = {
        {"Thread(routine)", [](Common::ThreadRoutine r, void* a) { return std::make_unique<Thread>(r, a); }, true,
         5},
        {"Thread(function)",
         [](Common::ThreadRoutine r, void* a) {
             // The wrapping function drops the value r returns, so this path expects exit code 0
             // where the others expect the 5 of JournalRoutine.
             return std::make_unique<Thread>(boost::function<void()>([r, a] { r(a); }));
         },
         true, 0},
        {"CreatePoolThread(2)",
         [](Common::ThreadRoutine r, void* a) -> std::unique_ptr<Thread> {
             return ThreadAccessor::CreatePoolThread(r, a, ThreadAccessor::kImpersonated);
         },
         true, 5},
        {"CreatePoolThread(0)",
         [](Common::ThreadRoutine r, void* a) -> std::unique_ptr<Thread> {
             // With flags 0 the creator's identity is not captured; Adopt still runs on the new
             // thread, but with a null identity.
             return ThreadAccessor::CreatePoolThread(r, a, 0);
         },
         false, 5},
        {"CreateImpersonatedPoolThread",
         [](Common::ThreadRoutine r, void* a) -> std::unique_ptr<Thread> {
             // The flags are 0 here too, yet this function takes the identity over by itself.
             return ThreadAccessor::CreateImpersonatedPoolThread(r, a, 0);
         },
         true, 5},
    };
    return paths;
}

using Entries = std::vector<std::pair<std::string, uint32_t>>;

TEST(Thread, EveryStartPathGoesThroughBeginThreadAndTheIdentityHook)
{
    for (const StartPath& path : StartPaths()) {
        SCOPED_TRACE(path.name);
        Journal journal;
        g_journal = &journal;
        RecordingHook hook(journal);
        HookScope hookScope(&hook);
        BeginThreadScope begin(&CountingBeginThread);
        // The counter is shared by all rounds of the loop, so it starts again from zero for each
        // path.
        g_starts = 0;

        std::unique_ptr<Thread> thread = path.start(&JournalRoutine, nullptr);
        // The bounded wait comes first, so a thread that never ends fails the test here instead of
        // blocking it in Wait.
        ASSERT_TRUE(thread->TimedWait(kBound));
        EXPECT_NO_THROW(thread->Wait());
        EXPECT_EQ(thread->ExitCode(), path.exitCode);
        EXPECT_EQ(g_starts, 1);

        const uint32_t self = Platform::CurrentThreadId();
        const uint32_t id = thread->Id();
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, self);
        Entries expected;
        if (path.takesOver)
            expected = {{"capture", self}, {"adopt", id}, {"routine", id}, {"leave", id}};
        else
            expected = {{"adopt-none", id}, {"routine", id}, {"leave", id}};
        // The whole list is compared, so a missing, repeated or misplaced call fails as well as
        // one made on the wrong thread.
        EXPECT_EQ(journal.entries, expected);
        // What was captured is released with the thread.
        EXPECT_TRUE(hook.captured.expired());
    }
}

// Adopt throws on the new thread, and the error must surface in Wait on the creating thread. The
// flags 0 path is refused too, because Adopt is called even when there is no identity to take
// over.
TEST(Thread, RefusedIdentityEndsTheThreadWithTheHooksError)
{
    for (const StartPath& path : StartPaths()) {
        SCOPED_TRACE(path.name);
        Journal journal;
        g_journal = &journal;
        RecordingHook hook(journal, true);
        HookScope hookScope(&hook);

        std::unique_ptr<Thread> thread = path.start(&JournalRoutine, nullptr);
        try {
            thread->Wait();
            FAIL() << "the thread ran";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), kRefusedCode);
            EXPECT_EQ(e.Site(), 0x77u);
        }
        EXPECT_EQ(thread->ExitCode(), kRefusedCode);
        // A refused thread must skip Leave as well as its routine, since it never took an identity
        // on.
        for (const auto& entry : journal.entries) {
            EXPECT_NE(entry.first, "routine");
            EXPECT_NE(entry.first, "leave");
        }
    }
}

// The start itself fails here, so the error comes from the creating call and not from a later
// Wait. It has two levels: the outer code says that no thread was created, and its reason carries
// the errno that RefusingBeginThread returned.
TEST(Thread, FailureToStartThrowsCode7WithTheSystemError)
{
    for (const StartPath& path : StartPaths()) {
        SCOPED_TRACE(path.name);
        Journal journal;
        g_journal = &journal;
        RecordingHook hook(journal);
        HookScope hookScope(&hook);
        BeginThreadScope begin(&RefusingBeginThread);
        try {
            path.start(&JournalRoutine, nullptr);
            FAIL() << "started";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), Common::ErrorCode::kThreadCreate);
            int64_t err = 0;
            EXPECT_EQ(e.Reason().Code(), Common::ErrorCode::kSystem);
            ASSERT_TRUE(e.Reason().GetIntParameter("errno", err));
            EXPECT_EQ(err, EAGAIN);
        }
        // No thread will ever adopt this identity, so the failed start has to let go of it itself.
        EXPECT_TRUE(hook.captured.expired());
        // Adopt, the routine and Leave must not appear. An empty journal passes too, which the
        // flags 0 path needs because it captures nothing.
        for (const auto& entry : journal.entries)
            EXPECT_TRUE(entry.first == "capture") << entry.first;
    }
}

TEST(Thread, NothingToRunIsRefused)
{
    EXPECT_THROW(Thread(nullptr, nullptr), Error);
    EXPECT_THROW(Thread(boost::function<void()>()), Error);
    try {
        ThreadAccessor::CreatePoolThread(nullptr, nullptr, 2);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), Common::ErrorCode::kThreadCreate);
    }
}

// The three throwers cover the cases that must be told apart: the library's own Error, another
// standard exception, and a value that is no exception class at all.
uint32_t ThrowsError(void*) { throw Error(0x99, 0x00A7123Fu, "from the routine"); }
uint32_t ThrowsStd(void*) { throw std::runtime_error("boom"); }
uint32_t ThrowsInt(void*) { throw 5; }

TEST(Thread, WaitRethrowsWhatTheRoutineThrew)
{
    struct Case {
        Common::ThreadRoutine routine;
        uint32_t code;
        std::u16string text;
        int64_t systemCode;  // the "code" of a system record, 0 for none
    } cases[] = {
        {&ThrowsError, 0x00A7123Fu, u"from the routine", 0},
        {&ThrowsStd, Common::ErrorCode::kSystem, u"boom", int64_t(Common::HResultFromWin32(574))},
        {&ThrowsInt, Common::ErrorCode::kSystem, u"unknown exception", int64_t(Common::HResultFromWin32(574))},
    };
    for (const Case& c : cases) {
        for (bool accessor : {true, false}) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " accessor " << accessor);
            std::unique_ptr<Thread> thread;
            if (accessor)
                thread = ThreadAccessor::CreatePoolThread(c.routine, nullptr, 2);
            else
                thread = std::make_unique<Thread>(c.routine, nullptr);
            // The second round shows that the thread object keeps the error, so that every Wait
            // throws it again and not just the first.
            for (int twice = 0; twice < 2; ++twice) {
                try {
                    thread->Wait();
                    FAIL() << "no error";
                } catch (const Error& e) {
                    EXPECT_EQ(e.Code(), c.code);
                    EXPECT_EQ(e.Text(), c.text);
                    // Starting from 0 lets an error without a "code" parameter match the 0 in its
                    // table row.
                    int64_t systemCode = 0;
                    e.GetIntParameter("code", systemCode);
                    EXPECT_EQ(systemCode, c.systemCode);
                }
            }
            // The exit code follows the error even for foreign exceptions, which end up with the
            // kSystem code.
            EXPECT_EQ(thread->ExitCode(), c.code);
        }
    }
}

// Holds a routine at a known point until the test releases it. The gate must outlive the routine's
// last use of it, which is setting finished.
struct Gate {
    Event release{true, false};
    Event finished{true, false};
    std::atomic<uint32_t> id{0};
};

uint32_t GatedRoutine(void* argument)
{
    Gate& gate = *static_cast<Gate*>(argument);
    // Stored before the wait, so the id is in place by the time finished is set.
    gate.id = Platform::CurrentThreadId();
    gate.release.Wait();
    gate.finished.Set();
    return 17;
}

TEST(Thread, WaitsReportTheEnd)
{
    Gate gate;
    std::unique_ptr<ThreadAccessor> thread = ThreadAccessor::CreateImpersonatedPoolThread(&GatedRoutine, &gate, 0);
    // A zero timeout only polls. The routine cannot have ended, as release is not set yet.
    EXPECT_FALSE(thread->TimedWait(0));
    EXPECT_EQ(thread->ExitCode(), Thread::kStillActive);
    // Stopping the thread and changing its priority are both refused by returning false, without
    // an exception, and the priority stays at 0.
    EXPECT_FALSE(thread->Terminate());
    EXPECT_FALSE(thread->SetPriority(1));
    EXPECT_EQ(thread->GetPriority(), 0);
    // Read while the routine is held, when it may not even have stored its own id yet; the two are
    // compared only after the thread has ended.
    const uint32_t id = thread->Id();
    gate.release.Set();
    EXPECT_TRUE(thread->TimedWait(kBound));
    thread->Join();
    EXPECT_EQ(thread->ExitCode(), 17u);
    EXPECT_EQ(gate.id, id);

    // The accessor can be handed on as a shared pointer.
    boost::shared_ptr<ThreadAccessor> shared(std::move(thread));
    EXPECT_EQ(shared->Id(), id);
}

TEST(Thread, DestroyingTheObjectNeitherWaitsNorStops)
{
    // The gates sit outside the inner block because the routines go on using them after the thread
    // objects are gone. A destructor that waited would hang at the closing brace, since nothing
    // has released the routines by then.
    Gate first, second;
    {
        Thread thread(&GatedRoutine, &first);
        auto accessor = ThreadAccessor::CreatePoolThread(&GatedRoutine, &second, 2);
    }
    // Both routines are still waiting, and run to their end once released.
    EXPECT_FALSE(first.finished.TimedWait(0));
    EXPECT_FALSE(second.finished.TimedWait(0));
    first.release.Set();
    second.release.Set();
    EXPECT_TRUE(first.finished.TimedWait(kBound));
    EXPECT_TRUE(second.finished.TimedWait(kBound));
}

// What the routines of reused pool threads see of their thread.
thread_local int t_runs = 0;
// Once set, it stays set for the life of the thread, so a later routine on that thread can
// recognise it.
thread_local bool t_poisoned = false;

struct RunRecord {
    std::atomic<int> runs{0};
    std::atomic<bool> poisonSeen{false};
    bool poison = false;  // the routine marks its thread and retires it
};

uint32_t RecordRun(void* argument)
{
    RunRecord& r = *static_cast<RunRecord*>(argument);
    // t_runs counts over the whole life of the thread, so a value above 1 proves that the thread
    // ran a routine before this one.
    r.runs = ++t_runs;
    if (t_poisoned)
        r.poisonSeen = true;
    if (g_journal)
        g_journal->Add("routine");
    if (r.poison) {
        t_poisoned = true;
        ThreadAccessor::RetireCurrentThread();
    }
    return 3;
}

// Refuses every identity, after marking the thread that refused.
class PoisoningHook : public Common::ThreadIdentityHook {
public:
    boost::shared_ptr<void> Capture() override { return boost::make_shared<int>(2); }
    void Adopt(const boost::shared_ptr<void>&) override
    {
        // Set before the throw because RecordRun will not run here; this mark is the only way a
        // later run can notice that it landed on the refused thread.
        t_poisoned = true;
        throw Error(0x78, kRefusedCode, "identity refused");
    }
    void Leave() override {}
};

TEST(ReusedPoolThread, EveryRunTakesOverItsCreatorsIdentityAndThreadsAreReused)
{
    Journal journal;
    g_journal = &journal;
    RecordingHook hook(journal);
    HookScope hookScope(&hook);
    const uint32_t self = Platform::CurrentThreadId();
    bool reused = false;
    // A thread goes back to the pool just after its run is announced: a few runs, each
    // after a pause, see it there.
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
        SCOPED_TRACE(attempt);
        // Each attempt is compared with exactly its own four entries, so those of the attempt
        // before must go.
        journal.entries.clear();
        RunRecord record;
        std::unique_ptr<ThreadAccessor> thread = ThreadAccessor::CreateReusedPoolThread(&RecordRun, &record);
        ASSERT_TRUE(thread->TimedWait(kBound));
        EXPECT_NO_THROW(thread->Wait());
        EXPECT_EQ(thread->ExitCode(), 3u);
        const uint32_t id = thread->Id();
        EXPECT_NE(id, self);
        // A pool thread can live on after its run has ended, so the entries are read under their
        // mutex.
        std::lock_guard<std::mutex> lock(journal.mutex);
        EXPECT_EQ(journal.entries, (Entries{{"capture", self}, {"adopt", id}, {"routine", id}, {"leave", id}}));
        EXPECT_TRUE(hook.captured.expired());
        reused = record.runs > 1;
        // Fifty attempts with 20 ms between them give the pool up to about a second of pauses in
        // which to take a thread back.
        if (!reused)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The journal is about to go out of scope, and RecordRun in later tests writes through this
    // pointer unless it is null.
    g_journal = nullptr;
    EXPECT_TRUE(reused) << "no run found a thread that had run before";
}

TEST(ReusedPoolThread, AThreadThatMustNotGoOnRunsNothingMore)
{
    for (bool refusedIdentity : {false, true}) {
        SCOPED_TRACE(refusedIdentity ? "its identity was refused" : "its routine retired it");
        {
            PoisoningHook poisoning;
            RunRecord first;
            // In the first round the routine marks and retires its own thread; in the second the
            // hook marks the thread and refuses the identity, so the routine must not run.
            first.poison = !refusedIdentity;
            // Only the refusing round installs the hook. The scope ends with this block, before
            // the later runs start; otherwise the hook would refuse and mark their threads too.
            std::unique_ptr<HookScope> scope(refusedIdentity ? new HookScope(&poisoning) : nullptr);
            std::unique_ptr<ThreadAccessor> thread = ThreadAccessor::CreateReusedPoolThread(&RecordRun, &first);
            ASSERT_TRUE(thread->TimedWait(kBound));
            if (refusedIdentity) {
                EXPECT_THROW(thread->Wait(), Error);
                EXPECT_EQ(first.runs, 0) << "the routine ran without its identity";
            }
        }
        // Twenty runs with pauses between them give the pool repeated chances to hand out the
        // marked thread, which none of them may meet.
        for (int run = 0; run < 20; ++run) {
            RunRecord later;
            std::unique_ptr<ThreadAccessor> thread = ThreadAccessor::CreateReusedPoolThread(&RecordRun, &later);
            ASSERT_TRUE(thread->TimedWait(kBound));
            EXPECT_FALSE(later.poisonSeen) << "run " << run << " ran on the thread that had to end";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

uint32_t ReturnSeven(void*) { return 7; }

// The parent's idle pool threads do not exist in a forked child: a routine the child hands
// to the pool must run on a thread of the child's own.
TEST(ReusedPoolThread, AForkedChildRunsItsRoutinesOnThreadsOfItsOwn)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a process with threads";
#endif
    // A thread of this process goes idle in the pool (it stays there for a while).
    std::unique_ptr<ThreadAccessor> parents = ThreadAccessor::CreateReusedPoolThread(&ReturnSeven, nullptr);
    // Waiting for the run to end before forking gives the thread the chance to be idle in the pool
    // at that moment.
    ASSERT_TRUE(parents->TimedWait(kBound));
    CommonTesting::ChildMemory child = CommonTesting::MemoryChild::Run(
        [] {
            std::unique_ptr<ThreadAccessor> thread = ThreadAccessor::CreateReusedPoolThread(&ReturnSeven, nullptr);
            // The child waits 5000 ms, half of the parent's limit, so it can still report -1 for a
            // routine that never ran before the parent gives up on it.
            return thread->TimedWait(kBound / 2) ? static_cast<int>(thread->ExitCode()) : -1;
        },
        static_cast<int>(kBound));
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.result, 7) << "the child's routine did not run";
}

TEST(Thread, FunctionFormRunsTheFunction)
{
    Event ran(true, false);
    Thread thread(boost::function<void()>([&ran] { ran.Set(); }));
    thread.Wait();
    // Wait has returned, so the function must already have run and a poll is enough.
    EXPECT_TRUE(ran.TimedWait(0));
    EXPECT_EQ(thread.ExitCode(), 0u);
}

// A pool thread that runs a function lets the function go when it ends, whether it ran or
// its identity was refused, so that what the function holds learns of either end.
TEST(PoolThread, TheFunctionIsReleasedWhetherItRanOrNot)
{
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        Journal journal;
        RecordingHook hook(journal, refuse);
        HookScope hookScope(&hook);
        for (bool reused : {false, true}) {
            SCOPED_TRACE(reused);
            auto held = boost::make_shared<int>(0);
            boost::weak_ptr<int> watch = held;
            std::atomic<bool> ran{false};
            boost::function<void()> function([held, &ran] { ran = true; });
            // From here on only the function objects own the int, so watch expires when the last
            // copy of the function is gone.
            held.reset();
            std::unique_ptr<Common::ThreadAccessor> thread =
                reused ? Common::ThreadAccessor::CreateReusedPoolThread(function)
                       : Common::ThreadAccessor::CreatePoolThread(function, 0);
            // Drops the test's own copy, leaving the thread's copy as the one that can keep the
            // int alive.
            function.clear();
            EXPECT_TRUE(thread->TimedWait(10000));
            EXPECT_EQ(ran.load(), !refuse);
            // Checked straight after the wait, so the function must be released before the
            // thread's end is announced, not some time later.
            EXPECT_TRUE(watch.expired()) << "released once the thread ended";
            EXPECT_EQ(thread->ExitCode(), refuse ? kRefusedCode : 0u);
        }
    }
}

TEST(BeginThread, RunsTheRoutineOnANewThread)
{
    Gate gate;
    // Released in advance, so the routine runs straight through. BeginThread returns no object to
    // wait on, so finished is the only sign of the end.
    gate.release.Set();
    ASSERT_EQ(Common::BeginThread(&GatedRoutine, &gate), 0);
    ASSERT_TRUE(gate.finished.TimedWait(kBound));
    EXPECT_NE(gate.id, Platform::CurrentThreadId());
    EXPECT_EQ(Common::BeginThread(nullptr, nullptr), EINVAL);

    // Null restores the default.
    Common::BeginThreadRoutine previous = Common::SetBeginThread(&RefusingBeginThread);
    // Each call returns the routine it replaces: this one gives back the refusing routine, and the
    // next must give back the default that null put in place.
    EXPECT_EQ(Common::SetBeginThread(nullptr), &RefusingBeginThread);
    EXPECT_EQ(Common::SetBeginThread(previous), &Common::DefaultBeginThread);
}

}  // namespace
