#pragma once
// Add-on libraries that contribute files to a Linux configuration's RAM disk.
//
// The initrd element of a configuration lists the add-ons by name:
//   <initrd ...><ramdisk_registry><addon name="netcfg"/>...</ramdisk_registry></initrd>
// CollectFiles loads each add-on, in document order and as often as it is listed, from the
// configuration's base directory (the directory's path text, ending with a separator,
// followed by the name and ".dll"), calls its export
//   int32_t AppendToRamdiskRegistry(const char16_t* directory)
// with a fresh private temporary directory (a zero-terminated UTF-16 path ending with a
// separator), and unloads it again; 0 is success. Every regular file found below the
// directory afterwards becomes part of the RAM disk, named by its path relative to the
// directory with "/" between the parts ("etc/addon.conf"). The directory is removed at the
// end, also when something fails; links that an add-on leaves there are neither followed
// nor their targets removed.
//
// Failures (Common::Error): an add-on that cannot be loaded, the shared-library error; an
// add-on file that another user could have changed, a missing export, a result other than 0
// or a produced file that cannot be opened, 0x180012 without text; the temporary directory
// that cannot be made, the file layer's error. Add-ons after a failing one are not called;
// files collected before a failure stay in the caller's list.
#include "common/file_object.h"
#include "common/xml/xml_parser.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Builder {

// A file an add-on produced, open for reading, with its path inside the RAM disk.
struct CollectedFile {
    boost::shared_ptr<ro_file> file;
    std::u16string path;
};
typedef std::vector<CollectedFile> CollectedFileList;

class RamdiskRegistry {
public:
    // Runs every add-on and appends what they produced to `files`. Calls on one object must
    // not overlap.
    virtual void CollectFiles(const std::u16string& baseDirectoryPath, CollectedFileList& files) = 0;
    virtual ~RamdiskRegistry();
};

// The registry of an "initrd" (or "initrd64") element: null when it has no
// "ramdisk_registry" child or that names no add-on. An "addon" without "name", or with a
// name that is not a plain file name (a "/", "\", ".." or NUL in it), raises 0x180010 with
// catalogue text 1205.
std::unique_ptr<RamdiskRegistry> CreateRamdiskRegistry(const xml_parser::tag& initrd);

}  // namespace Builder
