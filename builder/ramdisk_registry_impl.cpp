#include "builder/ramdisk_registry_impl.h"

#include "builder/builder_error.h"
#include "builder/temp_files.h"
#include "common/random.h"
#include "common/shared_library.h"
#include "common/text.h"
#include "fs/winnt_dir.h"
#include "platform/directory.h"
#include "platform/shared_library.h"
#include "platform/system_error.h"

#include <cstdint>
#include <cstdio>

namespace Builder {

namespace {

typedef int32_t (*AppendToRamdiskRegistryFunction)(const char16_t* directory);

const char kAppendExport[] = "AppendToRamdiskRegistry";
const char16_t kDirectoryPrefix[] = u"ramdisk.registry.";
const char16_t kLibrarySuffix[] = u".dll";
// How often a new name is drawn when the one drawn is taken.
const int kNameAttempts = 16;
// Deeper trees are left out rather than risk the stack (the removal stops at the same depth).
const int kMaxDepth = 256;

// An add-on name must stay a file name inside the base directory.
bool IsPlainName(const std::u16string& name)
{
    return name.find_first_of(std::u16string(u"/\\\0", 3)) == std::u16string::npos &&
           name.find(u"..") == std::u16string::npos;
}

Common::Error AddonError(uint64_t site, const std::u16string& path)
{
    Common::Error e(site, ErrorCode::kRamdiskAddon);
    e.SetParameter("path", path);
    return e;
}

// Removes the temporary directory with everything in it when the collection ends, however
// it ends.
class RemoveOnExit {
public:
    explicit RemoveOnExit(i_dir& dir) : m_dir(dir) {}
    ~RemoveOnExit() { m_dir.RemoveTree(i_dir::REMOVE_WITH_SELF); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    i_dir& m_dir;
};

}  // namespace

RamdiskRegistry::~RamdiskRegistry() = default;

std::u16string NewRamdiskDirectoryName()
{
    uint8_t bytes[2] = {0, 0};
    if (!Common::RandomBytes(bytes, sizeof bytes))
        throw Common::FileError::Make(0x0018001200000001ull, Common::FileError::kIoFailure, "no random bytes");
    unsigned value = static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", value);
    return kDirectoryPrefix + Common::WidenAscii(digits);
}

RamdiskRegistryImpl::RamdiskRegistryImpl(std::vector<std::u16string> addons)
    : m_addons(std::move(addons)), m_directoryName(NewRamdiskDirectoryName())
{
}

RamdiskRegistryImpl::~RamdiskRegistryImpl() = default;

i_dir::dir_ptr RamdiskRegistryImpl::MakeDirectory()
{
    std::string root = TempFolder();
    for (int attempt = 0;; ++attempt) {
        std::string path = root + "/" + Common::WideToUtf8(m_directoryName);
        if (Platform::CreateDirectory(path))
            return i_dir::dir_ptr(new winnt_dir(path));
        uint32_t err = Platform::GetLastError();
        if (err != Platform::kErrorAlreadyExists || attempt + 1 >= kNameAttempts)
            throw Common::FileError::FromSystem(0x0018001200000003ull, "mkdir", err, Common::Utf8ToWide(path));
        m_directoryName = NewRamdiskDirectoryName();
    }
}

void RamdiskRegistryImpl::CollectFiles(const std::u16string& baseDirectoryPath, CollectedFileList& files)
{
    i_dir::dir_ptr dir = MakeDirectory();
    RemoveOnExit remove(*dir);
    std::u16string directory = dir->GetPathText();
    for (const std::u16string& name : m_addons)
        RunAddon(baseDirectoryPath, name, directory);
    Walk(*dir, directory.size(), files, 0);
}

void RamdiskRegistryImpl::RunAddon(const std::u16string& baseDirectoryPath, const std::u16string& name,
                                   const std::u16string& directory)
{
    std::u16string path = baseDirectoryPath + name + kLibrarySuffix;
    // A library that is not there is left to the loader, which says so; one that another
    // user could have written is not loaded at all.
    if (Platform::CheckLibraryFile(Common::WideToUtf8(path)) == Platform::kErrorAccessDenied)
        throw AddonError(0x0018001200000004ull, path);
    boost::shared_ptr<Common::SharedLibrary> library = Common::SharedLibrary::Load(path);
    AppendToRamdiskRegistryFunction append = library->FindFunction<AppendToRamdiskRegistryFunction>(kAppendExport);
    if (!append)
        throw AddonError(0x0018001200000005ull, path);
    int32_t result = append(directory.c_str());
    library.reset();
    if (result != 0)
        throw AddonError(0x0018001200000006ull, path).SetParameter("result", result);
}

void RamdiskRegistryImpl::Walk(i_dir& dir, size_t rootLength, CollectedFileList& files, int depth)
{
    i_dir::iterator_ptr it = dir.List();
    if (!it) {
        if (depth == 0)
            throw dir.GetError();
        return;
    }
    std::u16string prefix = dir.GetPathText();
    for (; !it->HasError(); it->Next()) {
        const char16_t* entryName = it->GetName();
        if (!entryName)
            continue;
        std::u16string full = prefix + entryName;
        // Links of every kind, devices, FIFOs and sockets are skipped: only what really lies
        // inside the directory goes into the RAM disk.
        file_type type = it->GetType();
        if (type == FILE_REGULAR) {
            i_dir::file_ptr file = dir.OpenFileAt(it.get());
            if (!file)
                throw AddonError(0x0018001200000007ull, full);
            std::u16string relative = full.substr(rootLength);
            for (char16_t& c : relative)
                if (c == u'\\')
                    c = u'/';
            files.push_back(CollectedFile{file, relative});
        } else if (type == FILE_DIRECTORY && depth < kMaxDepth) {
            i_dir::dir_ptr sub = dir.OpenDirAt(it.get());
            if (sub)
                Walk(*sub, rootLength, files, depth + 1);
        }
    }
}

std::unique_ptr<RamdiskRegistry> CreateRamdiskRegistry(const xml_parser::tag& initrd)
{
    const xml_parser::tag* registry = initrd.find_child("ramdisk_registry");
    if (!registry)
        return nullptr;
    std::vector<std::u16string> names;
    for (const auto& child : registry->children()) {
        if (child->name() != "addon")
            continue;
        if (!child->has_attribute("name"))
            throw InvalidRamdiskError(0x0018001000000001ull);
        std::u16string name = child->get_wide_attribute("name");
        if (!IsPlainName(name))
            throw InvalidRamdiskError(0x0018001000000002ull).SetParameter("addon", name);
        names.push_back(name);
    }
    if (names.empty())
        return nullptr;
    return std::unique_ptr<RamdiskRegistry>(new RamdiskRegistryImpl(std::move(names)));
}

}  // namespace Builder
