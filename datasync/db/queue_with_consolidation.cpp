#include "datasync/db/queue_with_consolidation.h"

#include "common/resource.h"
#include "datasync/db/queue_storage_qrv_impl.h"

namespace DataSynchronization {
namespace DB {

QueueObserver::~QueueObserver() = default;
CardQueueBase::~CardQueueBase() = default;

QueueWithConsolidation::QueueWithConsolidation(boost::shared_ptr<QueueStorage> storage) : m_storage(std::move(storage))
{
}

QueueWithConsolidation::~QueueWithConsolidation() = default;

bool QueueWithConsolidation::Push(const Card& card)
{
    QueueEntry pending;
    if (!m_storage->Find(card.ObjectID, card.ObjectType, pending) || pending.id <= m_storage->GetTakenId()) {
        m_storage->Push(card);
        return false;
    }
    if (!Merge(pending, card))
        return false;
    if (m_observer)
        m_observer->CardsMerged(pending.card, card);
    return true;
}

bool QueueWithConsolidation::Merge(const QueueEntry& pending, const Card& card)
{
    const IndexKey key(card.ObjectID, card.ObjectType, pending.card.Verb);
    if (pending.card.Verb == PERFORM_CREATE) {
        switch (card.Verb) {
        case PERFORM_CREATE: return true;
        case PERFORM_ASSIGN: m_storage->Replace(key, card); return true;
        case PERFORM_DELETE: m_storage->Remove(key); return true;
        default: break;
        }
    } else if (pending.card.Verb == PERFORM_ASSIGN) {
        switch (card.Verb) {
        case PERFORM_ASSIGN: m_storage->Replace(key, card); return true;
        case PERFORM_DELETE:
            m_storage->Push(card);
            m_storage->Remove(key);
            return true;
        default: break;
        }
    }
    m_storage->Push(card);
    return false;
}

void QueueWithConsolidation::PushAll(const CardList& cards)
{
    for (const Card& card : cards)
        Push(card);
}

Card QueueWithConsolidation::Take()
{
    QueueEntry front = m_storage->Front();
    m_storage->SetTakenId(front.id);
    return front.card;
}

bool QueueWithConsolidation::TakeAll(CardList& out)
{
    QueueEntryList all = m_storage->GetAll();
    if (all.empty())
        return false;
    const uint64_t last = all.back().id;
    for (QueueEntry& entry : all)
        out.push_back(std::move(entry.card));
    m_storage->SetTakenId(last);
    return true;
}

void QueueWithConsolidation::Commit() { m_storage->RemoveUpTo(m_storage->GetTakenId()); }

bool QueueWithConsolidation::IsEmpty() { return m_storage->Count() == 0; }

void QueueWithConsolidation::Clear()
{
    CardList scratch;
    TakeAll(scratch);
    Commit();
}

CardQueuePtr CreateCardQueue(const std::u16string& name)
{
    boost::shared_ptr<QueueStorage> storage(
        new QueueStorageQrvImpl(Common::Resource::DataPath(name), Common::Resource::TempDirectory()));
    return CardQueuePtr(new QueueWithConsolidation(storage));
}

CardQueuePtr OpenInboxQueue() { return CreateCardQueue(u"Inbox"); }
CardQueuePtr OpenOutboxQueue() { return CreateCardQueue(u"Outbox"); }
CardQueuePtr OpenFailedCardsQueue() { return CreateCardQueue(u"FailedCards"); }

}  // namespace DB
}  // namespace DataSynchronization
