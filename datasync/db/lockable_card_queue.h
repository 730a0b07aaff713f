#pragma once
// DataSynchronization::DB::LockableCardQueue: the sync site's outgoing gate, a card queue
// that forwards to the "Outbox" under a lock of its own and lets nobody in while it is
// closed. The site closes it before a machine-state dump and opens it when the dump has
// stored its cards, so that neither the master's download nor a component's new card gets
// between the two.
//
// Every operation but SetObserver first waits until the gate is open, holding the gate's
// lock while it waits, so callers pass in arrival order once it opens; SetObserver never
// waits for the gate, only for an operation under way on the queue. Open and Close take no lock: the thread that opens it is never held at the gate.
// The wrapped queue is shared; errors are its Common::Error values, passed unchanged.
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

    void Open() { m_open.Set(); }
    void Close() { m_open.Reset(); }

private:
    CardQueuePtr m_queue;
    Common::CriticalSection m_lock;       // the gate: held while waiting for it to open
    Common::CriticalSection m_queueLock;  // the queue: held for each operation on it
    Common::Event m_open{true, true};
};

}  // namespace DB
}  // namespace DataSynchronization
