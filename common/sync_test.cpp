/*
 * Checks that the locks shut out other threads, let their owner in again and ignore an unlock by a
 * thread that does not hold them. Both lock types go through one contention routine, which starts
 * its threads together and counts under the lock. The remaining tests use a second thread as the
 * observer, because a re-entrant lock admits its owner and so shows exclusion only to others.
 * Events and joins put the steps of the two threads in order.
 */
#include "common/sync.h"

#include "common/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kBound = 10000;  // ms; only reached when something is broken

// Runs `body` on `count` threads released together, and joins them.
void RunTogether(int count, const std::function<void()>& body)
{
    Common::Event go(true, false);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] {
            go.Wait();
            body();
        });
    // Set only after the whole group exists, so early threads cannot finish their work before the
    // last one is created.
    go.Set();
    for (auto& t : threads)
        t.join();
}

// Both re-entrant locks under contention: every thread takes the lock twice (nested) per
// step, and no two threads are ever inside at once.
template <class Lock, class Enter, class Leave>
void CheckExclusive(Lock& lock, Enter enter, Leave leave)
{
    constexpr int kThreads = 8;
    constexpr int kSteps = 5000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    long total = 0;  // guarded by the lock only
    RunTogether(kThreads, [&] {
        for (int i = 0; i < kSteps; ++i) {
            enter(lock);
            enter(lock);
            if (inside.fetch_add(1) != 0)
                overlap = true;
            ++total;
            // Must come before the first leave: once the lock is free, the next thread would find
            // a count of 1 and report an overlap that never happened.
            inside.fetch_sub(1);
            leave(lock);
            leave(lock);
        }
    });
    EXPECT_FALSE(overlap);
    // 8 threads times 5000 steps gives 40000; a lost update of the plain counter would leave it
    // lower.
    EXPECT_EQ(total, long(kThreads) * kSteps);
}

TEST(CriticalSection, ExclusiveAndReentrantUnderContention)
{
    Common::CriticalSection section;
    CheckExclusive(
        section, [](Common::CriticalSection& s) { s.Enter(); }, [](Common::CriticalSection& s) { s.Leave(); });
}

TEST(RecursiveLock, ExclusiveAndReentrantUnderContention)
{
    Common::RecursiveLock lock;
    CheckExclusive(
        lock, [](Common::RecursiveLock& l) { l.Lock(); }, [](Common::RecursiveLock& l) { l.Unlock(); });
}

TEST(CriticalSection, TryEnterRefusesOnlyOtherThreads)
{
    Common::CriticalSection section;
    Common::Event held(true, false), done(true, false);
    std::thread holder([&] {
        section.Enter();
        held.Set();
        done.TimedWait(kBound);
        section.Leave();
    });
    ASSERT_TRUE(held.TimedWait(kBound));
    EXPECT_FALSE(section.TryEnter());
    done.Set();
    holder.join();

    ASSERT_TRUE(section.TryEnter());
    EXPECT_TRUE(section.TryEnter());  // the owner enters again
    section.Leave();
    section.Leave();
}

TEST(CriticalSectionGuard, LeavesOnEveryWayOut)
{
    Common::CriticalSection section;
    // Probes from a fresh thread, since the calling thread would be let in even while holding the
    // section. A successful probe leaves again, so it does not disturb later checks.
    auto freeForOthers = [&section] {
        bool entered = false;
        std::thread other([&] {
            entered = section.TryEnter();
            if (entered)
                section.Leave();
        });
        other.join();
        return entered;
    };

    try {
        Common::CriticalSectionGuard guard(section);
        EXPECT_FALSE(freeForOthers());
        throw std::runtime_error("leaving by exception");
    } catch (const std::runtime_error&) {
    }
    // Unwinding destroyed the guard before the handler was entered, so the section is free here.
    EXPECT_TRUE(freeForOthers());

    {
        Common::CriticalSectionGuard guard(section);
        guard.Leave();
        // Tested while the guard is still in scope, so only the explicit Leave can have freed the
        // section.
        EXPECT_TRUE(freeForOthers());
    }  // the destructor must not leave a second time
    EXPECT_TRUE(freeForOthers());
}

TEST(RecursiveLock, UnlockByAnotherThreadChangesNothing)
{
    Common::RecursiveLock lock;
    lock.Lock();
    std::thread([&] { lock.Unlock(); }).join();

    // Still held: another thread has to wait until the owner gives it up.
    std::atomic<bool> got{false};
    Common::Event started(true, false);
    std::thread waiter([&] {
        started.Set();
        lock.Lock();
        got = true;
        lock.Unlock();
    });
    ASSERT_TRUE(started.TimedWait(kBound));
    EXPECT_FALSE(got);
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(ProcessLocks, OneInstanceForAllThreads)
{
    Common::CriticalSection* module = nullptr;
    Common::RecursiveLock* startup = nullptr;
    std::thread([&] {
        module = &Common::ModuleLock();
        startup = &Common::StartupLock();
    }).join();
    EXPECT_EQ(module, &Common::ModuleLock());
    EXPECT_EQ(startup, &Common::StartupLock());

    // Each lock is taken twice by this one thread, which would hang here if either were not
    // re-entrant.
    Common::RecursiveLockGuard outer(Common::StartupLock());
    Common::RecursiveLockGuard inner(Common::StartupLock());
    Common::CriticalSectionGuard a(Common::ModuleLock());
    Common::CriticalSectionGuard b(Common::ModuleLock());
}

}  // namespace
