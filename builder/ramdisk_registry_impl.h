#pragma once
// RamdiskRegistryImpl: the add-on runner behind Builder::RamdiskRegistry (see
// builder/ramdisk_registry.h for what it does and how it fails).
//
// Each CollectFiles call makes its own private directory under the agent's temporary
// folder (Common::Resource::TempDirectory(), created with mode 0700 when missing), named
// "ramdisk.registry." and four upper-case hexadecimal digits of two random bytes. The name
// is made exclusively: when something already stands there, new random bytes are drawn;
// an existing directory is never reused. The walk and the removal look at entries without
// following links, so a link an add-on leaves can neither pull outside files into the RAM
// disk nor have them removed.
#include "builder/ramdisk_registry.h"
#include "fs/i_dir.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Builder {

class RamdiskRegistryImpl : public RamdiskRegistry {
public:
    explicit RamdiskRegistryImpl(std::vector<std::u16string> addons);
    ~RamdiskRegistryImpl() override;

    void CollectFiles(const std::u16string& baseDirectoryPath, CollectedFileList& files) override;

    const std::vector<std::u16string>& Addons() const { return m_addons; }
    // The name of the temporary directory the next (or the running) collection uses.
    const std::u16string& DirectoryName() const { return m_directoryName; }

private:
    // Makes the temporary directory and opens it.
    i_dir::dir_ptr MakeDirectory();
    void RunAddon(const std::u16string& baseDirectoryPath, const std::u16string& name, const std::u16string& directory);
    // Appends the regular files below `dir` to `files`; `rootLength` is the length of the
    // temporary directory's path text.
    void Walk(i_dir& dir, size_t rootLength, CollectedFileList& files, int depth);

    std::vector<std::u16string> m_addons;
    std::u16string m_directoryName;
};

// "ramdisk.registry." and the four hexadecimal digits of a new random number.
std::u16string NewRamdiskDirectoryName();

}  // namespace Builder
