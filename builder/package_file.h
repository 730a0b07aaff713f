#pragma once
// Finding the files of a boot package (the DOS program, the Linux kernel and RAM disk, the
// PXE loader and its files) by the names its product file gives. The first place that has
// the file wins:
//
//   1. the module's resource bundle (common/resource_file.h), by the name as it stands;
//   2. the package directory (the product file's directory), by the name as a relative path;
//   3. the folder the name's part before its last "/", ":" or "\" names in the package
//      directory, by the last part; once that folder exists, only the last part is used
//      from here on;
//   4. the folder of the builder's program (the builder setting "builder_exe_path", its
//      text before the last separator, relative to the process's current directory).
//
// A name that would leave the package directory (a full path, a drive, or ".." climbing
// above it) is refused with 0x40007 before any place is looked at: product files name files
// of their package, never files elsewhere on the machine. A name found nowhere raises
// 0x40011 (catalogue text 999). Both errors carry the name as "name".
#include "builder/configuration.h"
#include "fs/i_dir.h"

#include <string>

namespace Builder {

// The file opened for reading, at its start; `directory` may be null (steps 2 and 3 are
// then left out).
FilePtr OpenPackageFile(const std::u16string& name, i_dir* directory);

// Whether the name, read as a path relative to a directory, stays inside it.
bool StaysInsideDirectory(const std::u16string& name);

// The error of a package file that is not there, or that the package does not name.
Common::Error PackageFileNotFound(uint64_t site, const std::u16string& name);

}  // namespace Builder
