#pragma once
// Registry sections: one key of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER that each
// operation opens anew. Every operation runs with the service's own identity: the calling
// thread's impersonation is suspended while it runs and restored afterwards. The
// operations never raise; a missing key reads as a key without values.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Utils {

class RegistrySection {
public:
    virtual ~RegistrySection() = default;
    // The names of the key's values in the registry's order; empty when the key is missing.
    virtual std::vector<std::u16string> ListValueNames() = 0;
    // The value's bytes taken as UTF-16 units whatever its type, one trailing zero unit
    // dropped; empty when the key or the value is missing or holds no data.
    virtual std::u16string ReadString(const std::u16string& name) = 0;
    // False when the key or the value is missing.
    virtual bool ValueExists(const std::u16string& name) = 0;
    // A REG_DWORD value; false when it is missing or of another type.
    virtual bool ReadDword(const std::u16string& name, uint32_t& value) = 0;
    // Writes a REG_SZ value, creating the key when needed; false on failure.
    virtual bool WriteString(const std::u16string& name, const std::u16string& value) = 0;
    // Writes several REG_SZ values (name, text) in one registry transaction, creating the
    // key when needed: either all are stored or, on failure (false), none.
    virtual bool WriteStrings(const std::vector<std::pair<std::u16string, std::u16string>>& values) = 0;
};
typedef boost::shared_ptr<RegistrySection> RegistrySectionPtr;

class RegistrySectionWin : public RegistrySection {
public:
    // Hive: 0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER. Nothing is opened yet.
    static RegistrySectionPtr Open(const std::u16string& path, uint32_t hive);
    // The same, creating the key when it does not exist; throws Common::Error (code 1,
    // catalogue text 202, the Win32 error attached) when it cannot be created.
    static RegistrySectionPtr OpenShared(const std::u16string& path, uint32_t hive);

    RegistrySectionWin(const std::u16string& path, uint32_t hive) : m_path(path), m_hive(hive) {}

    std::vector<std::u16string> ListValueNames() override;
    std::u16string ReadString(const std::u16string& name) override;
    bool ValueExists(const std::u16string& name) override;
    bool ReadDword(const std::u16string& name, uint32_t& value) override;
    bool WriteString(const std::u16string& name, const std::u16string& value) override;
    bool WriteStrings(const std::vector<std::pair<std::u16string, std::u16string>>& values) override;

    const std::u16string& Path() const { return m_path; }

private:
    std::u16string m_path;
    uint32_t m_hive;
};

}  // namespace Utils
