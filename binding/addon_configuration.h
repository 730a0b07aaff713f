#pragma once
// Core::AddonConfiguration: the add-on modules that the module's configuration files name.
//
// A configuration file is an XML document (text or the binary form) with a root element
// of any name. Below it, an element "addons" groups further elements, nested to any depth,
// and an element "module" names one add-on module by its attribute "path"; every other
// element, with all it holds, and a "module" without "path" are ignored. Names are matched
// exactly. A module path is in Windows or Linux form (fs/local_path.h) and given on as a
// Linux path; a relative one is taken from the configuration file's folder.
//
// Because these files decide which code the service runs, a file is read only when it and
// its folder are trusted (platform/trusted_file.h): the agent's own or root's and writable
// by nobody else. Any thread may use the object; files are read outside its lock.
#include "common/error.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Core {

namespace AddonErrorCode {
enum : uint32_t {
    // The add-on loader's general failure: an unusable module folder, or a module that does
    // not load ("Failed to load addon: " and its path).
    kLoader = 0xC10001,
    // A module without the export "LoadAddons".
    kNoEntry = 0xC10002,
    // A configuration file that cannot be opened or is no XML document (catalogue text
    // 543, ": " and the path).
    kInvalidConfiguration = 0xC10003,
    // The loading stopped at a failure.
    kLoadingStopped = 0xC10004,
    // A configuration file or module that others than the agent's user or root may change:
    // refused (catalogue text 543, ": " and the path; the reason says why).
    kUntrusted = 0xC10005,
};
// Catalogue number of the text of kInvalidConfiguration and kUntrusted.
const uint32_t kTextInvalidConfiguration = 543;
}  // namespace AddonErrorCode

class AddonConfiguration {
public:
    AddonConfiguration() = default;
    // Loads every file in order; the first failure is thrown.
    explicit AddonConfiguration(const std::vector<std::u16string>& files);
    AddonConfiguration(const AddonConfiguration&) = delete;
    AddonConfiguration& operator=(const AddonConfiguration&) = delete;

    // Reads one file (an absolute path) and appends its modules to that file's list; a
    // file loaded twice contributes twice. Failures: kInvalidConfiguration, kUntrusted.
    void LoadFile(Common::Error& result, const std::u16string& path);
    // Every file's modules, the files in ascending order of their paths, each file's
    // modules in document order.
    void GetModules(std::vector<std::u16string>& modules) const;

private:
    mutable std::mutex m_lock;
    std::map<std::u16string, std::vector<std::u16string>> m_files;
};

}  // namespace Core
