/*
 * Converts typed values to registry bytes and back, and wraps store keys and values in objects
 * that report failures as Error results. A call that takes a root and a path opens the root, then
 * the subkey, then a value object, whose Read or Write calls the store and uses DecodeRegValue or
 * EncodeRegValue. Access is chosen at the root and handed down to subkeys. KeyError and ValueError
 * sort the store's error numbers into missing key, missing value and general failure.
 */
#include "common/registry.h"

#include "common/bytes.h"
#include "common/text.h"
#include "platform/registry_store.h"
#include "platform/system_error.h"

namespace Common {

namespace {

const uint32_t kTextKeyNotFound = 2103;
const uint32_t kTextValueNotFound = 2104;
const uint32_t kTextTypeMismatch = 2105;

// Zero means the code has no catalogue text; MakeRegistryError then uses its fixed message, as it
// does for kRegistryFailure.
uint32_t CatalogueTextOf(uint32_t code)
{
    switch (code) {
    case ErrorCode::kRegistryKeyNotFound: return kTextKeyNotFound;
    case ErrorCode::kRegistryValueNotFound: return kTextValueNotFound;
    case ErrorCode::kRegistryTypeMismatch: return kTextTypeMismatch;
    default: return 0;
    }
}

// An empty path names the base key itself, so it gets no trailing backslash; "HKEY_LOCAL_MACHINE"
// with "Software" gives "HKEY_LOCAL_MACHINE\Software".
std::u16string JoinPath(const std::u16string& base, const std::u16string& path)
{
    if (path.empty())
        return base;
    return base + u"\\" + path;
}

}  // namespace

std::vector<uint8_t> EncodeRegString(const std::u16string& text)
{
    std::vector<uint8_t> out;
    // Two bytes per UTF-16 unit plus two for the terminator: "AB" takes 2 * 2 + 2 = 6 bytes, 41 00
    // 42 00 00 00.
    out.reserve(text.size() * 2 + 2);
    PutUtf16(out, text);
    PutU16(out, 0);
    return out;
}

std::vector<uint8_t> EncodeRegMultiString(const std::vector<std::u16string>& list)
{
    std::vector<uint8_t> out;
    for (const std::u16string& s : list) {
        PutUtf16(out, s);
        PutU16(out, 0);
    }
    // This extra zero ends the list: {"a", "b"} becomes 61 00 00 00 62 00 00 00 00 00, and an
    // empty list is just 00 00.
    PutU16(out, 0);
    return out;
}

std::u16string DecodeRegString(const std::vector<uint8_t>& data)
{
    std::u16string out;
    // Adding to i instead of subtracting from the unsigned size avoids a wrap on empty data. With
    // 5 bytes, the units at 0 and 2 are read and byte 4 is left.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(GetU16(&data[i]));
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

std::vector<std::u16string> DecodeRegMultiString(const std::vector<uint8_t>& data)
{
    std::vector<std::u16string> out;
    std::u16string current;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(GetU16(&data[i]));
        if (c != 0) {
            current.push_back(c);
            continue;
        }
        // A zero with nothing collected ends the list. For the units a, 0, b, 0, 0 the second and
        // fourth store "a" and "b", and the fifth returns.
        if (current.empty())
            return out;
        out.push_back(current);
        current.clear();
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

// A number is decoded only when its size is exact. Otherwise the switch is left by break and the
// raw bytes are returned, so a wrong size is no error here but shows up as the byte alternative.
RegVariant DecodeRegValue(uint32_t type, const std::vector<uint8_t>& data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return DecodeRegString(data);
    case REG_MULTI_SZ: return DecodeRegMultiString(data);
    case REG_DWORD:
        if (data.size() == 4)
            return GetU32(data.data());
        break;
    // The first byte is the highest: 00 00 01 02 gives 0x0102, which is 258. The caller gets the
    // same alternative as for REG_DWORD.
    case REG_DWORD_BIG_ENDIAN:
        if (data.size() == 4)
            return (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
                   (static_cast<uint32_t>(data[2]) << 8) | data[3];
        break;
    case REG_QWORD:
        if (data.size() == 8)
            return GetU64(data.data());
        break;
    default: break;
    }
    return data;
}

namespace {
// Picks the registry type from the alternative held, so the type a value had when read is not
// kept: a big-endian number goes back as REG_DWORD. The operators are const because the visitor is
// passed as a temporary; they can still write through the reference members.
struct Encoder : boost::static_visitor<void> {
    uint32_t& type;
    std::vector<uint8_t>& data;
    Encoder(uint32_t& t, std::vector<uint8_t>& d) : type(t), data(d) {}
    void operator()(const std::u16string& s) const
    {
        type = REG_SZ;
        data = EncodeRegString(s);
    }
    void operator()(const std::vector<std::u16string>& list) const
    {
        type = REG_MULTI_SZ;
        data = EncodeRegMultiString(list);
    }
    void operator()(uint32_t v) const
    {
        type = REG_DWORD;
        data.clear();
        PutU32(data, v);
    }
    void operator()(uint64_t v) const
    {
        type = REG_QWORD;
        data.clear();
        PutU64(data, v);
    }
    void operator()(const std::vector<uint8_t>& bytes) const
    {
        type = REG_BINARY;
        data = bytes;
    }
};
}  // namespace

void EncodeRegValue(const RegVariant& value, uint32_t& type, std::vector<uint8_t>& data)
{
    boost::apply_visitor(Encoder(type, data), value);
}

Error MakeRegistryError(uint64_t site, uint32_t code, const std::u16string& path, const std::u16string& name,
                        uint32_t win32)
{
    uint32_t text = CatalogueTextOf(code);
    Error e = text ? Error::FromCatalogue(site, code, text) : Error(site, code, "The registry operation failed.");
    e.SetParameter("path", path);
    e.SetParameter("name", name);
    if (win32)
        e.AttachWin32Error(win32);
    return e;
}

// State behind a key object, shared with the value objects made from it, so the store key lives
// until the last of them is gone. The readOnly flag must match the access the key was opened with.
struct WinRegKey::Impl {
    Platform::Registry::Key key;
    bool readOnly = true;
};

namespace {

// A failure of the store itself, with the "file" it could not use: a full disk or a
// read-only file system is the file's, not the key's.
Error StoreError(uint64_t site, uint32_t err, const std::u16string& path, const std::u16string& name,
                 const std::string& file)
{
    Error e = MakeRegistryError(site, ErrorCode::kRegistryFailure, path, name, err);
    if (!file.empty())
        e.SetParameter("file", Utf8ToWide(file));
    return e;
}

// The error for a store result on a key of `file` (a missing key is 0xBE0081).
Error KeyError(uint64_t site, uint32_t err, const std::u16string& path, const std::u16string& name,
               const std::string& file)
{
    if (err == Platform::kErrorFileNotFound || err == Platform::kErrorPathNotFound ||
        err == Platform::Registry::kErrorKeyDeleted)
        return MakeRegistryError(site, ErrorCode::kRegistryKeyNotFound, path, name);
    return StoreError(site, err, path, name, file);
}

// For calls that look up a value: file-not-found then means the value and must be tested before
// KeyError, which would report the same number as a missing key. Path-not-found and key-deleted
// still fall through as key errors.
Error ValueError(uint64_t site, uint32_t err, const std::u16string& path, const std::u16string& name,
                 const std::string& file)
{
    if (err == Platform::kErrorFileNotFound)
        return MakeRegistryError(site, ErrorCode::kRegistryValueNotFound, path, name);
    return KeyError(site, err, path, name, file);
}

RegKeyPtr MakeKey(const Platform::Registry::Key& key, bool readOnly)
{
    boost::shared_ptr<WinRegKey::Impl> impl(new WinRegKey::Impl);
    impl->key = key;
    impl->readOnly = readOnly;
    return RegKeyPtr(new WinRegKey(impl));
}

const char16_t* RootName(uint32_t root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT: return u"HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return u"HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return u"HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return u"HKEY_USERS";
    default: return u"";
    }
}

}  // namespace

// Emptying out first keeps a stale key from surviving a failure. The view is only checked for
// range, since all views share one tree; 4 gives kErrorInvalidParameter without a call to the
// store.
Error WinRegKey::OpenRoot(uint32_t predefinedKey, bool readOnly, uint32_t view, RegKeyPtr& out)
{
    out.reset();
    if (view > 3)
        return MakeRegistryError(0xBE00000000000101ull, ErrorCode::kRegistryFailure, RootName(predefinedKey), u"",
                                 Platform::kErrorInvalidParameter);
    Platform::Registry::Key key;
    uint32_t err = Platform::Registry::OpenRoot(predefinedKey, !readOnly, key);
    if (err != 0)
        return StoreError(0xBE00000000000102ull, err, RootName(predefinedKey), u"", Platform::Registry::DefaultFile());
    out = MakeKey(key, readOnly);
    return Error::NoError();
}

Error WinRegKey::OpenSubkey(const std::u16string& path, RegKeyPtr& out)
{
    out.reset();
    Platform::Registry::Key key;
    uint32_t err = Platform::Registry::OpenKey(m_impl->key, path, !m_impl->readOnly, key);
    if (err != 0)
        return KeyError(0xBE00000000000103ull, err, JoinPath(Path(), path), u"", m_impl->key.File());
    out = MakeKey(key, m_impl->readOnly);
    return Error::NoError();
}

Error WinRegKey::CreateSubkey(const std::u16string& path, RegKeyPtr& out)
{
    out.reset();
    // Refused before the store is called. Only a writable key gets past this test, which is why
    // the new key can be marked writable below.
    if (m_impl->readOnly)
        return MakeRegistryError(0xBE00000000000104ull, ErrorCode::kRegistryFailure, JoinPath(Path(), path), u"",
                                 Platform::kErrorAccessDenied);
    Platform::Registry::Key key;
    uint32_t err = Platform::Registry::CreateKey(m_impl->key, path, key);
    if (err != 0)
        return KeyError(0xBE00000000000105ull, err, JoinPath(Path(), path), u"", m_impl->key.File());
    out = MakeKey(key, false);
    return Error::NoError();
}

Error WinRegKey::OpenValue(const std::u16string& name, RegValuePtr& out)
{
    out.reset();
    // Asks for neither type nor data, as only the result code matters here. WinRegValue::Read
    // queries again, so it can still find the value gone.
    uint32_t err = Platform::Registry::QueryValue(m_impl->key, name, nullptr, nullptr);
    if (err != 0)
        return ValueError(0xBE00000000000106ull, err, Path(), name, m_impl->key.File());
    out.reset(new WinRegValue(m_impl, name));
    return Error::NoError();
}

// Does not call the store: success does not mean that the value exists, and a key deleted
// meanwhile shows up only in Write.
Error WinRegKey::CreateValue(const std::u16string& name, RegValuePtr& out)
{
    if (m_impl->readOnly) {
        out.reset();
        return MakeRegistryError(0xBE00000000000107ull, ErrorCode::kRegistryFailure, Path(), name,
                                 Platform::kErrorAccessDenied);
    }
    out.reset(new WinRegValue(m_impl, name));
    return Error::NoError();
}

Error WinRegKey::DeleteValue(const std::u16string& name)
{
    uint32_t err = Platform::Registry::DeleteValue(m_impl->key, name);
    if (err != 0)
        return ValueError(0xBE00000000000108ull, err, Path(), name, m_impl->key.File());
    return Error::NoError();
}

const std::u16string& WinRegKey::Path() const { return m_impl->key.Path(); }

bool WinRegKey::IsReadOnly() const { return m_impl->readOnly; }

Error WinRegValue::Read(RegVariant& out)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    uint32_t err = Platform::Registry::QueryValue(m_key->key, m_name, &type, &data);
    if (err != 0)
        return ValueError(0xBE00000000000109ull, err, m_key->key.Path(), m_name, m_key->key.File());
    // Assigned only after the query has succeeded, so a failed read leaves the caller's variant
    // unchanged.
    out = DecodeRegValue(type, data);
    return Error::NoError();
}

Error WinRegValue::Write(const RegVariant& value)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EncodeRegValue(value, type, data);
    uint32_t err = Platform::Registry::SetValue(m_key->key, m_name, type, data.data(), data.size());
    // Writing creates a value that is not there, so file-not-found can only mean the key; hence
    // KeyError and not ValueError.
    if (err != 0)
        return KeyError(0xBE0000000000010Aull, err, m_key->key.Path(), m_name, m_key->key.File());
    return Error::NoError();
}

Error OpenLocalMachineRoot(RegKeyPtr& out) { return WinRegKey::OpenRoot(HKEY_LOCAL_MACHINE, true, 0, out); }

// Access is decided at the root: OpenSubkey takes it over from base, so readOnly is not passed
// again.
Error OpenRegKey(uint32_t root, const std::u16string& path, uint32_t view, bool readOnly, RegKeyPtr& out)
{
    RegKeyPtr base;
    Error e = WinRegKey::OpenRoot(root, readOnly, view, base);
    if (e.IsFailure())
        return e;
    return base->OpenSubkey(path, out);
}

Error CreateRegKey(uint32_t root, const std::u16string& path, uint32_t view, RegKeyPtr& out)
{
    RegKeyPtr base;
    Error e = WinRegKey::OpenRoot(root, false, view, base);
    if (e.IsFailure())
        return e;
    return base->CreateSubkey(path, out);
}

Error ReadRegKeyValue(const RegKeyPtr& key, const std::u16string& name, RegVariant& out)
{
    RegValuePtr value;
    Error e = key->OpenValue(name, value);
    if (e.IsFailure())
        return e;
    return value->Read(out);
}

Error WriteRegKeyValue(const RegKeyPtr& key, const std::u16string& name, const RegVariant& value)
{
    RegValuePtr v;
    Error e = key->CreateValue(name, v);
    if (e.IsFailure())
        return e;
    return v->Write(value);
}

// Only a missing value becomes success. A missing key has another code and is passed on;
// DeleteRegValue handles that case when it opens the key.
Error DeleteRegKeyValue(const RegKeyPtr& key, const std::u16string& name)
{
    Error e = key->DeleteValue(name);
    if (e.Code() == ErrorCode::kRegistryValueNotFound)
        return Error::NoError();
    return e;
}

Error ReadRegValue(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                   RegVariant& out)
{
    RegKeyPtr key;
    Error e = OpenRegKey(root, path, view, true, key);
    if (e.IsFailure())
        return e;
    return ReadRegKeyValue(key, name, out);
}

Error WriteRegValue(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                    const RegVariant& value)
{
    RegKeyPtr key;
    Error e = CreateRegKey(root, path, view, key);
    if (e.IsFailure())
        return e;
    return WriteRegKeyValue(key, name, value);
}

Error DeleteRegValue(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name)
{
    RegKeyPtr key;
    Error e = OpenRegKey(root, path, view, false, key);
    if (e.Code() == ErrorCode::kRegistryKeyNotFound)
        return Error::NoError();
    if (e.IsFailure())
        return e;
    return DeleteRegKeyValue(key, name);
}

Error RegValueExists(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                     bool& exists)
{
    // Set before anything can fail, so the early returns, whether success or error, leave it
    // false.
    exists = false;
    RegKeyPtr key;
    Error e = OpenRegKey(root, path, view, true, key);
    if (e.Code() == ErrorCode::kRegistryKeyNotFound)
        return Error::NoError();
    if (e.IsFailure())
        return e;
    RegValuePtr value;
    e = key->OpenValue(name, value);
    if (e.Code() == ErrorCode::kRegistryValueNotFound)
        return Error::NoError();
    if (e.IsFailure())
        return e;
    exists = true;
    return Error::NoError();
}

Error ReadRegString(uint32_t root, const std::u16string& path, uint32_t view, const std::u16string& name,
                    std::u16string& out)
{
    RegVariant value;
    Error e = ReadRegValue(root, path, view, name, value);
    if (e.IsFailure())
        return e;
    // The pointer form of boost::get gives null for another alternative instead of throwing.
    // REG_EXPAND_SZ text passes too, with its variables unexpanded; a REG_DWORD is a mismatch and
    // leaves out alone.
    const std::u16string* text = boost::get<std::u16string>(&value);
    if (!text)
        return MakeRegistryError(0xBE0000000000010Bull, ErrorCode::kRegistryTypeMismatch,
                                 JoinPath(RootName(root), path), name);
    out = *text;
    return Error::NoError();
}

}  // namespace Common
