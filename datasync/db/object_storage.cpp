#include "datasync/db/object_storage.h"

#include "common/file_object.h"
#include "common/trace.h"
#include "datasync/sync_error.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <map>
#include <mutex>

namespace DataSynchronization {
namespace DB {

namespace {

const char16_t kTasksStorageName[] = u"TasksStorage";

// The canonical text of a GUID key, and whether a stored key is one: only the text that
// GuidToWString writes, so that reading the record back by its GUID finds the same file.
bool IdOfKey(const std::u16string& key, Common::GUID& id)
{
    return Common::Guid::Parse(id, key) && Common::GuidToWString(id) == key;
}

}  // namespace

Serialization::Serializer& SaveObjectRecord(Serialization::Serializer& s, const ObjectRecord& record)
{
    Serialization::SerializerFieldScope field(s, "Record");
    s.Write("HasProtectedPart", record.HasProtectedPart);
    Serialization::SerializerFieldScope data(s, "Data");
    SaveSharedBlob(s, record.Data);
    data.Close();
    field.Close();
    return s;
}

Serialization::Deserializer& LoadObjectRecord(Serialization::Deserializer& d, ObjectRecord& record)
{
    Serialization::DeserializerFieldScope field(d, "Record");
    d.Read("HasProtectedPart", record.HasProtectedPart);
    Serialization::DeserializerFieldScope data(d, "Data");
    LoadSharedBlob(d, record.Data);
    data.Close();
    field.Close();
    return d;
}

std::vector<uint8_t> ObjectRecordPacket(const ObjectRecord& record)
{
    std::unique_ptr<Serialization::Serializer> s =
        Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    SaveObjectRecord(*s, record);
    return s->GetOutput();
}

ObjectRecord ObjectRecordOfPacket(const std::vector<uint8_t>& packet)
{
    if (packet.size() > UINT32_MAX)
        Serialization::ThrowArchiveError(0x00b2014300000001ull, Serialization::ErrorCode::kInvalidPacket, "Record");
    std::unique_ptr<Serialization::Deserializer> d = Serialization::CreateXMLPacketDeserializer(
        packet.empty() ? nullptr : packet.data(), static_cast<uint32_t>(packet.size()), 0);
    ObjectRecord record;
    LoadObjectRecord(*d, record);
    return record;
}

ObjectStorage::~ObjectStorage() = default;

RecordsStorage::RecordsStorage(std::unique_ptr<::DB::DataStorage> storage) : m_storage(std::move(storage)) {}

RecordsStorage::~RecordsStorage() = default;

GuidList RecordsStorage::Ids()
{
    GuidList ids;
    for (const std::u16string& key : m_storage->Enumerate()) {
        Common::GUID id;
        if (IdOfKey(key, id)) {
            ids.push_back(id);
            continue;
        }
        Common::Error e = Common::FileError::Make(0x00b2014300000002ull, Common::FileError::kCorrupt,
                                                  "a stored object whose key is no GUID is passed over");
        e.SetParameter("key", key);
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    return ids;
}

std::vector<uint8_t> RecordsStorage::Read(const Common::GUID& id) { return m_storage->Read(Common::GuidToWString(id)); }

void RecordsStorage::Write(const Common::GUID& id, const std::vector<uint8_t>& data)
{
    m_storage->Write(Common::GuidToWString(id), data);
}

void RecordsStorage::Remove(const Common::GUID& id) { m_storage->Remove(Common::GuidToWString(id)); }

FileObjectStorage::FileObjectStorage(uint32_t kind, const std::u16string& storageName)
    : FileObjectStorage(kind, boost::shared_ptr<RecordsStorage>(new RecordsStorage(::DB::FileDataStorage::OpenNamed(storageName))))
{
}

FileObjectStorage::FileObjectStorage(uint32_t kind, boost::shared_ptr<RecordsStorage> records)
    : m_kind(kind), m_records(std::move(records))
{
}

FileObjectStorage::~FileObjectStorage() = default;

void FileObjectStorage::GetIds(GuidList& ids) { ids.splice(ids.end(), m_records->Ids()); }

void FileObjectStorage::GetAll(ObjectRecordList& records)
{
    ObjectRecordList read;
    for (const Common::GUID& id : m_records->Ids())
        read.push_back(Get(id));
    records.splice(records.end(), read);
}

ObjectRecord FileObjectStorage::Get(const Common::GUID& id)
{
    std::vector<uint8_t> packet = m_records->Read(id);
    try {
        return ObjectRecordOfPacket(packet);
    } catch (Common::Error& e) {
        e.SetParameter("key", Common::GuidToWString(id));
        throw;
    }
}

void FileObjectStorage::Insert(const Common::GUID& id, const ObjectRecord& record)
{
    m_records->Write(id, ObjectRecordPacket(record));
}

void FileObjectStorage::Update(const Common::GUID& id, const ObjectRecord& record)
{
    m_records->Write(id, ObjectRecordPacket(record));
}

void FileObjectStorage::Remove(const Common::GUID& id) { m_records->Remove(id); }

SyncStoragePtr CreateSyncStorage(uint32_t kind)
{
    if (kind != kTasksStorageKind) {
        Common::Error e(0x00b2014300000003ull, ErrorCode::kUnknownStorageKind,
                        "the agent keeps no synchronisation storage of this kind");
        e.SetParameter("kind", static_cast<int64_t>(kind));
        throw e;
    }
    SyncStoragePtr storage(new SyncStorage);
    storage->Objects.reset(new FileObjectStorage(kind, kTasksStorageName));
    return storage;
}

SyncStoragePtr GetSyncStorage(uint32_t kind)
{
    static std::mutex lock;
    static std::map<uint32_t, SyncStoragePtr> cache;
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(kind);
    if (it != cache.end())
        return it->second;
    SyncStoragePtr storage = CreateSyncStorage(kind);
    cache.emplace(kind, storage);
    return storage;
}

}  // namespace DB
}  // namespace DataSynchronization
