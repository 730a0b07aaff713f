#pragma once
// The registry as the second party of the dual archives. A field's dotted path, after the
// path transformer, names a value under HKEY_LOCAL_MACHINE: every component but the last
// is a subkey below the base key, the last one the value name ("EventTrace.Snmp.Address" is
// the value "Address" of BASE\EventTrace\Snmp). Blob and error fields are never kept there.
#include "serialization/dual_archive.h"

#include <memory>
#include <set>
#include <string>

namespace Serialization {

// Where a path lives: the key below HKEY_LOCAL_MACHINE and the value name. False for an
// empty path or one with an empty component.
bool RegistryPlaceOf(const std::u16string& baseKey, const std::string& path, std::u16string& key,
                     std::u16string& valueName);

class RegistrySource : public Source {
public:
    // Without a transformer the paths are taken as they are.
    RegistrySource(const std::u16string& baseKey, std::unique_ptr<PathTransformer> transformer);

    // Found when the value exists: a string value gives its text, a REG_DWORD or REG_QWORD
    // value its decimal text; values of other types are not found.
    bool Get(const std::string& path, ValueKind kind, std::u16string& text) override;

private:
    std::u16string m_base;
    std::unique_ptr<PathTransformer> m_transformer;
};

class RegistryDestination : public Destination {
public:
    enum Mode : uint32_t {
        kWrite = 0,    // write the new text over the existing value
        kCompare = 1,  // fail when the existing value's text differs from the new one
    };

    // Only the (transformed) paths in `paths` are looked at, and only values that exist.
    RegistryDestination(const std::u16string& baseKey, uint32_t mode, std::unique_ptr<PathTransformer> transformer,
                        const std::set<std::string>& paths);

    // Writing keeps the value's type: a REG_DWORD or REG_QWORD value gets the number of the
    // text, a string value the text (REG_SZ or REG_EXPAND_SZ as it was), a value of any other
    // type becomes REG_SZ. A failure (also a text that is no number for a number value) is
    // 0x9c0002 (catalogue text 394). Comparing fails with 0x9c0001 (catalogue text 395).
    void Put(const std::string& path, ValueKind kind, const std::u16string& text) override;

private:
    std::u16string m_base;
    uint32_t m_mode;
    std::unique_ptr<PathTransformer> m_transformer;
    std::set<std::string> m_paths;
};

}  // namespace Serialization
