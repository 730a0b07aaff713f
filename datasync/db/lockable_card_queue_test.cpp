// The outgoing gate over an in-memory queue: a closed gate holds every operation but the
// pushes and SetObserver until it opens, and the callers it held then pass; cards pushed
// while it is closed enter the queue as it opens, after what was stored directly meanwhile.
#include "datasync/db/lockable_card_queue.h"

#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "datasync/db/testing/queue_files.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;

// A plain list: the gate's lock is all that serialises it.
class ListQueue : public CardQueueBase {
public:
    bool Push(const Card& card) override
    {
        cards.push_back(card);
        return false;
    }
    void PushAll(const CardList& list) override { cards.insert(cards.end(), list.begin(), list.end()); }
    Card Take() override { return cards.empty() ? Card() : cards.front(); }
    bool TakeAll(CardList& out) override
    {
        out.insert(out.end(), cards.begin(), cards.end());
        taken = cards.size();
        return !cards.empty();
    }
    void Commit() override
    {
        for (; taken > 0; --taken)
            cards.pop_front();
    }
    bool IsEmpty() override { return cards.empty(); }
    void Clear() override { cards.clear(); }
    void SetObserver(QueueObserver* o) override { observer = o; }

    CardList cards;
    size_t taken = 0;
    QueueObserver* observer = nullptr;
};

TEST(LockableCardQueue, AClosedGateHoldsEveryOperationButThePushesAndSetObserver)
{
    const std::vector<std::function<void(CardQueueBase&)>> operations = {
        [](CardQueueBase& q) { q.Take(); },
        [](CardQueueBase& q) {
            CardList out;
            q.TakeAll(out);
        },
        [](CardQueueBase& q) { q.Commit(); },
        [](CardQueueBase& q) { q.IsEmpty(); },
        [](CardQueueBase& q) { q.Clear(); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        auto list = boost::make_shared<ListQueue>();
        LockableCardQueue gate(list);
        gate.Close();
        std::atomic<bool> passed{false};
        CommonTesting::Latch done;
        std::thread caller([&] {
            operations[i](gate);
            passed = true;
            done.Set();
        });
        // The observer is set at once although a caller waits at the gate (given the time to
        // reach it; the call passes either way).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        struct : QueueObserver {
            void CardsMerged(const Card&, const Card&) override {}
        } observer;
        std::future<void> set = std::async(std::launch::async, [&] { gate.SetObserver(&observer); });
        const bool setAtOnce = set.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(setAtOnce) << i << ": SetObserver waited at the closed gate";
        if (!setAtOnce) {
            gate.Open();
            set.wait();
            caller.join();
            continue;
        }
        EXPECT_EQ(list->observer, &observer) << i;
        EXPECT_FALSE(done.Wait(std::chrono::milliseconds(50))) << i;
        EXPECT_FALSE(passed) << i;
        gate.Open();
        EXPECT_TRUE(done.Wait()) << i;
        caller.join();
    }
}

// A change pushed while the dump runs must not wait for the dump: its pusher may hold a lock
// the dump needs to collect that very component's cards.
TEST(LockableCardQueue, PushesAtAClosedGateReturnAtOnceAndFollowTheDumpInOrder)
{
    auto list = boost::make_shared<ListQueue>();
    LockableCardQueue gate(list);
    gate.Push(DataSyncTesting::MarkedCard(PERFORM_CREATE, 1, 5, "before"));
    gate.Close();
    std::future<void> pushes = std::async(std::launch::async, [&] {
        gate.Push(DataSyncTesting::MarkedCard(PERFORM_ASSIGN, 2, 5, "first"));
        gate.PushAll({DataSyncTesting::MarkedCard(PERFORM_ASSIGN, 3, 5, "second"),
                      DataSyncTesting::MarkedCard(PERFORM_DELETE, 4, 5, "third")});
    });
    ASSERT_EQ(pushes.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a push waited at the gate";
    std::vector<std::string> stored;
    for (const Card& c : list->cards)
        stored.push_back(DataSyncTesting::MarkOf(c));
    EXPECT_EQ(stored, std::vector<std::string>{"before"}) << "nothing passes the closed gate";

    // The dump stores its cards behind the closed gate, then opens it.
    list->PushAll({DataSyncTesting::MarkedCard(PERFORM_CREATE, 9, 5, "dump")});
    gate.Open();
    CardList out;
    EXPECT_TRUE(gate.TakeAll(out));
    std::vector<std::string> marks;
    for (const Card& c : out)
        marks.push_back(DataSyncTesting::MarkOf(c));
    EXPECT_EQ(marks, (std::vector<std::string>{"before", "dump", "first", "second", "third"}));

    // Opened again, nothing is held twice.
    gate.Commit();
    gate.Close();
    gate.Open();
    EXPECT_TRUE(gate.IsEmpty());
}

// A held card that the queue refuses as the gate opens is logged; the others still enter.
TEST(LockableCardQueue, AHeldCardTheQueueRefusesIsLoggedAndTheRestEnter)
{
    struct RefusingQueue : ListQueue {
        bool Push(const Card& card) override
        {
            if (DataSyncTesting::MarkOf(card) == "refused")
                throw Common::Error(0x00B2000000000001ull, 0x7777, "the queue refuses the card");
            return ListQueue::Push(card);
        }
    };
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    auto list = boost::make_shared<RefusingQueue>();
    LockableCardQueue gate(list);
    gate.Close();
    gate.Push(DataSyncTesting::MarkedCard(PERFORM_CREATE, 1, 5, "refused"));
    gate.Push(DataSyncTesting::MarkedCard(PERFORM_CREATE, 2, 5, "kept"));
    gate.Open();
    ASSERT_EQ(list->cards.size(), 1u);
    EXPECT_EQ(DataSyncTesting::MarkOf(list->cards.front()), "kept");
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0x7777), 1u);
}

TEST(LockableCardQueue, AnOpenGateForwardsToTheQueue)
{
    auto list = boost::make_shared<ListQueue>();
    LockableCardQueue gate(list);
    EXPECT_TRUE(gate.IsEmpty());
    gate.Push(DataSyncTesting::MarkedCard(PERFORM_CREATE, 1, 5, "one"));
    gate.PushAll({DataSyncTesting::MarkedCard(PERFORM_ASSIGN, 2, 5, "two")});
    CardList out;
    EXPECT_TRUE(gate.TakeAll(out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(DataSyncTesting::MarkOf(out.back()), "two");
    gate.Commit();
    EXPECT_TRUE(list->cards.empty());

    // Closed and opened again, it lets callers through as before.
    gate.Close();
    gate.Open();
    gate.Push(DataSyncTesting::MarkedCard(PERFORM_DELETE, 3, 5, "three"));
    gate.Clear();
    EXPECT_TRUE(gate.IsEmpty());
}

}  // namespace
