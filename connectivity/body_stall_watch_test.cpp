// The watch over unfinished packet bodies: a body that brings less than the minimum in a
// window is told (once), one that keeps the pace or finishes is not, a new body begins a
// window of its own, holders that are gone are let go of; with its own thread it finds a
// stalled body within a quarter window more.
#include "connectivity/body_stall_watch.h"

#include "connectivity/connectivity_test_helpers.h"
#include "platform/descriptor.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Connectivity::BodyStallWatch;
using ConnectivityTest::Recorder;

class Holder : public BodyStallWatch::Holder {
public:
    bool UnfinishedBody(BodyStallWatch::Progress& p) override
    {
        std::lock_guard<std::mutex> g(rec.lock);
        p = now;
        return unfinished;
    }
    void OnBodyStalled(const BodyStallWatch::Progress& since, uint64_t minimum, uint32_t deadlineMs) override
    {
        rec.Change([&] { told.push_back({since, minimum, deadlineMs, Platform::MonotonicMs()}); });
    }
    void Set(bool isUnfinished, uint64_t received, uint64_t body = 1)
    {
        rec.Change([&] {
            unfinished = isUnfinished;
            now.body = body;
            now.received = received;
        });
    }
    size_t Told()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return told.size();
    }
    struct Telling {
        BodyStallWatch::Progress since;
        uint64_t minimum;
        uint32_t deadline;
        int64_t at;
    };
    Recorder rec;
    bool unfinished = false;
    BodyStallWatch::Progress now;
    std::vector<Telling> told;
};

// The watch tells on a pool thread: what it told by now, waited for a little.
size_t ToldAfterLook(Holder& h, size_t expected)
{
    h.rec.WaitUntil([&] { return h.told.size() >= expected; }, expected ? 5000 : 100);
    return h.Told();
}

// With a minimum of one byte, any byte keeps a body going.
TEST(BodyStallWatch, ABodyWithoutProgressForTheDeadlineIsToldOnce)
{
    BodyStallWatch watch(1000, false, 1);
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
    // A later body in the same holder starts afresh.
    finished->Set(true, 0, 2);
    watch.Look(1000);
    EXPECT_EQ(ToldAfterLook(*stalled, 1), 1u);
    EXPECT_EQ(stalled->told[0].since.received, 40u);
    EXPECT_EQ(stalled->told[0].since.body, 1u);
    EXPECT_EQ(stalled->told[0].minimum, 1u);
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

// The rate: at least the minimum in every window of the deadline, counted from the look that
// last found the body on pace. Looks every eighth of a window, as the watch's thread makes
// them; the first look that tells is checked, and where the window it judged began.
TEST(BodyStallWatch, ABodyThatBringsLessThanTheMinimumInAWindowIsTold)
{
    const uint32_t kWindow = 1000;
    const uint64_t kMinimum = 1000;  // bytes per window
    struct State {
        bool unfinished;
        uint64_t received;
        uint64_t body;
    };
    struct Case {
        const char* what;
        std::function<State(int64_t)> at;  // the body at a time
        int64_t toldAt;                    // the look that tells; -1: none in four windows
        uint64_t judgedFrom;               // what had arrived when the judged window began
    } cases[] = {
        {"a fast body, done in a third of a window",
         [](int64_t t) { return State{t < 300, static_cast<uint64_t>(t) * 100, 1}; }, -1, 0},
        {"slow but above the rate",
         [](int64_t t) { return State{true, static_cast<uint64_t>(t) * 12 / 10, 1}; }, -1, 0},
        {"exactly the minimum in each window",
         [](int64_t t) { return State{true, static_cast<uint64_t>(t), 1}; }, -1, 0},
        {"one byte short in the first window",
         [](int64_t t) { return State{true, static_cast<uint64_t>(t) * 999 / 1000, 1}; }, 1000, 0},
        {"a trickle of ten bytes a second",
         [](int64_t t) { return State{true, static_cast<uint64_t>(t) / 100, 1}; }, 1000, 0},
        {"most of it fast, then a trickle",
         [](int64_t t) {
             return State{true, t <= 1500 ? static_cast<uint64_t>(t) * 10 : 15000 + static_cast<uint64_t>(t - 1500) / 1000, 1};
         },
         2500, 15000},
        {"a stall after the first bytes",
         [](int64_t t) { return State{true, static_cast<uint64_t>(std::min<int64_t>(t, 375)) * 10, 1}; }, 1375, 3750},
        {"bodies one after another, each slow and each done within a window",
         [](int64_t t) { return State{true, 100 + static_cast<uint64_t>(t % 500) / 10, static_cast<uint64_t>(t / 500)}; },
         -1, 0},
        {"between bodies nothing is judged",
         [](int64_t t) { return State{t >= 2000, 0, 1}; }, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BodyStallWatch watch(kWindow, false, kMinimum);
        auto holder = boost::make_shared<Holder>();
        ASSERT_TRUE(watch.Watch(holder));
        int64_t toldAt = -1;
        for (int64_t t = 0; t <= 4 * kWindow && toldAt < 0; t += kWindow / 8) {
            const State s = c.at(t);
            holder->Set(s.unfinished, s.received, s.body);
            if (watch.Look(t) != 0)
                toldAt = t;
        }
        EXPECT_EQ(toldAt, c.toldAt);
        if (c.toldAt < 0)
            continue;
        ASSERT_EQ(ToldAfterLook(*holder, 1), 1u);
        EXPECT_EQ(holder->told[0].since.received, c.judgedFrom);
        EXPECT_EQ(holder->told[0].minimum, kMinimum);
        EXPECT_EQ(holder->told[0].deadline, kWindow);
    }
}

TEST(BodyStallWatch, HoldersThatAreGoneAreLetGo)
{
    BodyStallWatch watch(1000, false, 1);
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
    BodyStallWatch watch(400, true, 1);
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
    watch.SetDeadline(60000, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(later->Told(), 0u);
    // A shorter one wakes the thread for it.
    watch.SetDeadline(100, 1);
    EXPECT_EQ(ToldAfterLook(*later, 1), 1u);
}

}  // namespace
