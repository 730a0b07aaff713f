#pragma once
// DataSynchronization::DB::ObjectStorage: opaque object records kept by GUID, the local copy
// of the objects that a component exchanges with the management server as cards.
// FileObjectStorage keeps each record as one file of a named DB::FileDataStorage (folder
// STATE/storage/NAME), under the GUID's text form, as the XML packet of one field "Record"
// (docs/formats.md, "Object storages"). SyncStorage bundles a component's object storage
// with one more member that its user fills; GetSyncStorage hands out one per storage kind
// for the whole process.
//
// The storage neither enciphers nor inspects a record's Data: HasProtectedPart only says that
// the object has secret parts kept elsewhere (ZUL::ObjectCredentials).
//
// A storage has no lock of its own: its users serialise their calls. Failures are thrown as
// Common::Error: those of the files (a GUID that is not stored gives 0x40011 from Get) and of
// the packet reader (a record file that does not parse names its key in "key").
#include "datasync/card.h"
#include "serialization/db/data_storage.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace DataSynchronization {
namespace DB {

// The storage kinds. Only the task manager keeps a synchronisation storage.
enum : uint32_t {
    kTasksStorageKind = 2,
};

struct ObjectRecord {
    bool HasProtectedPart = false;
    SharedBlob Data;
};

typedef std::list<ObjectRecord> ObjectRecordList;
typedef std::list<Common::GUID> GuidList;

// The field "Record" holding "HasProtectedPart" (0 or 1) and "Data" (the "shared_ptr" form
// of a blob), inside the field that is open. The reader needs both fields.
Serialization::Serializer& SaveObjectRecord(Serialization::Serializer& s, const ObjectRecord& record);
Serialization::Deserializer& LoadObjectRecord(Serialization::Deserializer& d, ObjectRecord& record);
// The stored bytes of a record (an XML packet with the declaration), and the record of them.
std::vector<uint8_t> ObjectRecordPacket(const ObjectRecord& record);
ObjectRecord ObjectRecordOfPacket(const std::vector<uint8_t>& packet);

class ObjectStorage {
public:
    virtual ~ObjectStorage();
    // Appends the GUID of every stored record.
    virtual void GetIds(GuidList& ids) = 0;
    // Appends every stored record, in the order of GetIds.
    virtual void GetAll(ObjectRecordList& records) = 0;
    virtual ObjectRecord Get(const Common::GUID& id) = 0;
    // Both write the record under the GUID, replacing what was there.
    virtual void Insert(const Common::GUID& id, const ObjectRecord& record) = 0;
    virtual void Update(const Common::GUID& id, const ObjectRecord& record) = 0;
    // A GUID that is not stored is fine.
    virtual void Remove(const Common::GUID& id) = 0;
};

// The byte objects of one record store keyed by GUID (the key is the GUID's text form).
class RecordsStorage {
public:
    explicit RecordsStorage(std::unique_ptr<::DB::DataStorage> storage);
    ~RecordsStorage();

    // Every stored key that is a GUID's text; other keys are passed over with a level-3 log
    // line (0x4000d, the key in "key") and their files left alone.
    GuidList Ids();
    std::vector<uint8_t> Read(const Common::GUID& id);
    void Write(const Common::GUID& id, const std::vector<uint8_t>& data);
    void Remove(const Common::GUID& id);

private:
    std::unique_ptr<::DB::DataStorage> m_storage;
};

class FileObjectStorage : public ObjectStorage {
public:
    // Opens (and makes) the named record store STATE/storage/NAME.
    FileObjectStorage(uint32_t kind, const std::u16string& storageName);
    // Over a store that the caller opened.
    FileObjectStorage(uint32_t kind, boost::shared_ptr<RecordsStorage> records);
    ~FileObjectStorage() override;

    uint32_t GetKind() const { return m_kind; }

    void GetIds(GuidList& ids) override;
    void GetAll(ObjectRecordList& records) override;
    ObjectRecord Get(const Common::GUID& id) override;
    void Insert(const Common::GUID& id, const ObjectRecord& record) override;
    void Update(const Common::GUID& id, const ObjectRecord& record) override;
    void Remove(const Common::GUID& id) override;

    // The stored bytes of the object, as they lie in its file, for a reader of records that
    // another writer stored under the same name.
    std::vector<uint8_t> ReadPacket(const Common::GUID& id) { return m_records->Read(id); }

private:
    uint32_t m_kind;
    boost::shared_ptr<RecordsStorage> m_records;
};

struct SyncStorage {
    boost::shared_ptr<ObjectStorage> Objects;
    // Null when the storage is made; what it holds is its user's.
    boost::shared_ptr<void> Attachment;
};

typedef boost::shared_ptr<SyncStorage> SyncStoragePtr;

// A new storage of the kind: kind 2 is the task manager's, the record store "TasksStorage".
// Any other kind throws 0xB2000F with the kind in "kind".
SyncStoragePtr CreateSyncStorage(uint32_t kind);
// The process's storage of the kind, made on first use (CreateSyncStorage) and kept for the
// life of the process; the same object on every call. Safe to call from any thread.
SyncStoragePtr GetSyncStorage(uint32_t kind);

}  // namespace DB
}  // namespace DataSynchronization
