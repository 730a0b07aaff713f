#pragma once
// DataSynchronization::DB::QueueStorage: the persistent store beneath a card queue. Every
// queued card is one stored object under its sequence number (1, 2, ... in arrival order);
// an index in memory leads from {ObjectID, ObjectType, Verb} to the newest card of that key,
// so that the queue above can merge a new card into it. Only PERFORM_CREATE and
// PERFORM_ASSIGN cards are indexed; PERFORM_RETRIEVE and PERFORM_DELETE cards are stored
// and counted but never found.
//
// The newest, not the first: after a Take, later changes of a handed-out object are stored
// as cards of their own; merging the next change into the first of them would put it ahead
// of the others, and the peer would end with an older state of the object.
//
// The taken id is the highest id that the queue above has handed out; it lives in memory
// only, so after a restart every stored card counts as not taken.
//
// A storage has no lock of its own: its queue's caller serialises every call. Errors are
// Common::Error: those of the files and of the card reader pass through; Replace and Remove
// of a key that is not indexed fail with kCardNotFound.
#include "datasync/card.h"

#include <cstdint>
#include <list>
#include <string>

namespace DataSynchronization {
namespace DB {

namespace ErrorCode {
enum : uint32_t {
    // No stored card under an index key (catalogue text 1384, {0} the key).
    kCardNotFound = 0xde0005,
};
enum : uint32_t {
    kTextCardNotFound = 1384,
};
}  // namespace ErrorCode

struct QueueEntry {
    uint64_t id = 0;
    Card card;
};
typedef std::list<QueueEntry> QueueEntryList;

struct IndexKey {
    Common::GUID ObjectID;
    uint32_t ObjectType = 0;
    uint32_t Verb = 0;

    IndexKey() = default;
    IndexKey(const Common::GUID& id, uint32_t type, uint32_t verb) : ObjectID(id), ObjectType(type), Verb(verb) {}
    static IndexKey Of(const Card& card) { return IndexKey(card.ObjectID, card.ObjectType, card.Verb); }
};

// ObjectID in GUID order (Common::GuidLess), then ObjectType, then Verb.
bool operator<(const IndexKey& a, const IndexKey& b);
bool operator==(const IndexKey& a, const IndexKey& b);
// "GUID/type/verb", as errors name a key.
std::u16string IndexKeyText(const IndexKey& key);

// Whether a card of this verb enters the index.
inline bool IsIndexedVerb(uint32_t verb) { return verb == PERFORM_CREATE || verb == PERFORM_ASSIGN; }

class QueueStorage {
public:
    virtual ~QueueStorage();

    // Stores the card under the next id; a card of an indexed verb becomes its key's entry
    // in the index.
    virtual void Push(const Card& card) = 0;
    // Rewrites the card stored under an indexed key with the payload and credentials of
    // `card`; ObjectID, ObjectType and Verb stay those of the key, the id and the index
    // stay as they are.
    virtual void Replace(const IndexKey& key, const Card& card) = 0;
    // Deletes the card stored under an indexed key and its index entry.
    virtual void Remove(const IndexKey& key) = 0;
    // The newest indexed card of the object and type, whatever its verb; false when there
    // is none. It may be a taken card: the caller compares its id with the taken id.
    virtual bool Find(const Common::GUID& objectId, uint32_t objectType, QueueEntry& entry) = 0;
    virtual uint64_t GetTakenId() const = 0;
    virtual void SetTakenId(uint64_t id) = 0;
    // Every stored card, by ascending id.
    virtual QueueEntryList GetAll() = 0;
    // Deletes every stored card whose id is not above `id`, lowest first, then rebuilds the
    // index.
    virtual void RemoveUpTo(uint64_t id) = 0;
    virtual uint32_t Count() = 0;
    // The card with the smallest id; for an empty storage id 0 and a default card.
    virtual QueueEntry Front() = 0;
};

}  // namespace DB
}  // namespace DataSynchronization
