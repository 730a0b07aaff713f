#pragma once
// DataSynchronization::DB::CardQueueBase: a persistent queue of cards with two-phase
// reading. Take or TakeAll hands cards out and marks them taken (they stop being merge
// targets at once); Commit deletes them once the consumer is done; after a restart without
// Commit they are handed out again. A card pushed while a card of the same object is still
// pending may be merged into it (QueueWithConsolidation), so that the peer receives one card
// per change of an object rather than a chain.
//
// The system's three queues live in the module's data directory: "Inbox" (cards received
// from the management server), "Outbox" (cards to send) and "FailedCards" (received cards
// whose handling failed), one file per card (docs/formats.md, "Card queues").
//
// A queue has no lock: its caller serialises every call. Errors are Common::Error.
#include "datasync/card.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace DataSynchronization {
namespace DB {

// Told of every push that was merged into a pending card.
class QueueObserver {
public:
    virtual ~QueueObserver();
    virtual void CardsMerged(const Card& pending, const Card& incoming) = 0;
};

class CardQueueBase {
public:
    virtual ~CardQueueBase();
    // Queues one card; true when it was merged into a pending card of the same object.
    virtual bool Push(const Card& card) = 0;
    virtual void PushAll(const CardList& cards) = 0;
    // The oldest stored card, which stays stored; marks it taken. An empty queue gives a
    // default card (test IsEmpty first).
    virtual Card Take() = 0;
    // Appends every stored card, oldest first, and marks them all taken; false, with
    // nothing changed, when the queue is empty.
    virtual bool TakeAll(CardList& out) = 0;
    // Deletes every card handed out so far.
    virtual void Commit() = 0;
    virtual bool IsEmpty() = 0;
    // Deletes every stored card.
    virtual void Clear() = 0;
    // The observer is not owned; null stops the notices.
    virtual void SetObserver(QueueObserver* observer) = 0;
};

typedef boost::shared_ptr<CardQueueBase> CardQueuePtr;

// The queue of that name: its folder is the data directory joined with the name, its
// temporary folder the data directory joined with "Temp".
CardQueuePtr CreateCardQueue(const std::u16string& name);
CardQueuePtr OpenInboxQueue();
CardQueuePtr OpenOutboxQueue();
CardQueuePtr OpenFailedCardsQueue();

}  // namespace DB
}  // namespace DataSynchronization
