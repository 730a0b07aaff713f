#pragma once
// The XML record-set store: record sets of typed fields, one XML document per record, one
// folder per storage in the data source's folder of the state directory (docs/formats.md,
// "Record store").
//
// A record set is opened with the text "Root;Storage", optionally followed by "[ID,ID,...]":
// the records of that storage whose root element is Root, all of them or those listed
// (listed IDs without a record are passed over). Every record is keyed by its "ID"; the
// store keeps one document per ID, so a record added under a stored ID takes the place of
// the stored one. Changes reach the store only through Update, record by record: each write
// replaces the record's file in one step, so a crash leaves the old record or the new.
#include "common/error.h"
#include "common/guid.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZULDB {

// The store's tag for DB::Session and DB::ModuleBase.
struct XML {};

namespace ErrorCode {
enum : uint32_t {
    kReadOnly = 0x9d0001,           // "Can't update read only recordset"
    kKeyViolation = 0x9d0002,       // "Key violation": two records of the set with one ID
    kBadOpeningString = 0x9d0003,
    kNoField = 0x9d0004,            // the record has no such field
    kNoCurrentRecord = 0x9d0005,    // at the end, or on a deleted record
    kNoKey = 0x9d0006,              // the record has no usable "ID"
    kBadValue = 0x9d0007,           // a stored value that is no value of the asked type
    kBadMode = 0x9d0008,
    kBadName = 0x9d0009,            // a field, root or data source name that cannot be used
};
}

enum OpenMode : uint32_t {
    kModeReadWrite = 0,
    kModeReadOnly = 2,
    kModeAppend = 4,  // no stored record is loaded; new ones are added
};

enum StateBits : uint32_t {
    kStateEnd = 1,        // past the last record
    kStateBeginning = 2,  // before the first: the set holds no record
};

class Recordset {
public:
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // The state bits of the mask that are set.
    uint32_t GetState(uint32_t mask) const;
    bool IsEnd() const { return GetState(kStateEnd) != 0; }
    size_t GetRecordCount() const;
    uint32_t GetMode() const { return m_mode; }

    // Moves to the next record; at the end it fails with kNoCurrentRecord.
    void MoveNext();
    // Appends a new, empty record and makes it the current one.
    void AddNew();
    // Marks the current record for deletion; Update carries it out.
    void Delete();
    // Writes the current record's changes to the store, or carries out its deletion. A
    // read-only set refuses with "Can't update read only recordset"; a record whose ID
    // another record of the set holds, with "Key violation".
    void Update();

    // Typed fields of the current record, by name. A field that the record lacks is an
    // error (kNoField); "ID" is the record's key.
    Common::GUID GetGuid(const std::string& name) const;
    std::u16string GetString(const std::string& name) const;
    uint32_t GetULong(const std::string& name) const;
    int64_t GetInt64(const std::string& name) const;
    std::vector<uint8_t> GetBlob(const std::string& name) const;
    void SetGuid(const std::string& name, const Common::GUID& value);
    void SetString(const std::string& name, const std::u16string& value);
    void SetULong(const std::string& name, uint32_t value);
    void SetInt64(const std::string& name, int64_t value);
    void SetBlob(const std::string& name, const std::vector<uint8_t>& value);
    // True when the field is missing or holds an empty text or blob.
    bool IsFieldEmpty(const std::string& name) const;

    // The same as overloads.
    void GetField(const std::string& name, Common::GUID& value) const { value = GetGuid(name); }
    void GetField(const std::string& name, std::u16string& value) const { value = GetString(name); }
    void GetField(const std::string& name, uint32_t& value) const { value = GetULong(name); }
    void GetField(const std::string& name, int64_t& value) const { value = GetInt64(name); }
    void GetField(const std::string& name, std::vector<uint8_t>& value) const { value = GetBlob(name); }
    void SetField(const std::string& name, const Common::GUID& value) { SetGuid(name, value); }
    void SetField(const std::string& name, const std::u16string& value) { SetString(name, value); }
    void SetField(const std::string& name, uint32_t value) { SetULong(name, value); }
    void SetField(const std::string& name, int64_t value) { SetInt64(name, value); }
    void SetField(const std::string& name, const std::vector<uint8_t>& value) { SetBlob(name, value); }

private:
    friend class Connection;
    struct Record;
    Recordset(std::string folder, std::string root, uint32_t mode);
    void Load(const std::vector<std::u16string>* ids);
    bool LoadRecord(const std::string& fileName, const std::u16string& id);
    Record& Current();
    const Record& Current() const;
    void SetValue(const std::string& name, const char* type, const std::u16string& text, bool base64);
    std::u16string GetValue(const std::string& name, const char* type) const;

    mutable std::recursive_mutex m_lock;
    std::string m_folder;
    std::string m_root;
    uint32_t m_mode;
    std::vector<std::unique_ptr<Record>> m_records;
    size_t m_position = 0;
};

class Connection {
public:
    // A connection to the data source of that name.
    explicit Connection(const std::u16string& dataSource);
    ~Connection();

    // Opens a record set: 0 when it is open, else the code of the failure, whose error
    // LastError holds.
    uint32_t OpenRecordset(const std::u16string& opening, boost::shared_ptr<Recordset>& out, uint32_t mode);
    const Common::Error& LastError() const { return m_error; }

    // The XML store keeps no transactions: these do nothing.
    void Begin() {}
    void Commit() {}
    void Rollback() {}

    // The folder of the data source.
    const std::string& Folder() const { return m_folder; }

private:
    std::u16string m_source;
    std::string m_folder;
    Common::Error m_error;
};

}  // namespace ZULDB
