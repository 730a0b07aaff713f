#include "machine/instance_db_module.h"

#include "common/trace.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

namespace InstanceManagement {

namespace {

const uint64_t kSiteNoSyncSite = 0x0091012100000001ull;
const uint64_t kSiteEmptyId = 0x0091012100000002ull;
const uint64_t kSiteUnexpectedType = 0x0091012100000003ull;
const uint64_t kSiteUnsupportedVerb = 0x0091012100000004ull;
const uint64_t kSiteParametersTooLarge = 0x0091012100000005ull;

const char kParametersField[] = "Parameters";

using DataSynchronization::Card;
using DataSynchronization::StatementType;

}  // namespace

std::vector<uint8_t> PackParameters(const InstanceParameters& parameters)
{
    std::unique_ptr<Serialization::Serializer> s =
        Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope field(*s, kParametersField);
    SerializeParameters(*s, parameters);
    field.Close();
    return s->GetOutput();
}

InstanceParameters UnpackParameters(const std::vector<uint8_t>& bytes)
{
    InstanceParameters parameters;
    if (bytes.empty())
        return parameters;
    if (bytes.size() > UINT32_MAX)
        Serialization::ThrowArchiveError(kSiteParametersTooLarge, Serialization::ErrorCode::kInvalidPacket,
                                         kParametersField);
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    Serialization::DeserializerFieldScope field(*d, kParametersField);
    DeserializeParameters(*d, parameters);
    field.Close();
    return parameters;
}

// ---- card handler -------------------------------------------------------------------------

namespace MDB {

InstanceCardHandler::~InstanceCardHandler()
{
    if (!m_site)
        return;
    Common::Error e = m_site->UnpublishCardHandler(kCardType, this);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, e);
}

Common::Error InstanceCardHandler::HandleCard(const Card& card)
{
    return HandleIncomingCard(card, m_current, &UnpackCardInstance, kSiteUnexpectedType, kSiteUnsupportedVerb);
}

void InstanceCardHandler::EnumerateCards(DataSynchronization::CardPublisher& publisher)
{
    for (const Instance& instance : Managed::DBModule::ToInstanceList(m_module.GetAll()))
        publisher.Publish(Managed::DBModule::MakeCard(DataSynchronization::PERFORM_CREATE, instance));
}

DataSynchronization::SharedBlob InstanceCardHandler::PackCardInstance(const Instance& instance)
{
    return DataSynchronization::EncodePayload(&SaveInstance, instance);
}

Instance InstanceCardHandler::UnpackCardInstance(const DataSynchronization::SharedBlob& object)
{
    Instance instance;
    DataSynchronization::DecodePayload(&LoadInstance, object, instance);
    return instance;
}

}  // namespace MDB

// ---- database -----------------------------------------------------------------------------

namespace Managed {

DBModule::DBModule(const std::u16string& storage, ComponentManagement::ComponentManager* manager)
    : m_storage(storage)
{
    m_site = ComponentManagement::FindComponentInterface<DataSynchronization::SyncSite>(
        manager, DataSynchronization::kSyncSiteComponent);
    if (!m_site)
        throw Common::Error::FromCatalogue(kSiteNoSyncSite, ErrorCode::kNoSyncSite, ErrorCode::kTextNoSyncSite);
    m_cardHandler.reset(new MDB::InstanceCardHandler(*this));
    Common::Error e = m_site->PublishCardHandler(MDB::InstanceCardHandler::kCardType, m_cardHandler.get(),
                                                 kInstanceManagerId);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, e);
    else
        m_cardHandler->SetSyncSite(m_site);
}

DBModule::~DBModule() = default;

std::u16string DBModule::Query(const InstanceIdList& ids) const
{
    return DB::OpeningText(u"Instance", m_storage, ids);
}

void DBModule::WriteRecord(ZULDB::Recordset& rs, const OwnedInstance& instance)
{
    rs.SetGuid("ID", instance.ID);
    rs.SetULong("Type", instance.Type);
    rs.SetGuid("HostID", instance.HostID);
    rs.SetString("FullPath", instance.FullPath);
    rs.SetInt64("LastBackup", instance.LastBackup);
    rs.SetULong("BackupStatus", instance.BackupStatus);
    rs.SetULong("NextBackupStartTrigger", instance.NextBackupTime.Trigger);
    if (instance.NextBackupTime.Trigger == TaskManagement::NextStartTrigger::kAtTime &&
        !instance.NextBackupTime.Time.IsNull())
        rs.SetInt64("NextBackupStartTime", instance.NextBackupTime.Time.Value());
    rs.SetGuid("ProviderID", instance.ProviderID);
    rs.SetBlob("InstanceParameters", PackParameters(instance.Parameters));
}

OwnedInstance DBModule::ReadRecord(const ZULDB::Recordset& rs)
{
    OwnedInstance instance;
    instance.ID = rs.GetGuid("ID");
    instance.Type = rs.GetULong("Type");
    instance.HostID = rs.GetGuid("HostID");
    instance.FullPath = rs.GetString("FullPath");
    instance.LastBackup = rs.GetInt64("LastBackup");
    instance.BackupStatus = rs.GetULong("BackupStatus");
    instance.NextBackupTime.Trigger = rs.GetULong("NextBackupStartTrigger");
    if (instance.NextBackupTime.Trigger == TaskManagement::NextStartTrigger::kAtTime &&
        !rs.IsFieldEmpty("NextBackupStartTime"))
        instance.NextBackupTime.Time.Set(rs.GetInt64("NextBackupStartTime"));
    instance.ProviderID = rs.GetGuid("ProviderID");
    instance.Parameters = UnpackParameters(rs.GetBlob("InstanceParameters"));
    return instance;
}

Card DBModule::MakeCard(StatementType verb, const Instance& instance)
{
    DataSynchronization::SharedBlob object;
    if (verb != DataSynchronization::PERFORM_DELETE)
        object = MDB::InstanceCardHandler::PackCardInstance(instance);
    return Card(verb, instance.ID, MDB::InstanceCardHandler::kCardType, object);
}

void DBModule::Submit(const Card& card)
{
    Common::Error e = m_site->PublishCard(card);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kInformation, e);
}

void DBModule::Add(const OwnedInstance& instance)
{
    if (instance.ID == Common::GUID())
        throw Common::Error(kSiteEmptyId, ErrorCode::kFailure, "Instance ID is empty.");
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(Query(), ZULDB::kModeReadWrite);
    rs->AddNew();
    WriteRecord(*rs, instance);
    rs->Update();
    Submit(MakeCard(DataSynchronization::PERFORM_CREATE, instance));
}

bool DBModule::Update(const Instance& instance)
{
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(Query({instance.ID}), ZULDB::kModeReadWrite);
    if (rs->IsEnd())
        return false;
    const Common::GUID provider = rs->GetGuid("ProviderID");
    WriteRecord(*rs, OwnedInstance(instance, provider));
    rs->Update();
    Submit(MakeCard(DataSynchronization::PERFORM_ASSIGN, instance));
    return true;
}

bool DBModule::Remove(const Common::GUID& id)
{
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(Query({id}), ZULDB::kModeReadWrite);
    if (rs->GetState(ZULDB::kStateEnd | ZULDB::kStateBeginning) != 0)
        return false;
    rs->Delete();
    rs->Update();
    Instance removed;
    removed.ID = id;
    Submit(MakeCard(DataSynchronization::PERFORM_DELETE, removed));
    return true;
}

bool DBModule::SetLastBackup(const Common::GUID& id, int64_t time)
{
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(Query({id}), ZULDB::kModeReadWrite);
    if (rs->IsEnd())
        return false;
    rs->SetInt64("LastBackup", time);
    rs->Update();
    const OwnedInstance stored = ReadRecord(*rs);
    Submit(MakeCard(DataSynchronization::PERFORM_ASSIGN, stored));
    return true;
}

InstanceIdList DBModule::GetIDs()
{
    InstanceIdList ids;
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(Query(), ZULDB::kModeReadOnly);
    for (; !rs->IsEnd(); rs->MoveNext())
        ids.push_back(rs->GetGuid("ID"));
    return ids;
}

OwnedInstanceList DBModule::Load(const InstanceIdList& ids)
{
    OwnedInstanceList instances;
    if (ids.empty())
        return instances;
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(Query(ids), ZULDB::kModeReadOnly);
    for (; !rs->IsEnd(); rs->MoveNext())
        instances.push_back(ReadRecord(*rs));
    return instances;
}

OwnedInstanceList DBModule::GetAll() { return Load(GetIDs()); }

OwnedInstanceList DBModule::GetByProvider(const Common::GUID& provider)
{
    OwnedInstanceList mine;
    for (OwnedInstance& instance : GetAll())
        if (instance.ProviderID == provider)
            mine.push_back(std::move(instance));
    return mine;
}

InstanceList DBModule::ToInstanceList(const OwnedInstanceList& instances)
{
    return InstanceList(instances.begin(), instances.end());
}

}  // namespace Managed
}  // namespace InstanceManagement
