/*
 * Reads and writes the values of one registry key, named by a hive code and a path. No key stays
 * open between calls: each read, write or listing goes through AsService, opens the key again from
 * its root and drops it at the end. Reads never create the key, while writes and OpenShared do.
 * Failures come back as false or an empty result, except in OpenShared, which throws.
 */
#include "common/registry_section.h"

#include "common/bytes.h"
#include "common/error.h"
#include "common/impersonation.h"
#include "common/registry.h"
#include "common/trace.h"
#include "platform/registry_store.h"
#include "platform/system_error.h"

#include <exception>

namespace Utils {

namespace {

const uint32_t kTextCannotCreateSection = 202;

uint32_t RootOf(uint32_t hive)
{
    switch (hive) {
    case 0: return Common::HKEY_LOCAL_MACHINE;
    case 1: return Common::HKEY_CURRENT_USER;
    default: return 0;  // no such hive: every operation fails
    }
}

// The create flag also decides the access: with it the root is opened for writing and missing keys
// are made, without it only an existing key is opened, read-only.
uint32_t OpenKey(uint32_t hive, const std::u16string& path, bool create, Platform::Registry::Key& key)
{
    Platform::Registry::Key root;
    uint32_t err = Platform::Registry::OpenRoot(RootOf(hive), create, root);
    if (err != 0)
        return err;
    return create ? Platform::Registry::CreateKey(root, path, key)
                  : Platform::Registry::OpenKey(root, path, false, key);
}

// Runs `op` with the service's identity; an impersonation failure counts as a failed
// operation.
template <typename Op>
bool AsService(Op op)
{
    try {
        // The guard needs a name to live until op has returned; a temporary would end before the
        // call. The inner parentheses keep the line from being parsed as a function declaration.
        Common::ImpersonationGuard self((Windows::TokenHandle()));
        return op();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Does not touch the registry, so a missing key or unknown hive shows up only in later calls.
RegistrySectionPtr RegistrySectionWin::Open(const std::u16string& path, uint32_t hive)
{
    return RegistrySectionPtr(new RegistrySectionWin(path, hive));
}

RegistrySectionPtr RegistrySectionWin::OpenShared(const std::u16string& path, uint32_t hive)
{
    uint32_t err = 0;
    bool ok = AsService([&] {
        Platform::Registry::Key key;
        err = OpenKey(hive, path, true, key);
        return err == 0;
    });
    if (!ok) {
        Common::Error e = Common::Error::FromCatalogue(
            0xBE00000000000201ull, Common::ErrorCode::kRegistrySectionCreate, kTextCannotCreateSection);
        // If impersonation threw, the lambda never ran and err is still 0; access denied then
        // stands in, so the error always carries a Win32 code.
        e.AttachWin32Error(err ? err : Platform::kErrorAccessDenied);
        throw e;
    }
    return RegistrySectionPtr(new RegistrySectionWin(path, hive));
}

std::vector<std::u16string> RegistrySectionWin::ListValueNames()
{
    std::vector<std::u16string> names;
    // The result is not needed: if the key cannot be opened, names is still empty, and that is
    // what the caller gets.
    AsService([&] {
        Platform::Registry::Key key;
        if (OpenKey(m_hive, m_path, false, key) != 0)
            return false;
        // The list ends at the first index that cannot be read.
        for (uint32_t index = 0;; ++index) {
            std::u16string name;
            if (Platform::Registry::EnumValue(key, index, name) != 0)
                break;
            names.push_back(name);
        }
        return true;
    });
    return names;
}

std::u16string RegistrySectionWin::ReadString(const std::u16string& name)
{
    std::u16string text;
    AsService([&] {
        Platform::Registry::Key key;
        std::vector<uint8_t> data;
        if (OpenKey(m_hive, m_path, false, key) != 0 || Platform::Registry::QueryValue(key, name, nullptr, &data) != 0)
            return false;
        text = Common::GetUtf16(data.data(), data.size());
        // Drops the one terminator that WriteString stores. Text may also lack it, so the last
        // unit is tested first; unlike DecodeRegString, this does not cut at an earlier zero.
        if (!text.empty() && text.back() == 0)
            text.pop_back();
        return true;
    });
    return text;
}

bool RegistrySectionWin::ValueExists(const std::u16string& name)
{
    return AsService([&] {
        Platform::Registry::Key key;
        return OpenKey(m_hive, m_path, false, key) == 0 && Platform::Registry::QueryValue(key, name, nullptr, nullptr) == 0;
    });
}

// Stricter than DecodeRegValue: a big-endian number is refused, and value keeps its old content on
// any failure, so callers can preset a default.
bool RegistrySectionWin::ReadDword(const std::u16string& name, uint32_t& value)
{
    return AsService([&] {
        Platform::Registry::Key key;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (OpenKey(m_hive, m_path, false, key) != 0 || Platform::Registry::QueryValue(key, name, &type, &data) != 0 ||
            type != Common::REG_DWORD || data.size() != 4)
            return false;
        value = Common::GetU32(data.data());
        return true;
    });
}

bool RegistrySectionWin::WriteString(const std::u16string& name, const std::u16string& value)
{
    return AsService([&] {
        Platform::Registry::Key key;
        if (OpenKey(m_hive, m_path, true, key) != 0)
            return false;
        std::vector<uint8_t> data = Common::EncodeRegString(value);
        return Platform::Registry::SetValue(key, name, Common::REG_SZ, data.data(), data.size()) == 0;
    });
}

// Opens the key and switches identity once for the whole list, then hands it to the store in a
// single SetValues call. An empty list still creates the key.
bool RegistrySectionWin::WriteStrings(const std::vector<std::pair<std::u16string, std::u16string>>& values)
{
    return AsService([&] {
        Platform::Registry::Key key;
        if (OpenKey(m_hive, m_path, true, key) != 0)
            return false;
        std::vector<Platform::Registry::ValueWrite> writes(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            writes[i].name = values[i].first;
            writes[i].type = Common::REG_SZ;
            writes[i].data = Common::EncodeRegString(values[i].second);
        }
        return Platform::Registry::SetValues(key, writes) == 0;
    });
}

}  // namespace Utils
