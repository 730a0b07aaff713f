#include "builder/package_file.h"

#include "builder/product_catalogue.h"
#include "common/resource_file.h"
#include "common/text.h"
#include "fs/file_system.h"

#include <cctype>
#include <memory>

namespace Builder {

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The text before the last "/", ":" or "\"; empty when there is none.
std::u16string FolderOf(const std::u16string& path)
{
    size_t cut = path.find_last_of(u"/:\\");
    if (cut == std::u16string::npos)
        return std::u16string();
    // "/builder" lies in the root, not in the current directory.
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

FilePtr OpenIn(i_dir& directory, const std::u16string& name, unsigned flags)
{
    FilePtr file = directory.OpenFile(name, flags);
    return file && !file->HasError() ? file : FilePtr();
}

// Step 4: the folder of the builder's program.
FilePtr OpenBesideBuilder(const std::u16string& name)
{
    Processor::String program;
    if (!ReadBuilderSetting("builder_exe_path", program))
        return FilePtr();
    std::unique_ptr<i_dir> current = OpenCurrentDirectory();
    if (!current)
        return FilePtr();
    std::u16string folder = FolderOf(program.ToWide());
    i_dir::dir_ptr dir = current->OpenDir(folder.empty() ? std::u16string(u".") : folder);
    return dir ? OpenIn(*dir, name, i_dir::OPEN_READ) : FilePtr();
}

}  // namespace

bool StaysInsideDirectory(const std::u16string& name)
{
    if (!name.empty() && IsSeparator(name[0]))
        return false;
    // "C:x" is a path on drive C.
    if (name.size() >= 2 && name[1] == u':' && name[0] < 0x80 && std::isalpha(static_cast<int>(name[0])))
        return false;
    int depth = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        std::u16string part = name.substr(start, end - start);
        if (part == u"..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != u".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

Common::Error PackageFileNotFound(uint64_t site, const std::u16string& name)
{
    return Common::Error::FromCatalogue(site, Common::FileError::kNotFound, Common::FileError::kTextNotFound)
        .SetParameter("name", name);
}

FilePtr OpenPackageFile(const std::u16string& name, i_dir* directory)
{
    if (!StaysInsideDirectory(name))
        throw Common::FileError::Make(0x0018400700000001ull, Common::FileError::kInvalidArgument,
                                      "a package file outside its package directory")
            .SetParameter("name", name);
    if (FilePtr file = Common::ResourceFile::Open(Common::WideToUtf8(name)))
        return file;
    std::u16string rest = name;
    if (directory) {
        if (FilePtr file = OpenIn(*directory, name, i_dir::OPEN_READ))
            return file;
        const char16_t* last = name.c_str();
        i_dir::dir_ptr folder = directory->OpenContainingDir(last);
        if (folder && folder->Exists()) {
            if (FilePtr file = OpenIn(*folder, last, i_dir::OPEN_READ | i_dir::OPEN_SHARE_DELETE))
                return file;
            rest = last;
        }
    }
    if (FilePtr file = OpenBesideBuilder(rest))
        return file;
    throw PackageFileNotFound(0x0018401100000001ull, name);
}

}  // namespace Builder
