// The watch over unfinished packet bodies: a body without progress for the deadline is told
// (once), one that moves or finishes is not, holders that are gone are let go of; with its
// own thread it finds a stalled body within a quarter deadline more.
#include "connectivity/body_stall_watch.h"

#include "connectivity/connectivity_test_helpers.h"
#include "platform/descriptor.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Connectivity::BodyStallWatch;
using ConnectivityTest::Recorder;

class Holder : public BodyStallWatch::Holder {
public:
    bool UnfinishedBody(uint64_t& p) override
    {
        std::lock_guard<std::mutex> g(rec.lock);
        p = progress;
        return unfinished;
    }
    void OnBodyStalled(uint64_t p, uint32_t deadlineMs) override
    {
        rec.Change([&] { told.push_back({p, deadlineMs, Platform::MonotonicMs()}); });
    }
    void Set(bool isUnfinished, uint64_t at)
    {
        rec.Change([&] {
            unfinished = isUnfinished;
            progress = at;
        });
    }
    size_t Told()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return told.size();
    }
    struct Telling {
        uint64_t progress;
        uint32_t deadline;
        int64_t at;
    };
    Recorder rec;
    bool unfinished = false;
    uint64_t progress = 0;
    std::vector<Telling> told;
};

// The watch tells on a pool thread: what it told by now, waited for a little.
size_t ToldAfterLook(Holder& h, size_t expected)
{
    h.rec.WaitUntil([&] { return h.told.size() >= expected; }, expected ? 5000 : 100);
    return h.Told();
}

TEST(BodyStallWatch, ABodyWithoutProgressForTheDeadlineIsToldOnce)
{
    BodyStallWatch watch(1000, false);
    auto stalled = boost::make_shared<Holder>(), moving = boost::make_shared<Holder>(),
         finished = boost::make_shared<Holder>(), idle = boost::make_shared<Holder>();
    for (auto& h : {stalled, moving, finished, idle})
        ASSERT_TRUE(watch.Watch(h));
    stalled->Set(true, 40);
    moving->Set(true, 40);
    finished->Set(true, 40);

    watch.Look(0);
    moving->Set(true, 41);
    watch.Look(500);
    finished->Set(false, 41);
    watch.Look(999);
    EXPECT_EQ(ToldAfterLook(*stalled, 0), 0u) << "not yet the deadline";
    // A later body in the same holder starts afresh, at the same progress count as before.
    finished->Set(true, 41);
    watch.Look(1000);
    EXPECT_EQ(ToldAfterLook(*stalled, 1), 1u);
    EXPECT_EQ(stalled->told[0].progress, 40u);
    EXPECT_EQ(stalled->told[0].deadline, 1000u);
    EXPECT_EQ(ToldAfterLook(*moving, 0), 0u) << "it moved at 500";
    EXPECT_EQ(ToldAfterLook(*finished, 0), 0u);
    EXPECT_EQ(ToldAfterLook(*idle, 0), 0u);

    watch.Look(1500);
    EXPECT_EQ(ToldAfterLook(*moving, 1), 1u) << "no progress since 500";
    EXPECT_EQ(ToldAfterLook(*stalled, 0), 1u) << "told once; it is seen afresh from then on";
    watch.Look(2000);
    EXPECT_EQ(ToldAfterLook(*finished, 1), 1u);
    EXPECT_EQ(ToldAfterLook(*stalled, 0), 1u);
    watch.Look(2500);
    EXPECT_EQ(ToldAfterLook(*stalled, 2), 2u) << "a holder that did not close is told again after a deadline";
}

TEST(BodyStallWatch, HoldersThatAreGoneAreLetGo)
{
    BodyStallWatch watch(1000, false);
    auto kept = boost::make_shared<Holder>();
    {
        auto gone = boost::make_shared<Holder>();
        gone->Set(true, 1);
        ASSERT_TRUE(watch.Watch(gone));
        ASSERT_TRUE(watch.Watch(kept));
        watch.Look(0);
    }
    EXPECT_EQ(watch.Watched(), 2u);
    watch.Look(5000);
    EXPECT_EQ(watch.Watched(), 1u);
}

// With a thread of its own: found between one and one and a quarter deadlines after the
// last byte; a body that moves more often than the deadline is never told, nor one whose
// deadline was made longer meanwhile.
TEST(BodyStallWatch, ItsThreadFindsAStalledBodyWithinAQuarterDeadlineMore)
{
    BodyStallWatch watch(400, true);
    auto stalled = boost::make_shared<Holder>(), moving = boost::make_shared<Holder>();
    stalled->Set(true, 7);
    moving->Set(true, 7);
    const int64_t last = Platform::MonotonicMs();
    ASSERT_TRUE(watch.Watch(stalled));
    ASSERT_TRUE(watch.Watch(moving));
    for (uint64_t i = 8; i < 40 && stalled->Told() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moving->Set(true, i);
    }
    ASSERT_EQ(ToldAfterLook(*stalled, 1), 1u);
    const int64_t after = stalled->told[0].at - last;
    EXPECT_GE(after, 400);
    EXPECT_LE(after, 400 + 400 / 4 + 200) << "a tick is an eighth of the deadline, and the pool thread may be late";
    EXPECT_EQ(moving->Told(), 0u);

    // A longer deadline counts from the next look on.
    auto later = boost::make_shared<Holder>();
    later->Set(true, 1);
    ASSERT_TRUE(watch.Watch(later));
    watch.SetDeadline(60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(later->Told(), 0u);
    // A shorter one wakes the thread for it.
    watch.SetDeadline(100);
    EXPECT_EQ(ToldAfterLook(*later, 1), 1u);
}

}  // namespace
