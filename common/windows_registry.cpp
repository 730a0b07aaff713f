/*
 * Reads, writes, lists and deletes registry data relative to a Location, which joins a root key
 * with a base path. Most functions resolve the path, open the key for one call and pass the work
 * to the platform's registry store. A nonzero error code becomes the thread's last error and a
 * false result, while ReadDwordValue returns its default instead. The functions that fetch values
 * all go through the vector form of ReadValueBuffer.
 */
#include "common/windows_registry.h"

#include "common/bytes.h"
#include "common/registry.h"
#include "platform/registry_store.h"
#include "platform/system_error.h"

#include <cstring>

namespace Windows {
namespace Registry {

namespace {

// Accepts either a small selector from 0 to 3 or a root key constant, which passes through
// unchanged.
uint32_t RootOf(uint32_t selector)
{
    switch (selector) {
    case 0: return Common::HKEY_LOCAL_MACHINE;
    case 1: return Common::HKEY_CURRENT_USER;
    case 2: return Common::HKEY_CLASSES_ROOT;
    case 3: return Common::HKEY_USERS;
    default: return selector;
    }
}

// Always returns false, so callers can end with `err == 0 || Fail(err)`. On success the last error
// is left as it was.
bool Fail(uint32_t err)
{
    Platform::SetLastError(err);
    return false;
}

// Opens the key of the location at `keyPath`; false with the error set.
bool Open(const Location& location, const std::u16string& keyPath, bool writable, bool create,
          Platform::Registry::Key& out)
{
    Platform::Registry::Key root;
    uint32_t err = Platform::Registry::OpenRoot(location.Root(), writable, root);
    // If the root could not be opened, this step is skipped and the root's error is the one
    // reported.
    if (err == 0)
        err = create ? Platform::Registry::CreateKey(root, location.Resolve(keyPath), out)
                     : Platform::Registry::OpenKey(root, location.Resolve(keyPath), writable, out);
    return err == 0 || Fail(err);
}

}  // namespace

Location::Location(uint32_t root, uint32_t view, const std::u16string& basePath)
    : m_root(RootOf(root)), m_view(view), m_path(basePath)
{
}

Location::Location(const std::u16string& basePath, uint32_t root, uint32_t view)
    : m_root(RootOf(root)), m_view(view), m_path(basePath)
{
}

// Joins with exactly one backslash when the base path already ends in one or has none: base "A" or
// "A\" with key "B" gives "A\B". If either part is empty, the other is returned alone. A backslash
// at the start of `keyPath` is not removed.
std::u16string Location::Resolve(const std::u16string& keyPath) const
{
    if (m_path.empty())
        return keyPath;
    if (keyPath.empty())
        return m_path;
    if (m_path.back() == u'\\')
        return m_path + keyPath;
    return m_path + u"\\" + keyPath;
}

bool EnumSubkeys(const Location& location, uint32_t index, std::u16string& name)
{
    // The empty key path stands for the base key itself.
    return EnumSubkeys(location, std::u16string(), index, name);
}

bool EnumSubkeys(const Location& location, const std::u16string& keyPath, uint32_t index, std::u16string& name)
{
    Platform::Registry::Key key;
    if (!Open(location, keyPath, false, false, key))
        return false;
    // Every nonzero code gives false, so a caller that loops over indexes has to look at the last
    // error to learn why the loop ended. The key is opened anew for each index.
    uint32_t err = Platform::Registry::EnumKey(key, index, name);
    return err == 0 || Fail(err);
}

bool WriteValue(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                const void* data, uint32_t size, uint32_t type)
{
    Platform::Registry::Key key;
    // The only operation that creates a missing key; the others fail on one.
    if (!Open(location, keyPath, true, true, key))
        return false;
    uint32_t err = Platform::Registry::SetValue(key, name, type, static_cast<const uint8_t*>(data), size);
    return err == 0 || Fail(err);
}

bool ReadValueBuffer(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                     std::vector<uint8_t>& data, uint32_t& type)
{
    Platform::Registry::Key key;
    if (!Open(location, keyPath, false, false, key))
        return false;
    uint32_t err = Platform::Registry::QueryValue(key, name, &type, &data);
    return err == 0 || Fail(err);
}

bool ReadValueBuffer(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                     void* buffer, uint32_t& size, uint32_t& type)
{
    std::vector<uint8_t> data;
    if (!ReadValueBuffer(location, keyPath, name, data, type))
        return false;
    uint32_t needed = static_cast<uint32_t>(data.size());
    // A null buffer asks for the size alone and succeeds; `type` is filled in as well.
    if (!buffer) {
        size = needed;
        return true;
    }
    // `size` is the capacity on entry and the value's length on return. For a value of 10 bytes
    // and a capacity of 4, it becomes 10, the buffer stays untouched and the call fails with
    // kErrorMoreData.
    if (size < needed) {
        size = needed;
        return Fail(Platform::kErrorMoreData);
    }
    // An empty vector may have a null data pointer, which must not reach memcpy.
    if (needed)
        std::memcpy(buffer, data.data(), needed);
    size = needed;
    return true;
}

bool QueryValueInfo(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                    uint32_t* type, uint32_t* size)
{
    uint32_t t = 0;
    std::vector<uint8_t> data;
    // The whole value is read even if only its type or size is wanted. Either output pointer may
    // be null.
    if (!ReadValueBuffer(location, keyPath, name, data, t))
        return false;
    if (type)
        *type = t;
    if (size)
        *size = static_cast<uint32_t>(data.size());
    return true;
}

uint32_t ReadDwordValue(const Location& location, const std::u16string& keyPath, const std::u16string& name,
                        uint32_t defaultValue)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // A missing value, another type and a wrong length all give the default, so the caller cannot
    // tell them apart. The length check also protects the four-byte read below.
    if (!ReadValueBuffer(location, keyPath, name, data, type) || type != Common::REG_DWORD || data.size() != 4)
        return defaultValue;
    return Common::GetU32(data.data());
}

bool DeleteValue(const Location& location, const std::u16string& keyPath, const std::u16string& name)
{
    Platform::Registry::Key key;
    if (!Open(location, keyPath, true, false, key))
        return false;
    uint32_t err = Platform::Registry::DeleteValue(key, name);
    return err == 0 || Fail(err);
}

// With an empty `keyPath`, this deletes the location's base key and everything under it.
bool DeleteKeyTree(const Location& location, const std::u16string& keyPath)
{
    // An empty path would name the root key: the whole hive is never deleted this way.
    std::u16string path = location.Resolve(keyPath);
    // Reached only when the base path and the key path are both empty.
    if (path.empty())
        return Fail(Platform::kErrorInvalidParameter);
    Platform::Registry::Key root;
    uint32_t err = Platform::Registry::OpenRoot(location.Root(), true, root);
    // The deletion starts from the root with the full path, because the named key itself goes too.
    if (err == 0)
        err = Platform::Registry::DeleteTree(root, path);
    return err == 0 || Fail(err);
}

}  // namespace Registry
}  // namespace Windows
