#pragma once
// DataSynchronization::Card: the unit that the agent and its management server exchange,
// one object of one type with the verb that the receiver performs on it, plus two opaque
// byte blobs (the object's payload and a credentials blob that the card only carries).
//
// A card is a plain value. Copies share their blobs (the shared pointers are copied, never
// the bytes) and nothing changes a blob once it is built or read, so copies may travel to
// other threads freely.
//
// Form, inside whatever field the caller has opened ("item" of a list, "Object" of a queue
// file), with no version scope of its own:
//   Verb         "StatementType" holding the verb's name ("PERFORM_CREATE" ...)
//   ObjectID     the GUID text without braces
//   ObjectType   decimal
//   Object       "shared_ptr" / "raw_ptr" / "ptr_mark" (1 or 0) and, when 1, "ptr_value"
//   Credentials  the same
// Each field is read tolerantly: a missing or unreadable one keeps its value while the
// version in force is 0 and fails with the archive's error from version 1 on. A list of
// cards is a "list" of "item" elements, each item written under version 1.
//
// A verb without a name is no error for the caller: it is logged at level 3 (0x9c0008) and
// travels as its decimal text; a text that is no name reads as the number it begins with.
#include "common/guid.h"
#include "serialization/serializer.h"
#include "serialization/xml/xml_packet.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace DataSynchronization {

enum StatementType : uint32_t {
    PERFORM_CREATE = 1,
    PERFORM_ASSIGN = 2,
    PERFORM_RETRIEVE = 3,
    PERFORM_DELETE = 4,
};

// The value of a card's ObjectType: what its payload is.
namespace CardType {
enum : uint32_t {
    kTask = 1,             // "TASK", no payload record here
    kDeployedTask = 2,     // "DTASK", TaskManagement::DeployedTask
    kLog = 3,              // "LOG", no payload record here
    kPolicy = 4,           // "POL", PolicyManagement::Policy
    kLocation = 5,         // "LOC", no payload record here
    kBackupPlan = 6,       // "BPLAN", PolicyManagement::InstancePolicyInfo
    kInstance = 7,         // "INST", InstanceManagement::Instance
    kConfirmation = 8,     // "CONFM", PolicyManagement::CardConfirmation (sent only)
    kMachine = 9,          // "MINFO", MachineManagement::Machine
    kLogsTransfer = 12,    // no text, LogViewManagement::LogsTransferObject
};
}  // namespace CardType

// The short text of a card type ("TASK" ... "MINFO"); null for a type without one.
const char* CardTypeText(uint32_t type);

typedef std::vector<uint8_t> Blob;
typedef boost::shared_ptr<Blob> SharedBlob;

struct Card {
    StatementType Verb = PERFORM_CREATE;
    Common::GUID ObjectID;
    uint32_t ObjectType = 0;
    SharedBlob Object;
    SharedBlob Credentials;

    Card() = default;
    Card(StatementType verb, const Common::GUID& id, uint32_t type, SharedBlob object = SharedBlob(),
         SharedBlob credentials = SharedBlob())
        : Verb(verb), ObjectID(id), ObjectType(type), Object(std::move(object)), Credentials(std::move(credentials))
    {
    }
    ~Card()
    {
        // Credentials go first.
        Credentials.reset();
        Object.reset();
    }
    Card(const Card&) = default;
    Card(Card&&) = default;
    Card& operator=(const Card&) = default;
    Card& operator=(Card&&) = default;
};

// Equal fields and equal blob contents (a null blob equals only a null blob).
bool operator==(const Card& a, const Card& b);
inline bool operator!=(const Card& a, const Card& b) { return !(a == b); }

typedef std::list<Card> CardList;

Serialization::Serializer& SaveCard(Serialization::Serializer& s, const Card& card);
Serialization::Deserializer& LoadCard(Serialization::Deserializer& d, Card& card);

// The verb as the field "StatementType" inside the field that is open.
Serialization::Serializer& SaveStatementType(Serialization::Serializer& s, StatementType verb);
Serialization::Deserializer& LoadStatementType(Serialization::Deserializer& d, StatementType& verb);

// A blob as "shared_ptr" holding "raw_ptr". The reader replaces `blob` only once the whole
// pointer was read, so a failure leaves the previous blob; a null read leaves it null.
Serialization::Serializer& SaveSharedBlob(Serialization::Serializer& s, const SharedBlob& blob);
Serialization::Deserializer& LoadSharedBlob(Serialization::Deserializer& d, SharedBlob& blob);
// "raw_ptr" alone: "ptr_mark", and "ptr_value" when the blob is there. There is no sharing
// table: two cards that share a blob write it twice and read back a blob each.
Serialization::Serializer& SaveBlobPointer(Serialization::Serializer& s, const Blob* blob);
Serialization::Deserializer& LoadBlobPointer(Serialization::Deserializer& d, std::unique_ptr<Blob>& blob);

// "list" holding one "item" per card. The reader empties `cards` first.
Serialization::Serializer& SaveCardList(Serialization::Serializer& s, const CardList& cards);
Serialization::Deserializer& LoadCardList(Serialization::Deserializer& d, CardList& cards);

// The payload of a card: the XML packet (with the declaration) of one field "name" that
// holds the record as `writer` (Serializer&, const T&) writes it. Throws Common::Error.
template <class T, class Writer>
SharedBlob EncodePayload(Writer writer, const T& record)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    s->BeginField("name");
    writer(*s, record);
    s->EndField("name");
    return SharedBlob(new Blob(s->GetOutput()));
}

// Reads the record from a payload with `reader` (Deserializer&, T&). A null or empty blob
// is an empty packet, so the field "name" fails; errors of the packet and of the reader pass
// to the caller.
template <class T, class Reader>
void DecodePayload(Reader reader, const SharedBlob& blob, T& record)
{
    const uint8_t* data = blob && !blob->empty() ? blob->data() : nullptr;
    const size_t size = data ? blob->size() : 0;
    if (size > UINT32_MAX)
        Serialization::ThrowArchiveError(0x00b2010100000001ull, Serialization::ErrorCode::kInvalidPacket, "name");
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), 0);
    d->BeginField("name");
    reader(*d, record);
    d->EndField("name");
}

}  // namespace DataSynchronization
