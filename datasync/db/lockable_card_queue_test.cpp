// The outgoing gate over an in-memory queue: a closed gate holds every operation but
// SetObserver until it opens, and the callers it held then pass.
#include "datasync/db/lockable_card_queue.h"

#include "common/testing/latch.h"
#include "datasync/db/testing/queue_files.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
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

TEST(LockableCardQueue, AClosedGateHoldsEveryOperationButSetObserver)
{
    const Card card = DataSyncTesting::MarkedCard(PERFORM_CREATE, 1, 5, "one");
    const std::vector<std::function<void(CardQueueBase&)>> operations = {
        [&](CardQueueBase& q) { q.Push(card); },
        [&](CardQueueBase& q) { q.PushAll(CardList{card}); },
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
