#pragma once
// Registry objects of the runtime over the key store (platform/registry_store.h): keys and
// their values, read as variants.
//
// A value reads as: REG_SZ and REG_EXPAND_SZ the text up to its first zero; REG_MULTI_SZ
// one text holding the strings with a zero between them (trailing zeros dropped); REG_DWORD
// "TULong"; REG_QWORD "TULong64"; any other type "TBinary". A value without data, and one
// that is gone, reads as the empty value ("TEmpty").
#include "processor/iterator.h"
#include "processor/string.h"
#include "processor/variant.h"

#include <cstdint>
#include <memory>

namespace Processor {

class RegistryValue : public Interface {
    PROCESSOR_INTERFACE(RegistryValue, 0x20122E21u)
public:
    virtual String GetName() const = 0;
    virtual Variant Read() const = 0;
};

class RegistryKey : public Interface {
    PROCESSOR_INTERFACE(RegistryKey, 0x20122E20u)
public:
    // "HKEY_LOCAL_MACHINE\Software\...".
    virtual String GetPath() const = 0;
    // An existing value; null when there is none.
    virtual AutoRef<RegistryValue> GetValue(const String& name) = 0;
    // An existing subkey, with this key's access; null when there is none.
    virtual AutoRef<RegistryKey> GetSubkey(const String& name) = 0;
    // The key's values as they stand now, in the order the store lists them; the items
    // are RegistryValue objects.
    virtual std::unique_ptr<InterfaceIterator> CreateValueIterator() = 0;
};

// Access bits of `mode` that ask for a writable key (KEY_SET_VALUE, KEY_CREATE_SUB_KEY).
enum : uint32_t {
    kKeySetValue = 0x0002,
    kKeyCreateSubKey = 0x0004,
    kKeyRead = 0x20019,
};

// Opens the key at `path` below a predefined key (Common::HKEY_LOCAL_MACHINE and the
// others). With `openExisting` a missing key gives null; without, it is created. Null
// when the key cannot be opened or made.
AutoRef<RegistryKey> OpenRegistryKey(uint32_t root, const String& path, bool openExisting, uint32_t mode);

}  // namespace Processor
