#pragma once
// Registry keys and values as objects (Common::RegKey, Common::RegValue) and the typed
// value functions built on them (Common::ReadRegString and its kin), over the registry
// store of the platform layer (platform/registry_store.h).
//
// Registry views: every function takes a view code (0 and 2 the 64-bit view, 1 no view,
// 3 the 32-bit view); the views share one tree here, so all of them reach the same keys.
//
// Failures are errors with the parameters "path" (the key path) and "name" (the value
// name): 0xBE0081 for a missing key (catalogue text 2103), 0xBE0082 for a missing value
// (2104), 0xBE0083 for a value of another type than asked (2105), 0xBE0080 for any other
// failure, with the Win32 error attached and the store's database as the parameter "file"
// (ERROR_DISK_FULL when its file system is full, ERROR_WRITE_PROTECT when it is read-only).
#include "common/error.h"

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// The predefined keys.
enum : uint32_t {
    HKEY_CLASSES_ROOT = 0x80000000u,
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
    HKEY_USERS = 0x80000003u,
};

// Value types.
enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

namespace ErrorCode {
enum : uint32_t {
    kRegistryFailure = 0xBE0080,
    kRegistryKeyNotFound = 0xBE0081,
    kRegistryValueNotFound = 0xBE0082,
    kRegistryTypeMismatch = 0xBE0083,
};
}

// The registry value variant: a string (REG_SZ, REG_EXPAND_SZ), a list of strings
// (REG_MULTI_SZ), a 32-bit number (REG_DWORD), a 64-bit number (REG_QWORD) or bytes (any
// other type, and numbers whose size is not theirs). Writing a string makes REG_SZ.
typedef boost::variant<std::u16string, std::vector<std::u16string>, uint32_t, uint64_t, std::vector<uint8_t>>
    RegVariant;

// The byte forms of values, as the Windows registry holds them.
std::vector<uint8_t> EncodeRegString(const std::u16string& text);               // UTF-16LE and a zero
std::vector<uint8_t> EncodeRegMultiString(const std::vector<std::u16string>& list);  // each with a zero, then a zero
// The text up to its first zero unit (or the end); a trailing odd byte is ignored.
std::u16string DecodeRegString(const std::vector<uint8_t>& data);
// The strings up to the first empty one (or the end).
std::vector<std::u16string> DecodeRegMultiString(const std::vector<uint8_t>& data);
// A value's bytes in the variant's alternative for its type.
RegVariant DecodeRegValue(uint32_t type, const std::vector<uint8_t>& data);
void EncodeRegValue(const RegVariant& value, uint32_t& type, std::vector<uint8_t>& data);

// A registry error with its "path" and "name" parameters.
Error MakeRegistryError(uint64_t site, uint32_t code, const std::u16string& path, const std::u16string& name,
                        uint32_t win32 = 0);

class RegValue {
public:
    virtual ~RegValue() = default;
    // 0xBE0082 when the value does not exist (any more).
    virtual Error Read(RegVariant& out) = 0;
    virtual Error Write(const RegVariant& value) = 0;
    virtual const std::u16string& Name() const = 0;
};
typedef boost::shared_ptr<RegValue> RegValuePtr;

class RegKey;
typedef boost::shared_ptr<RegKey> RegKeyPtr;

class RegKey {
public:
    virtual ~RegKey() = default;
    // Opens an existing subkey with this key's access; 0xBE0081 when it does not exist.
    virtual Error OpenSubkey(const std::u16string& path, RegKeyPtr& out) = 0;
    // Opens the subkey, creating what is missing; needs a writable key.
    virtual Error CreateSubkey(const std::u16string& path, RegKeyPtr& out) = 0;
    // A value object for an existing value; 0xBE0082 when there is none.
    virtual Error OpenValue(const std::u16string& name, RegValuePtr& out) = 0;
    // A value object whose Write creates the value.
    virtual Error CreateValue(const std::u16string& name, RegValuePtr& out) = 0;
    // 0xBE0082 when there is no such value.
    virtual Error DeleteValue(const std::u16string& name) = 0;
    // The key's full path ("HKEY_LOCAL_MACHINE\Software\...").
    virtual const std::u16string& Path() const = 0;
    virtual bool IsReadOnly() const = 0;
};

class WinRegKey : public RegKey {
public:
    // Opens a predefined key, read-only or writable, in a registry view (0 to 3).
    static Error OpenRoot(uint32_t predefinedKey, bool readOnly, uint32_t view, RegKeyPtr& out);

    Error OpenSubkey(const std::u16string& path, RegKeyPtr& out) override;
    Error CreateSubkey(const std::u16string& path, RegKeyPtr& out) override;
    Error OpenValue(const std::u16string& name, RegValuePtr& out) override;
    Error CreateValue(const std::u16string& name, RegValuePtr& out) override;
    Error DeleteValue(const std::u16string& name) override;
    const std::u16string& Path() const override;
    bool IsReadOnly() const override;

    struct Impl;
    explicit WinRegKey(const boost::shared_ptr<Impl>& impl) : m_impl(impl) {}

private:
    boost::shared_ptr<Impl> m_impl;
};

class WinRegValue : public RegValue {
public:
    Error Read(RegVariant& out) override;
    Error Write(const RegVariant& value) override;
    const std::u16string& Name() const override { return m_name; }

    WinRegValue(const boost::shared_ptr<WinRegKey::Impl>& key, const std::u16string& name) : m_key(key), m_name(name)
    {
    }

private:
    boost::shared_ptr<WinRegKey::Impl> m_key;
    std::u16string m_name;
};

// The root object of HKEY_LOCAL_MACHINE: read-only, in the 64-bit view.
Error OpenLocalMachineRoot(RegKeyPtr& out);

// The typed value functions. Those under a key path take the predefined key, the key path
// and the view code first.
Error OpenRegKey(uint32_t root, const std::u16string& path, uint32_t view, bool readOnly, RegKeyPtr& out);
Error CreateRegKey(uint32_t root, const std::u16string& path, uint32_t view, RegKeyPtr& out);
Error ReadRegKeyValue(const RegKeyPtr& key, const std::u16string& name, RegVariant& out);
Error WriteRegKeyValue(const RegKeyPtr& key, const std::u16string& name, const RegVariant& value);
// A missing value counts as deleted.
Error DeleteRegKeyValue(const RegKeyPtr& key, const std::u16string& name);
Error ReadRegValue(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                   RegVariant& out);
Error WriteRegValue(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                    const RegVariant& value);
// A missing key or value counts as deleted.
Error DeleteRegValue(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name);
// Success with false for a missing key or value.
Error RegValueExists(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                     bool& exists);
// 0xBE0083 for a value that is not a string.
Error ReadRegString(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                    std::u16string& out);

}  // namespace Common
