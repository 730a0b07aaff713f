#pragma once
// DataSynchronization::DB::LockableCardQueue: the sync site's outgoing gate, a card queue
// that forwards to the "Outbox" under a lock of its own and lets nobody in while it is
// closed. The site closes it before a machine-state dump and opens it when the dump has
// stored its cards, so that neither the master's download nor a component's new card gets
// between the two.
//
// Push and PushAll never wait: a card pushed while the gate is closed is held, in arrival
// order, and enters the queue as the gate opens, after the dump's cards. The pushers are the
// components' changes, made under their own locks (the policy logic's), which the dump's
// collection of their cards takes too: a push that waited for the dump would wait for ever.
// Every other operation but SetObserver first waits until the gate is open, holding the
// gate's lock while it waits, so callers pass in arrival order once it opens; SetObserver
// never waits for the gate, only for an operation under way on the queue. Open and Close
// take only the lock of the gate's state, which nobody holds while waiting: the thread that
// opens it is never held at the gate. A held card that the queue refuses as the gate opens is
// logged at level 3, its pusher having gone on. The wrapped queue is shared; errors are its
// Common::Error values, passed unchanged.
#include "common/event.h"
#include "common/sync.h"
#include "datasync/db/card_queue_base.h"

namespace DataSynchronization {
namespace DB {

class LockableCardQueue : public CardQueueBase {
public:
    // Open at first.
    explicit LockableCardQueue(CardQueuePtr queue);
    ~LockableCardQueue() override;

    bool Push(const Card& card) override;
    void PushAll(const CardList& cards) override;
    Card Take() override;
    bool TakeAll(CardList& out) override;
    void Commit() override;
    bool IsEmpty() override;
    void Clear() override;
    void SetObserver(QueueObserver* observer) override;

    // Queues the held cards, then lets the waiting callers through.
    void Open();
    void Close();

private:
    CardQueuePtr m_queue;
    Common::CriticalSection m_lock;       // the gate: held while waiting for it to open
    Common::CriticalSection m_stateLock;  // guards m_isOpen and m_held; taken before m_queueLock
    Common::CriticalSection m_queueLock;  // the queue: held for each operation on it
    Common::Event m_open{true, true};
    bool m_isOpen = true;
    CardList m_held;  // pushed while closed, oldest first
};

}  // namespace DB
}  // namespace DataSynchronization
