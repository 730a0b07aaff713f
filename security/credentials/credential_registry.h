#pragma once
// Where the credential store keeps its records: one binary value per record in the service
// user's registry hive (HKEY_CURRENT_USER, which is HKEY_USERS\S-1-22-1-<euid> here):
//
//   HKCU\<"registry_brand_key">\CredStorage\<target>\<type>   default value, REG_BINARY
//
// "registry_brand_key" is a value of the resource file, read on first use and kept. A target
// key goes when its last record is deleted; the store key stays. Target names are key names:
// an empty name, or one with a backslash (which would reach into other keys), is refused.
//
// Failures are thrown (security/credentials/credential_error.h): writing 0x750002, reading
// 0x750009 (missing, not REG_BINARY, unreadable) or 0x75000b (larger than any sealed record),
// deleting 0x750001 (also for a record that does not exist). The enumerators list what the
// registry holds at each step: records created or deleted meanwhile may be skipped or seen
// twice.
#include "core/storage/credentials.h"
#include "common/windows_registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Credentials {

typedef std::pair<std::u16string, uint32_t> RecordName;
typedef Enumerator<RecordName> RecordNameEnumerator;

// "<registry_brand_key>\CredStorage".
const std::u16string& StoreKeyPath();

void WriteRecordValue(const std::u16string& target, uint32_t type, const std::vector<uint8_t>& value);
std::vector<uint8_t> ReadRecordValue(const std::u16string& target, uint32_t type);
// Deletes the record key, then the target key if no record is left in it.
void DeleteRecordValue(const std::u16string& target, uint32_t type);
// Every (target, type) of the store, in the registry's order; positioned before the first.
std::unique_ptr<RecordNameEnumerator> EnumerateRecordNames();

// The subkey names of one key, by index.
class SubKeysEnumImpl : public Enumerator<std::u16string> {
public:
    SubKeysEnumImpl(const Windows::Registry::Location& location, const std::u16string& path);
    bool Next() override;
    // 0x750004 (with the path as "filter") before a successful Next.
    std::u16string Current() override;

private:
    Windows::Registry::Location m_location;
    std::u16string m_path;
    uint32_t m_index;
    std::u16string m_name;
};

// The (target, type) pairs under the store key: the targets, and within each its type keys.
// Subkeys whose names are not decimal numbers hold no record and are passed over.
class CredInfoEnumImpl : public RecordNameEnumerator {
public:
    CredInfoEnumImpl();
    bool Next() override;
    RecordName Current() override;

private:
    Windows::Registry::Location m_location;
    std::u16string m_storeKey;
    SubKeysEnumImpl m_targets;
    std::unique_ptr<SubKeysEnumImpl> m_types;
    uint32_t m_type = 0;
};

}  // namespace Credentials
