#include "datasync/card.h"

#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"

#include <stdexcept>

namespace DataSynchronization {

namespace {

const Serialization::EnumName kStatementTypeNames[] = {
    {PERFORM_CREATE, "PERFORM_CREATE"},
    {PERFORM_ASSIGN, "PERFORM_ASSIGN"},
    {PERFORM_RETRIEVE, "PERFORM_RETRIEVE"},
    {PERFORM_DELETE, "PERFORM_DELETE"},
};

// A card's fields tolerate a failure only where no version is in force.
constexpr uint64_t kCardFieldsSince = 1;
// Each item of a card list is written under this version.
constexpr uint64_t kCardItemVersion = 1;

bool SameBlob(const SharedBlob& a, const SharedBlob& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

}  // namespace

const char* CardTypeText(uint32_t type)
{
    switch (type) {
    case CardType::kTask: return "TASK";
    case CardType::kDeployedTask: return "DTASK";
    case CardType::kLog: return "LOG";
    case CardType::kPolicy: return "POL";
    case CardType::kLocation: return "LOC";
    case CardType::kBackupPlan: return "BPLAN";
    case CardType::kInstance: return "INST";
    case CardType::kConfirmation: return "CONFM";
    case CardType::kMachine: return "MINFO";
    default: return nullptr;
    }
}

bool operator==(const Card& a, const Card& b)
{
    return a.Verb == b.Verb && a.ObjectID == b.ObjectID && a.ObjectType == b.ObjectType &&
           SameBlob(a.Object, b.Object) && SameBlob(a.Credentials, b.Credentials);
}

Serialization::Serializer& SaveStatementType(Serialization::Serializer& s, StatementType verb)
{
    Serialization::SaveEnum(s, "StatementType", verb, kStatementTypeNames);
    return s;
}

Serialization::Deserializer& LoadStatementType(Serialization::Deserializer& d, StatementType& verb)
{
    Serialization::LoadEnum(d, "StatementType", verb, kStatementTypeNames);
    return d;
}

Serialization::Serializer& SaveBlobPointer(Serialization::Serializer& s, const Blob* blob)
{
    Serialization::SerializeRawPtr(s, blob);
    return s;
}

Serialization::Deserializer& LoadBlobPointer(Serialization::Deserializer& d, std::unique_ptr<Blob>& blob)
{
    blob = Serialization::DeserializeRawPtr<Blob>(d);
    return d;
}

Serialization::Serializer& SaveSharedBlob(Serialization::Serializer& s, const SharedBlob& blob)
{
    Serialization::SerializerFieldScope field(s, "shared_ptr");
    SaveBlobPointer(s, blob.get());
    field.Close();
    return s;
}

Serialization::Deserializer& LoadSharedBlob(Serialization::Deserializer& d, SharedBlob& blob)
{
    std::unique_ptr<Blob> read;
    Serialization::DeserializerFieldScope field(d, "shared_ptr");
    LoadBlobPointer(d, read);
    field.Close();
    SharedBlob(read.release()).swap(blob);
    return d;
}

Serialization::Serializer& SaveCard(Serialization::Serializer& s, const Card& card)
{
    Serialization::SerializerFieldScope verb(s, "Verb");
    SaveStatementType(s, card.Verb);
    verb.Close();
    s.Write("ObjectID", card.ObjectID);
    s.Write("ObjectType", card.ObjectType);
    Serialization::SerializerFieldScope object(s, "Object");
    SaveSharedBlob(s, card.Object);
    object.Close();
    Serialization::SerializerFieldScope credentials(s, "Credentials");
    SaveSharedBlob(s, card.Credentials);
    credentials.Close();
    return s;
}

Serialization::Deserializer& LoadCard(Serialization::Deserializer& d, Card& card)
{
    Serialization::TolerantRead(d, kCardFieldsSince, [&] {
        Serialization::DeserializerFieldScope field(d, "Verb");
        LoadStatementType(d, card.Verb);
        field.Close();
    });
    Serialization::TolerantRead(d, kCardFieldsSince, [&] { d.Read("ObjectID", card.ObjectID); });
    Serialization::TolerantRead(d, kCardFieldsSince, [&] { d.Read("ObjectType", card.ObjectType); });
    Serialization::TolerantRead(d, kCardFieldsSince, [&] {
        Serialization::DeserializerFieldScope field(d, "Object");
        LoadSharedBlob(d, card.Object);
        field.Close();
    });
    Serialization::TolerantRead(d, kCardFieldsSince, [&] {
        Serialization::DeserializerFieldScope field(d, "Credentials");
        LoadSharedBlob(d, card.Credentials);
        field.Close();
    });
    return d;
}

Serialization::Serializer& SaveCardList(Serialization::Serializer& s, const CardList& cards)
{
    Serialization::SerializerFieldScope list(s, "list");
    for (const Card& card : cards) {
        Serialization::SerializerRecordScope item(s, "item", kCardItemVersion);
        SaveCard(s, card);
        item.Close();
    }
    list.Close();
    return s;
}

Serialization::Deserializer& LoadCardList(Serialization::Deserializer& d, CardList& cards)
{
    Serialization::DeserializerFieldScope list(d, "list");
    cards.clear();
    while (Serialization::Detail::NextIsItem(d)) {
        if (cards.size() >= cards.max_size())
            throw std::length_error("list<T> too long");
        cards.emplace_back();
        Serialization::DeserializerFieldScope item(d, "item");
        LoadCard(d, cards.back());
        item.Close();
    }
    list.Close();
    return d;
}

}  // namespace DataSynchronization
