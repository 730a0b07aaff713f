/*
 * Passes queue operations on to the wrapped queue, or keeps them back while the gate is closed.
 * Pushes consult the open flag and go to a held list instead of waiting; the other operations,
 * SetObserver apart, go through Passage, which waits on the event. Flag and event change together
 * under the state lock, which is taken before the queue's lock.
 */
#include "datasync/db/lockable_card_queue.h"

#include "common/trace.h"

namespace DataSynchronization {
namespace DB {

namespace {

// The lock after the wait for the open gate.
Common::CriticalSection& AfterOpening(Common::Event& open, Common::CriticalSection& lock)
{
    // Being a function lets the wait run inside Passage's initialiser list, between the taking of
    // the two locks.
    open.Wait();
    return lock;
}

// The gate's lock, taken before the wait for the open gate, then the queue's lock for the
// operation itself.
class Passage {
public:
    Passage(Common::CriticalSection& gate, Common::Event& open, Common::CriticalSection& queue)
        : m_gate(gate), m_queue(AfterOpening(open, queue))
    {
    }

private:
    // The declaration order matters: m_gate is initialised first and m_queue after the wait, so
    // the queue's lock stays free for SetObserver and Open while a caller waits.
    Common::CriticalSectionGuard m_gate;
    Common::CriticalSectionGuard m_queue;
};

}  // namespace

LockableCardQueue::LockableCardQueue(CardQueuePtr queue) : m_queue(std::move(queue)) {}

LockableCardQueue::~LockableCardQueue() = default;

bool LockableCardQueue::Push(const Card& card)
{
    Common::CriticalSectionGuard state(m_stateLock);
    if (!m_isOpen) {
        m_held.push_back(card);
        // Nothing has merged so far: whether the card consolidates is settled when Open pushes it.
        return false;
    }
    Common::CriticalSectionGuard queue(m_queueLock);
    return m_queue->Push(card);
}

void LockableCardQueue::Open()
{
    Common::CriticalSectionGuard state(m_stateLock);
    CardList held;
    // Leaves m_held empty, so a second Open does not push the same cards again.
    held.swap(m_held);
    if (!held.empty()) {
        Common::CriticalSectionGuard queue(m_queueLock);
        for (const Card& card : held) {
            try {
                m_queue->Push(card);
            } catch (const Common::Error& e) {
                Common::Trace::LogError(Common::Trace::kWarning, e);
            }
        }
    }
    // The state lock is still held, so a push arriving meanwhile enters after the held cards, and
    // callers released by the event find those already queued.
    m_isOpen = true;
    m_open.Set();
}

void LockableCardQueue::Close()
{
    Common::CriticalSectionGuard state(m_stateLock);
    m_isOpen = false;
    m_open.Reset();
}

void LockableCardQueue::PushAll(const CardList& cards)
{
    Common::CriticalSectionGuard state(m_stateLock);
    if (!m_isOpen) {
        m_held.insert(m_held.end(), cards.begin(), cards.end());
        return;
    }
    Common::CriticalSectionGuard queue(m_queueLock);
    m_queue->PushAll(cards);
}

Card LockableCardQueue::Take()
{
    Passage pass(m_lock, m_open, m_queueLock);
    return m_queue->Take();
}

bool LockableCardQueue::TakeAll(CardList& out)
{
    Passage pass(m_lock, m_open, m_queueLock);
    return m_queue->TakeAll(out);
}

void LockableCardQueue::Commit()
{
    Passage pass(m_lock, m_open, m_queueLock);
    m_queue->Commit();
}

bool LockableCardQueue::IsEmpty()
{
    Passage pass(m_lock, m_open, m_queueLock);
    return m_queue->IsEmpty();
}

void LockableCardQueue::Clear()
{
    Passage pass(m_lock, m_open, m_queueLock);
    m_queue->Clear();
}

void LockableCardQueue::SetObserver(QueueObserver* observer)
{
    // Not the gate's lock, which a caller holds while it waits at the closed gate.
    Common::CriticalSectionGuard hold(m_queueLock);
    m_queue->SetObserver(observer);
}

}  // namespace DB
}  // namespace DataSynchronization
