/*
 * Checks the reader/writer lock with real threads: exclusion, re-entry, the upgrade of a sole
 * reader, refusals to threads that hold nothing, and a mixed load. Events and semaphores put the
 * threads into a known state before each check. Short waits of 20 ms show that a thread is still
 * blocked, while the long bound keeps a failed handover from hanging the test.
 */
#include "common/wait_queue.h"

#include "common/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Common::Event;
using Common::WaitQueue;

constexpr uint32_t kBound = 10000;  // ms; only reached when something is broken

// A broken lock fails the test instead of hanging it: what it wrongly grants is given back.
void ExpectRefused(WaitQueue& queue)
{
    bool granted = queue.TryAcquire();
    EXPECT_FALSE(granted);
    if (granted)
        queue.Release();
}

// Readers hold the queue together; a writer is kept out until the last of them leaves.
TEST(WaitQueue, WriterExcludedWhileReadersHold)
{
    constexpr int kReaders = 4;
    WaitQueue queue;
    // Counts the readers that got in. Since none leaves before `leave` is set, four successful
    // waits prove that all four hold the lock together.
    Common::Semaphore inside(0);
    Event leave(true, false);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&] {
            queue.Wait();
            inside.Release();
            leave.TimedWait(kBound);
            EXPECT_TRUE(queue.Notify());
        });
    // All readers are inside at the same time.
    for (int i = 0; i < kReaders; ++i)
        ASSERT_TRUE(inside.TimedWait(kBound));

    ExpectRefused(queue);
    Event acquired(true, false);
    std::thread writer([&] {
        queue.Acquire();
        acquired.Set();
        EXPECT_TRUE(queue.Release());
    });
    // A writer thread that starts late also passes here, so a slow machine cannot make this check
    // fail.
    EXPECT_FALSE(acquired.TimedWait(20));
    leave.Set();
    EXPECT_TRUE(acquired.TimedWait(kBound));
    writer.join();
    for (auto& r : readers)
        r.join();
    // Succeeds only if every reader's entry was removed and the writer's level given back.
    EXPECT_TRUE(queue.TryAcquire());
    EXPECT_TRUE(queue.Release());
}

TEST(WaitQueue, OwnerReentersAndReadsWhileOthersWait)
{
    WaitQueue queue;
    queue.Acquire();
    // From here the main thread holds two exclusive levels, and the next line adds one shared
    // entry.
    EXPECT_TRUE(queue.TryAcquire());  // again, as owner
    queue.Wait();                     // shared, as owner

    Event read(true, false);
    // Starts as true so that the final check passes only if the thread really was refused. It is a
    // plain bool because it is read after the join.
    bool othersTry = true;
    std::thread reader([&] {
        othersTry = queue.TryAcquire();
        if (othersTry)
            queue.Release();
        queue.Wait();
        read.Set();
        queue.Notify();
    });
    EXPECT_FALSE(read.TimedWait(20));
    EXPECT_TRUE(queue.Release());
    EXPECT_FALSE(read.TimedWait(20));  // one exclusive level is still held
    EXPECT_TRUE(queue.Release());
    // The main thread still holds its shared entry, which does not keep another reader out.
    EXPECT_TRUE(read.TimedWait(kBound));
    reader.join();
    EXPECT_FALSE(othersTry);
    EXPECT_TRUE(queue.Notify());
}

TEST(WaitQueue, SoleReaderMayTakeItExclusively)
{
    WaitQueue queue;
    queue.Wait();
    queue.Wait();
    // Two shared entries do not block the upgrade, because both belong to this thread.
    queue.Acquire();
    EXPECT_TRUE(queue.Release());

    // With a second reader it must wait for that reader to leave.
    Event readerIn(true, false), readerLeave(true, false);
    std::thread reader([&] {
        queue.Wait();
        readerIn.Set();
        readerLeave.TimedWait(kBound);
        queue.Notify();
    });
    ASSERT_TRUE(readerIn.TimedWait(kBound));
    ExpectRefused(queue);
    readerLeave.Set();
    reader.join();
    // The upgrade works again with the other reader gone. This thread's two shared entries have
    // outlived both exclusive phases, as the two Notify calls below confirm.
    EXPECT_TRUE(queue.TryAcquire());
    EXPECT_TRUE(queue.Release());
    EXPECT_TRUE(queue.Notify());
    EXPECT_TRUE(queue.Notify());
}

TEST(WaitQueue, ReleaseAndNotifyByNonHoldersChangeNothing)
{
    WaitQueue queue;
    EXPECT_FALSE(queue.Notify());
    EXPECT_FALSE(queue.Release());
    // With a real owner in place, the other thread's calls must fail on the thread id and not just
    // because the lock is free.
    queue.Acquire();
    bool released = true, notified = true;
    std::thread([&] {
        released = queue.Release();
        notified = queue.Notify();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_FALSE(notified);
    bool othersTry = true;
    std::thread([&] {
        othersTry = queue.TryAcquire();
        if (othersTry)
            queue.Release();
    }).join();
    EXPECT_FALSE(othersTry);
    EXPECT_TRUE(queue.Release());
}

// Readers and writers mixed: a writer is always alone, readers never meet a writer.
TEST(WaitQueue, ExclusionUnderContention)
{
    constexpr int kThreads = 8, kSteps = 2000;
    WaitQueue queue;
    Event go(true, false);
    std::atomic<int> readers{0}, writers{0};
    std::atomic<bool> broken{false};
    std::atomic<int> sharedMoments{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Holds the threads until all are created, so that they compete from the first step.
            go.Wait();
            for (int i = 0; i < kSteps; ++i) {
                // Every fourth step writes, shifted by the thread number: thread 0 writes at steps
                // 0, 4, 8 and thread 1 at 3, 7, 11. That makes 500 writes and 1500 reads per
                // thread.
                if ((i + t) % 4 == 0) {
                    queue.Acquire();
                    // The second level tests re-entry under load; the lock must stay closed until
                    // both are released.
                    queue.Acquire();
                    // The counters are changed only while the lock is held, so any other writer or
                    // reader seen here means that exclusion failed.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0)
                        broken = true;
                    writers.fetch_sub(1);
                    queue.Release();
                    queue.Release();
                } else {
                    queue.Wait();
                    if (readers.fetch_add(1) > 0)
                        ++sharedMoments;
                    if (writers.load() != 0)
                        broken = true;
                    readers.fetch_sub(1);
                    queue.Notify();
                }
            }
        });
    go.Set();
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(broken);
    // A level or shared entry left behind by one of the threads would make this fail.
    EXPECT_TRUE(queue.TryAcquire());
    EXPECT_TRUE(queue.Release());
}

}  // namespace
