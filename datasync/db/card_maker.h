#pragma once
// DataSynchronization::DB::CardMaker: turns a local change of one object of a component
// into the change of the component's object storage and the outgoing card that tells the
// management server of it. The component hands the card to the site's PublishCard.
//
// The storage is changed first and the card made after; a failure of the storage is thrown
// as its Common::Error, no card is made and nothing done before is undone. The object's
// credentials travel only in the card of the change itself: the storage keeps just the flag
// that the object has some, so a card retrieved from the storage never carries them.
//
// A card maker has no lock: its component serialises its calls, as it does those of the
// storage.
#include "common/guid.h"
#include "datasync/card.h"
#include "datasync/db/object_storage.h"
#include "serialization/optional.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace DataSynchronization {
namespace DB {

// One object as its component hands it over: the encoded payload (EncodePayload) and, when
// the object has secret parts, their blob.
struct ObjectValue {
    SharedBlob Data;
    Core::Optional<SharedBlob> Credentials;
};

typedef boost::shared_ptr<Card> CardPtr;

class CardMaker {
public:
    // Every card made has the card type `cardType`; the storage's object storage is used.
    CardMaker(SyncStoragePtr storage, uint32_t cardType);

    // A card of the object and verb with an empty (not null) Object and no Credentials.
    CardPtr MakeCard(const Common::GUID& id, StatementType verb) const;
    // Stores the new object and makes its PERFORM_CREATE card, which shares the value's
    // blobs.
    CardPtr CreateCard(const Common::GUID& id, const ObjectValue& value);
    // Replaces the stored object (which must be stored) and makes its PERFORM_ASSIGN card.
    CardPtr AssignCard(const Common::GUID& id, const ObjectValue& value);
    // Removes the stored object (which must be stored) and makes its PERFORM_DELETE card.
    CardPtr DeleteCard(const Common::GUID& id);
    // A PERFORM_CREATE card of the stored object, for a publication; never with Credentials.
    CardPtr RetrieveCard(const Common::GUID& id);

    uint32_t GetCardType() const { return m_cardType; }
    const SyncStoragePtr& GetStorage() const { return m_storage; }

private:
    static ObjectRecord RecordOf(const ObjectValue& value);
    CardPtr ChangeCard(const Common::GUID& id, StatementType verb, const ObjectValue& value) const;

    SyncStoragePtr m_storage;
    uint32_t m_cardType;
};

}  // namespace DB
}  // namespace DataSynchronization
