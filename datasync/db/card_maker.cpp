#include "datasync/db/card_maker.h"

namespace DataSynchronization {
namespace DB {

CardMaker::CardMaker(SyncStoragePtr storage, uint32_t cardType) : m_storage(std::move(storage)), m_cardType(cardType)
{
}

CardPtr CardMaker::MakeCard(const Common::GUID& id, StatementType verb) const
{
    CardPtr card(new Card);
    card->ObjectType = m_cardType;
    card->ObjectID = id;
    card->Verb = verb;
    card->Object.reset(new Blob);
    return card;
}

ObjectRecord CardMaker::RecordOf(const ObjectValue& value)
{
    ObjectRecord record;
    record.HasProtectedPart = value.Credentials.HasValue();
    record.Data = value.Data;
    return record;
}

CardPtr CardMaker::ChangeCard(const Common::GUID& id, StatementType verb, const ObjectValue& value) const
{
    CardPtr card = MakeCard(id, verb);
    card->Object = value.Data;
    if (value.Credentials.HasValue())
        card->Credentials = value.Credentials.Value();
    return card;
}

CardPtr CardMaker::CreateCard(const Common::GUID& id, const ObjectValue& value)
{
    m_storage->Objects->Insert(id, RecordOf(value));
    return ChangeCard(id, PERFORM_CREATE, value);
}

CardPtr CardMaker::AssignCard(const Common::GUID& id, const ObjectValue& value)
{
    m_storage->Objects->Get(id);
    m_storage->Objects->Update(id, RecordOf(value));
    return ChangeCard(id, PERFORM_ASSIGN, value);
}

CardPtr CardMaker::DeleteCard(const Common::GUID& id)
{
    m_storage->Objects->Get(id);
    m_storage->Objects->Remove(id);
    return MakeCard(id, PERFORM_DELETE);
}

CardPtr CardMaker::RetrieveCard(const Common::GUID& id)
{
    ObjectRecord record = m_storage->Objects->Get(id);
    // A retrieved object goes out as a creation: the master takes it as new or replaces
    // its copy.
    CardPtr card = MakeCard(id, PERFORM_CREATE);
    card->Object = record.Data;
    return card;
}

}  // namespace DB
}  // namespace DataSynchronization
