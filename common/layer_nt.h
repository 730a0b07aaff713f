#pragma once
// The calls of the Windows layer that the agent makes through Windows::LayerNT: registry
// keys opened by access rights, values queried into a caller's buffer, and environment
// strings expanded; and the folder of user profiles.
#include "platform/registry_store.h"

#include <cstdint>
#include <string>

namespace Windows {

class LayerNT {
public:
    typedef Platform::Registry::Key Key;

    // Access rights of a key; a key is writable when they include setting values or
    // creating subkeys. The view flags are accepted (the views share one tree).
    enum : uint32_t {
        KEY_QUERY_VALUE = 0x1,
        KEY_SET_VALUE = 0x2,
        KEY_CREATE_SUB_KEY = 0x4,
        KEY_ENUMERATE_SUB_KEYS = 0x8,
        KEY_WOW64_64KEY = 0x100,
        KEY_WOW64_32KEY = 0x200,
        KEY_READ = 0x20019,
        KEY_WRITE = 0x20006,
        KEY_ALL_ACCESS = 0xF003F,
    };

    // Opens `subKey` below a predefined key (Common::HKEY_LOCAL_MACHINE...).
    static uint32_t RegOpenKeyExW(uint32_t root, const std::u16string& subKey, uint32_t options, uint32_t access,
                                  Key& out);
    // With data null: the type and the size needed. Otherwise the bytes when `*size` is
    // enough, else ERROR_MORE_DATA (234) with the size needed.
    static uint32_t RegQueryValueExW(const Key& key, const std::u16string& name, uint32_t* type, uint8_t* data,
                                     uint32_t* size);
    static uint32_t RegCloseKey(Key& key);

    // Replaces each "%NAME%" by the environment variable NAME; a name that is not set stays
    // as written. Returns the count of wide characters the result needs with its
    // terminating zero; the result is in the buffer only when that count fits `size`.
    // 0 with ERROR_INVALID_PARAMETER for a null source.
    static uint32_t ExpandEnvironmentStringsW(const char16_t* source, char16_t* buffer, uint32_t size);
};

// The expansion as a string.
std::u16string ExpandEnvironmentStrings(const std::u16string& text);

// The folder of user profiles (Platform::ProfilesDirectory) as zero-terminated bytes.
// `size` holds the buffer's size in bytes and receives the size needed with the zero;
// false with ERROR_INSUFFICIENT_BUFFER when the buffer is null or too small.
bool GetProfilesDirectoryA(char* buffer, uint32_t* size);

}  // namespace Windows
