#include "serialization/registry_archive.h"

#include "common/bytes.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/windows_registry.h"
#include "platform/system_error.h"
#include "serialization/value_text.h"

#include <limits>

namespace Serialization {

namespace {

enum : uint64_t {
    kSiteWriteFailed = 0x009C060000000001ull,
    kSiteNotANumber = 0x009C060000000002ull,
    kSiteDiffers = 0x009C060000000003ull,
    kSiteReadFailed = 0x009C060000000004ull,
};

const uint32_t kHklm = 0;  // the Location selector of HKEY_LOCAL_MACHINE

std::string Transformed(const std::unique_ptr<PathTransformer>& t, const std::string& path)
{
    return t ? t->Transform(path) : path;
}

bool KeptElsewhere(ValueKind kind) { return kind == ValueKind::Blob || kind == ValueKind::Error; }

// The existing value's type and bytes; false when it does not exist. Another failure is
// answered in `win32`.
bool ReadExisting(const std::u16string& key, const std::u16string& name, uint32_t& type, std::vector<uint8_t>& data,
                  uint32_t& win32)
{
    win32 = 0;
    Windows::Registry::Location hklm(kHklm);
    if (Windows::Registry::ReadValueBuffer(hklm, key, name, data, type))
        return true;
    uint32_t err = Platform::GetLastError();
    if (err != Platform::kErrorFileNotFound)
        win32 = err ? err : Platform::kErrorAccessDenied;
    return false;
}

// The text of a value as the archives compare and read it; false for types without one.
bool TextOf(uint32_t type, const std::vector<uint8_t>& data, std::u16string& text)
{
    switch (type) {
    case Common::REG_SZ:
    case Common::REG_EXPAND_SZ: text = Common::DecodeRegString(data); return true;
    case Common::REG_DWORD:
        if (data.size() != 4)
            return false;
        text = ValueText::FromUnsigned(Common::GetU32(data.data()));
        return true;
    case Common::REG_QWORD:
        if (data.size() != 8)
            return false;
        text = ValueText::FromUnsigned(Common::GetU64(data.data()));
        return true;
    default: return false;
    }
}

// A number for a number value: the whole text in decimal, negative numbers in two's
// complement of the value's width.
bool WholeNumber(const std::u16string& text, unsigned bits, uint64_t& value)
{
    uint64_t max = bits == 32 ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<uint64_t>::max();
    uint64_t u;
    if (ValueText::ToUnsigned(text, max, u) && ValueText::FromUnsigned(u) == text) {
        value = u;
        return true;
    }
    int64_t min = bits == 32 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min();
    int64_t s;
    if (ValueText::ToSigned(text, min, -1, s) && ValueText::FromSigned(s) == text) {
        value = bits == 32 ? static_cast<uint32_t>(static_cast<int32_t>(s)) : static_cast<uint64_t>(s);
        return true;
    }
    return false;
}

Common::Error WithPlace(Common::Error e, const std::u16string& key, const std::u16string& name)
{
    e.SetParameter("path", key);
    e.SetParameter("name", name);
    return e;
}

}  // namespace

bool RegistryPlaceOf(const std::u16string& baseKey, const std::string& path, std::u16string& key,
                     std::u16string& valueName)
{
    if (path.empty())
        return false;
    std::u16string k = baseKey;
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty())
            return false;
        if (dot == std::string::npos) {
            key = k;
            valueName = Common::WidenAscii(part);
            return true;
        }
        if (!k.empty() && k.back() != u'\\')
            k += u'\\';
        k += Common::WidenAscii(part);
        start = dot + 1;
    }
}

RegistrySource::RegistrySource(const std::u16string& baseKey, std::unique_ptr<PathTransformer> transformer)
    : m_base(baseKey), m_transformer(std::move(transformer))
{
}

bool RegistrySource::Get(const std::string& path, ValueKind kind, std::u16string& text)
{
    if (KeptElsewhere(kind))
        return false;
    std::u16string key, name;
    if (!RegistryPlaceOf(m_base, Transformed(m_transformer, path), key, name))
        return false;
    uint32_t type = 0, win32 = 0;
    std::vector<uint8_t> data;
    if (!ReadExisting(key, name, type, data, win32)) {
        if (win32 != 0) {
            Common::Error e(kSiteReadFailed, ErrorCode::kInconsistentDeserialize, "A configured value cannot be read.");
            e.AttachWin32Error(win32);
            Common::Trace::LogError(Common::Trace::kWarning, WithPlace(e, key, name));
        }
        return false;
    }
    return TextOf(type, data, text);
}

RegistryDestination::RegistryDestination(const std::u16string& baseKey, uint32_t mode,
                                         std::unique_ptr<PathTransformer> transformer,
                                         const std::set<std::string>& paths)
    : m_base(baseKey), m_mode(mode), m_transformer(std::move(transformer)), m_paths(paths)
{
}

void RegistryDestination::Put(const std::string& path, ValueKind kind, const std::u16string& text)
{
    if (KeptElsewhere(kind))
        return;
    std::string p = Transformed(m_transformer, path);
    if (m_paths.find(p) == m_paths.end())
        return;
    std::u16string key, name;
    if (!RegistryPlaceOf(m_base, p, key, name))
        return;
    uint32_t type = 0, win32 = 0;
    std::vector<uint8_t> data;
    if (!ReadExisting(key, name, type, data, win32)) {
        if (win32 == 0)
            return;  // no such value: nothing to keep in step
        Common::Error e = Common::Error::FromCatalogue(
            kSiteReadFailed, m_mode == kCompare ? ErrorCode::kInconsistentSerialize : ErrorCode::kInconsistentDeserialize,
            m_mode == kCompare ? ErrorCode::kTextRegistryValueDiffers : ErrorCode::kTextRegistryWriteFailed);
        e.AttachWin32Error(win32);
        throw WithPlace(e, key, name);
    }

    if (m_mode == kCompare) {
        std::u16string current;
        if (!TextOf(type, data, current) || current != text)
            throw WithPlace(Common::Error::FromCatalogue(kSiteDiffers, ErrorCode::kInconsistentSerialize,
                                                         ErrorCode::kTextRegistryValueDiffers),
                            key, name);
        return;
    }

    std::vector<uint8_t> bytes;
    uint64_t number = 0;
    switch (type) {
    case Common::REG_DWORD:
    case Common::REG_QWORD:
        if (!WholeNumber(text, type == Common::REG_DWORD ? 32 : 64, number))
            throw WithPlace(Common::Error::FromCatalogue(kSiteNotANumber, ErrorCode::kInconsistentDeserialize,
                                                         ErrorCode::kTextRegistryWriteFailed),
                            key, name);
        if (type == Common::REG_DWORD)
            Common::PutU32(bytes, static_cast<uint32_t>(number));
        else
            Common::PutU64(bytes, number);
        break;
    case Common::REG_EXPAND_SZ: bytes = Common::EncodeRegString(text); break;
    default:
        type = Common::REG_SZ;
        bytes = Common::EncodeRegString(text);
        break;
    }
    Windows::Registry::Location hklm(kHklm);
    if (!Windows::Registry::WriteValue(hklm, key, name, bytes.data(), static_cast<uint32_t>(bytes.size()), type)) {
        Common::Error e = Common::Error::FromCatalogue(kSiteWriteFailed, ErrorCode::kInconsistentDeserialize,
                                                       ErrorCode::kTextRegistryWriteFailed);
        e.AttachWin32Error(Platform::GetLastError());
        throw WithPlace(e, key, name);
    }
}

}  // namespace Serialization
