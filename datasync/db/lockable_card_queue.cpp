#include "datasync/db/lockable_card_queue.h"

namespace DataSynchronization {
namespace DB {

namespace {

// The gate's lock, taken before the wait for the open gate.
class Passage {
public:
    Passage(Common::CriticalSection& lock, Common::Event& open) : m_hold(lock) { open.Wait(); }

private:
    Common::CriticalSectionGuard m_hold;
};

}  // namespace

LockableCardQueue::LockableCardQueue(CardQueuePtr queue) : m_queue(std::move(queue)) {}

LockableCardQueue::~LockableCardQueue() = default;

bool LockableCardQueue::Push(const Card& card)
{
    Passage pass(m_lock, m_open);
    return m_queue->Push(card);
}

void LockableCardQueue::PushAll(const CardList& cards)
{
    Passage pass(m_lock, m_open);
    m_queue->PushAll(cards);
}

Card LockableCardQueue::Take()
{
    Passage pass(m_lock, m_open);
    return m_queue->Take();
}

bool LockableCardQueue::TakeAll(CardList& out)
{
    Passage pass(m_lock, m_open);
    return m_queue->TakeAll(out);
}

void LockableCardQueue::Commit()
{
    Passage pass(m_lock, m_open);
    m_queue->Commit();
}

bool LockableCardQueue::IsEmpty()
{
    Passage pass(m_lock, m_open);
    return m_queue->IsEmpty();
}

void LockableCardQueue::Clear()
{
    Passage pass(m_lock, m_open);
    m_queue->Clear();
}

void LockableCardQueue::SetObserver(QueueObserver* observer)
{
    Common::CriticalSectionGuard hold(m_lock);
    m_queue->SetObserver(observer);
}

}  // namespace DB
}  // namespace DataSynchronization
