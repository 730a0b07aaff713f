#pragma once
// Registry locations: a root key, a view and a base path through which values are read,
// written and deleted and subkeys listed. The functions answer false on failure with the
// Win32 error in Platform::GetLastError() (ERROR_FILE_NOT_FOUND for a missing key or
// value, ERROR_NO_MORE_ITEMS past the last subkey, ERROR_MORE_DATA for a small buffer).
#include <cstdint>
#include <string>
#include <vector>

namespace Windows {
namespace Registry {

class Location {
public:
    // The root is a selector (0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER, 2 HKEY_CLASSES_ROOT,
    // 3 HKEY_USERS) or a predefined key's value. Every view selector reaches the same keys;
    // it is kept only to be asked for.
    explicit Location(uint32_t root = 0, uint32_t view = 0, const std::u16string& basePath = std::u16string());
    Location(const std::u16string& basePath, uint32_t root, uint32_t view = 0);

    // The predefined key (Common::HKEY_LOCAL_MACHINE and the others).
    uint32_t Root() const { return m_root; }
    uint32_t View() const { return m_view; }
    const std::u16string& BasePath() const { return m_path; }
    // The base path joined with a key path below it.
    std::u16string Resolve(const std::u16string& keyPath) const;

private:
    uint32_t m_root;
    uint32_t m_view;
    std::u16string m_path;
};

// The name of the subkey at `index` of the location's key (or of `keyPath` below it).
bool EnumSubkeys(const Location& location, uint32_t index, std::u16string& name);
bool EnumSubkeys(const Location& location, const std::u16string& keyPath, uint32_t index, std::u16string& name);

// Creates the key when needed and writes the value with its type and bytes.
bool WriteValue(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                const void* data, uint32_t size, uint32_t type);

// With a null buffer: the value's size and type. With a buffer of `size` bytes: its bytes,
// size set to their count; a buffer that is too small gives false with ERROR_MORE_DATA and
// the size needed.
bool ReadValueBuffer(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                     void* buffer, uint32_t& size, uint32_t& type);
bool ReadValueBuffer(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                     std::vector<uint8_t>& data, uint32_t& type);

// Whether the value exists; its type and size when asked for.
bool QueryValueInfo(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                    uint32_t* type = nullptr, uint32_t* size = nullptr);

// A REG_DWORD value, or the default when it cannot be read or is of another type.
uint32_t ReadDwordValue(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                        uint32_t defaultValue);

bool DeleteValue(const Location& location, const std::u16string& keyPath, const std::u16string& name);

// Deletes the key with everything below it; an empty path (the root key) is refused.
bool DeleteKeyTree(const Location& location, const std::u16string& keyPath);

}  // namespace Registry
}  // namespace Windows
