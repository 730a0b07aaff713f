#pragma once
// The registry: keys and typed values in one SQLite database, STATE/registry.db.
//
// Keys form a tree below two root keys, "HKEY_LOCAL_MACHINE" and "HKEY_USERS"; the current
// user's hive is HKEY_USERS\S-1-22-1-<effective uid of the process>. Key and value names
// are compared without regard to case and kept as they were first written. Values keep
// their type and their bytes exactly as given (strings as UTF-16LE with their terminating
// zeros), so every reader sees what the writer stored. Enumeration lists subkeys and
// values in the order they were created; rewriting a value keeps its place.
//
// Every write is one transaction. Several threads and processes may use one store at once:
// the database runs in WAL mode and a writer waits for another's transaction to end.
// Opening and reading write nothing, so an existing store stays readable when its file
// system is full or mounted read-only; writes then fail whole, and succeed again once the
// file system takes writes.
//
// The functions answer Win32 error numbers: ERROR_FILE_NOT_FOUND (2) for a missing key or
// value, ERROR_NO_MORE_ITEMS (259) past the end of an enumeration, ERROR_KEY_DELETED (1018)
// on a handle whose key was deleted, ERROR_ACCESS_DENIED (5) for a write through a
// read-only handle, ERROR_BAD_PATHNAME (161) for a malformed path, ERROR_DISK_FULL (112)
// for a write on a full file system and ERROR_WRITE_PROTECT (19) for one on a read-only
// file system (also when a store that is not there cannot be made).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Registry {

// The predefined keys, with the values of their Windows handles.
enum Root : uint32_t {
    kClassesRoot = 0x80000000u,  // not kept here: ERROR_INVALID_HANDLE
    kCurrentUser = 0x80000001u,
    kLocalMachine = 0x80000002u,
    kUsers = 0x80000003u,
};

enum ValueType : uint32_t {
    kNone = 0,
    kSz = 1,
    kExpandSz = 2,
    kBinary = 3,
    kDword = 4,
    kDwordBigEndian = 5,
    kLink = 6,
    kMultiSz = 7,
    kQword = 11,
};

enum : uint32_t {
    kErrorBadPathname = 161,
    kErrorBusy = 170,
    kErrorBadDb = 1009,
    kErrorCantOpen = 1011,
    kErrorCantRead = 1012,
    kErrorCantWrite = 1013,
    kErrorKeyDeleted = 1018,
};

// Longest key name (one path element) and value name, in UTF-16 code units.
const size_t kMaxKeyNameLength = 255;
const size_t kMaxValueNameLength = 16383;

class Database;

// An open key, like a key handle. Copies refer to the same key. A default-constructed
// key is closed.
class Key {
public:
    Key();
    ~Key();
    Key(const Key&);
    Key& operator=(const Key&);

    bool IsOpen() const { return static_cast<bool>(m_db); }
    bool IsWritable() const { return m_writable; }
    // The key's full path from its root key, for messages ("HKEY_LOCAL_MACHINE\Software").
    const std::u16string& Path() const { return m_path; }
    // The database file.
    std::string File() const;
    void Close();

private:
    friend struct Access;
    std::shared_ptr<Database> m_db;
    int64_t m_id = 0;
    bool m_writable = false;
    std::u16string m_path;
};

// The registry database of the current state directory (StatePath("registry.db")).
std::string DefaultFile();

// Opens a predefined key in the database of the current state directory, or in `file`.
uint32_t OpenRoot(uint32_t root, bool writable, Key& out);
uint32_t OpenRoot(const std::string& file, uint32_t root, bool writable, Key& out);

// Opens an existing key below `base` ("A\B\C"; an empty path opens the base again).
uint32_t OpenKey(const Key& base, const std::u16string& path, bool writable, Key& out);
// Opens the key below `base`, creating it and any missing keys on the way. The new key is
// writable. `created` tells whether the last element was made.
uint32_t CreateKey(const Key& base, const std::u16string& path, Key& out, bool* created = nullptr);
// Deletes a key that has no subkeys, with its values. ERROR_ACCESS_DENIED when it has
// subkeys or is a root key.
uint32_t DeleteKey(const Key& base, const std::u16string& path);
// Deletes the key at `path` with everything below it. An empty path deletes the subkeys
// and values of `base` itself and keeps the key.
uint32_t DeleteTree(const Key& base, const std::u16string& path);

// The name of the subkey at `index` (creation order).
uint32_t EnumKey(const Key& key, uint32_t index, std::u16string& name);
// The value at `index` (creation order); type and data only when asked for.
uint32_t EnumValue(const Key& key, uint32_t index, std::u16string& name, uint32_t* type = nullptr,
                   std::vector<uint8_t>* data = nullptr);

// A value by name; the empty name is the key's default value.
uint32_t QueryValue(const Key& key, const std::u16string& name, uint32_t* type, std::vector<uint8_t>* data);
uint32_t SetValue(const Key& key, const std::u16string& name, uint32_t type, const uint8_t* data, size_t size);
// One value of a SetValues call.
struct ValueWrite {
    std::u16string name;
    uint32_t type = kNone;
    std::vector<uint8_t> data;
};
// Writes several values of one key in one transaction: either all of them are stored or,
// on any failure, none.
uint32_t SetValues(const Key& key, const std::vector<ValueWrite>& values);
// Tests only: `fault` is called before each value of a write with the value's index; an
// answer other than 0 fails the write there with that error. Empty clears it.
void SetValueWriteFaultForTesting(std::function<uint32_t(size_t)> fault);
uint32_t DeleteValue(const Key& key, const std::u16string& name);

struct KeyInfo {
    uint32_t subkeys = 0;
    uint32_t values = 0;
    uint32_t maxSubkeyNameLength = 0;
    uint32_t maxValueNameLength = 0;
    uint32_t maxValueDataSize = 0;
};
uint32_t QueryInfo(const Key& key, KeyInfo& info);

// The upper-case form under which names are compared.
std::u16string FoldName(const std::u16string& name);

}  // namespace Registry
}  // namespace Platform
