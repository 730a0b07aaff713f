#pragma once
// DataSynchronization::IncomingQueueHandler: the sync site's processing of the cards that
// the master uploads. Cards are stored in the "Inbox" queue (one file each, so an Upload
// that returned survives a crash) and handed, one at a time and oldest first, to the handler
// of their type through the site's CardHandlerRegistry, on one worker thread. A card is
// removed from the "Inbox" only after its handler returned, so a crash inside a handler hands
// it out again after the restart. A card that fails (no handler, or the handler's error) is
// logged at level 3 as 0xB20007 (catalogue text 2285) with the failure as its cause and
// moved to "FailedCards"; it is not retried.
//
// The worker also wakes every card-processing timeout (GetCardProcessingTimeout) to look at
// the "Inbox" again. A handler that hangs holds the registry's lock and so stops all
// incoming processing: the timeout is only the wake-up period.
//
// The handler's lock guards the "Inbox"; AddCards, Start, Stop and Clear may be called from
// any thread, Start and Stop not at once (the site calls them under its own lock). A merge
// inside the "Inbox" is passed to the registry's NotifyMerged, under the handler's lock.
#include "common/sync.h"
#include "common/thread.h"
#include "core/zul/multi_event.h"
#include "datasync/card.h"
#include "datasync/card_handler_registry.h"
#include "datasync/db/card_queue_base.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace DataSynchronization {

// The wake-up period of the incoming-card worker in milliseconds: the value named by the
// resource entry "card_processing_timeout_valuename" under the key of "sync_site_key" in
// HKEY_LOCAL_MACHINE, a REG_DWORD or a REG_SZ of decimal digits; 600000 when it is missing
// or holds anything else.
uint32_t GetCardProcessingTimeout();

constexpr uint32_t kDefaultCardProcessingTimeoutMs = 600000;

class IncomingQueueHandler : public DB::QueueObserver {
public:
    // Over the system's "Inbox" and "FailedCards" queues; their errors are thrown.
    IncomingQueueHandler(CardHandlerRegistry& registry, uint32_t timeoutMs);
    // Over the given queues.
    IncomingQueueHandler(CardHandlerRegistry& registry, uint32_t timeoutMs, DB::CardQueuePtr inbox,
                         DB::CardQueuePtr failed);
    // Stops the worker.
    ~IncomingQueueHandler() override;
    IncomingQueueHandler(const IncomingQueueHandler&) = delete;
    IncomingQueueHandler& operator=(const IncomingQueueHandler&) = delete;

    // Stores the cards in the "Inbox" (the queue's errors are thrown; the cards stored before
    // stay) and wakes the worker.
    void AddCards(const CardList& cards);
    // Starts the worker unless it runs; throws Common::Error when no thread can be made.
    void Start();
    // Ends the worker once the card in hand is handled; nothing when none runs.
    void Stop();
    bool IsRunning();
    // Empties "FailedCards" and the "Inbox".
    void Clear();

    void CardsMerged(const Card& pending, const Card& incoming) override;

private:
    enum : uint32_t {
        kStopEvent = 0,
        kNewCardsEvent = 1,
        kTimeoutEvent = 2,
    };

    static uint32_t WorkerRoutine(void* argument);
    void WorkerLoop();
    void ProcessInbox();
    // The head card of the "Inbox"; false when it is empty.
    bool TakeHead(Card& card);
    void ProcessCard(const Card& card);

    DB::CardQueuePtr m_inbox;
    Common::CriticalSection m_lock;  // guards the "Inbox" and "FailedCards"
    DB::CardQueuePtr m_failed;
    CardHandlerRegistry& m_registry;
    std::mutex m_workerLock;  // guards m_worker
    std::unique_ptr<Common::ThreadAccessor> m_worker;
    ZUL::MultiEvent m_events;
    uint32_t m_timeoutMs;
};

}  // namespace DataSynchronization
