#pragma once
// DataSynchronization::DB::QueueWithConsolidation: the card queue over one QueueStorage. A
// pushed card whose object (ObjectID and ObjectType) has a pending card, one stored and not
// yet taken, is merged by the two verbs:
//
//   pending          new                  effect                                   merged
//   PERFORM_CREATE   PERFORM_CREATE       new card dropped                         yes
//   PERFORM_CREATE   PERFORM_ASSIGN       pending card takes the new payload and   yes
//                                         credentials, keeps its verb and place
//   PERFORM_CREATE   PERFORM_DELETE       pending card removed, new card dropped   yes
//   PERFORM_CREATE   PERFORM_RETRIEVE     new card stored                          no
//   PERFORM_ASSIGN   PERFORM_ASSIGN       pending card takes the new payload and   yes
//                                         credentials
//   PERFORM_ASSIGN   PERFORM_DELETE       new card stored, then the pending card   yes
//                                         removed
//   PERFORM_ASSIGN   PERFORM_CREATE or    new card stored                          no
//                    PERFORM_RETRIEVE
//
// The DELETE is stored before the ASSIGN goes, so that a crash between the two leaves both
// cards (two changes for the peer) rather than neither. The observer, when set, is told of
// each merged push with (pending card, new card).
#include "datasync/db/card_queue_base.h"
#include "datasync/db/queue_storage.h"

#include <boost/shared_ptr.hpp>

namespace DataSynchronization {
namespace DB {

class QueueWithConsolidation : public CardQueueBase {
public:
    explicit QueueWithConsolidation(boost::shared_ptr<QueueStorage> storage);
    ~QueueWithConsolidation() override;

    bool Push(const Card& card) override;
    void PushAll(const CardList& cards) override;
    Card Take() override;
    bool TakeAll(CardList& out) override;
    void Commit() override;
    bool IsEmpty() override;
    void Clear() override;
    void SetObserver(QueueObserver* observer) override { m_observer = observer; }

private:
    // Merges `card` into the pending entry; false when the pair does not merge and the new
    // card was stored instead.
    bool Merge(const QueueEntry& pending, const Card& card);

    boost::shared_ptr<QueueStorage> m_storage;
    QueueObserver* m_observer = nullptr;
};

}  // namespace DB
}  // namespace DataSynchronization
