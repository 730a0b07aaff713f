#include "common/layer_nt.h"

#include "common/text.h"
#include "platform/environment.h"
#include "platform/system_error.h"

#include <cstring>
#include <vector>

namespace Windows {

uint32_t LayerNT::RegOpenKeyExW(uint32_t root, const std::u16string& subKey, uint32_t options, uint32_t access,
                                Key& out)
{
    (void)options;
    bool writable = (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    Key base;
    uint32_t err = Platform::Registry::OpenRoot(root, writable, base);
    if (err != 0)
        return err;
    return Platform::Registry::OpenKey(base, subKey, writable, out);
}

uint32_t LayerNT::RegQueryValueExW(const Key& key, const std::u16string& name, uint32_t* type, uint8_t* data,
                                   uint32_t* size)
{
    if (data && !size)
        return Platform::kErrorInvalidParameter;
    uint32_t t = 0;
    std::vector<uint8_t> bytes;
    uint32_t err = Platform::Registry::QueryValue(key, name, &t, &bytes);
    if (err != 0)
        return err;
    if (type)
        *type = t;
    uint32_t needed = static_cast<uint32_t>(bytes.size());
    if (!data) {
        if (size)
            *size = needed;
        return Platform::kErrorSuccess;
    }
    if (*size < needed) {
        *size = needed;
        return Platform::kErrorMoreData;
    }
    if (needed)
        std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return Platform::kErrorSuccess;
}

uint32_t LayerNT::RegCloseKey(Key& key)
{
    if (!key.IsOpen())
        return Platform::kErrorInvalidHandle;
    key.Close();
    return Platform::kErrorSuccess;
}

std::u16string ExpandEnvironmentStrings(const std::u16string& text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find(u'%', i);
        if (open == std::u16string::npos) {
            out.append(text, i, std::u16string::npos);
            break;
        }
        out.append(text, i, open - i);
        size_t close = text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            out.append(text, open, std::u16string::npos);
            break;
        }
        std::string value;
        std::u16string name = text.substr(open + 1, close - open - 1);
        if (!name.empty() && Platform::GetEnvironmentVariable(Common::WideToUtf8(name), value)) {
            out += Common::Utf8ToWide(value);
            i = close + 1;
        } else {
            // Not a variable: the "%" and the name stay, and the closing "%" may open the
            // next reference.
            out.append(text, open, close - open);
            i = close;
        }
    }
    return out;
}

uint32_t LayerNT::ExpandEnvironmentStringsW(const char16_t* source, char16_t* buffer, uint32_t size)
{
    if (!source) {
        Platform::SetLastError(Platform::kErrorInvalidParameter);
        return 0;
    }
    std::u16string result = ExpandEnvironmentStrings(source);
    uint32_t needed = static_cast<uint32_t>(result.size() + 1);
    if (buffer && size >= needed) {
        std::memcpy(buffer, result.c_str(), needed * sizeof(char16_t));
    }
    return needed;
}

bool GetProfilesDirectoryA(char* buffer, uint32_t* size)
{
    if (!size) {
        Platform::SetLastError(Platform::kErrorInvalidParameter);
        return false;
    }
    std::string dir = Platform::ProfilesDirectory();
    uint32_t needed = static_cast<uint32_t>(dir.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        Platform::SetLastError(Platform::kErrorInsufficientBuffer);
        return false;
    }
    std::memcpy(buffer, dir.c_str(), needed);
    *size = needed;
    return true;
}

}  // namespace Windows
