/*
 * Maps each key to one file, the encoded key plus a fixed suffix, in a single folder. Both public
 * ways of making a storage end in the private constructor, which makes the folder and sweeps out
 * stale temporaries. Write, Remove and MoveAside hold the folder's lock while they change it;
 * Read, DoesExist and Enumerate take no lock and count on a file being replaced as a whole. File
 * work runs inside a ProcessFileAccessScope, so that it is done as the agent and not as whoever
 * the thread acts for.
 */
#include "serialization/db/data_storage.h"

#include "common/file_object.h"
#include "common/text.h"
#include "platform/directory.h"
#include "platform/impersonation.h"
#include "platform/path_map.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"
#include "serialization/db/store_files.h"

namespace DB {

namespace {

// Must stay an array: Enumerate takes its length with sizeof, 5 with the terminator, so 4
// characters are cut from a name.
const char kSuffix[] = ".dat";

std::string ResolveFolder(const std::u16string& directory)
{
    std::string cwd;
    if (!Platform::CurrentDirectory(cwd))
        cwd = "/";
    std::string folder;
    uint32_t err = Platform::PathMap::Resolve(Common::WideToUtf8(directory), cwd, folder);
    // An empty text is refused even if it resolves; otherwise it could quietly stand for the
    // current directory.
    if (err != Platform::kErrorSuccess || directory.empty())
        throw Common::FileError::Make(0x009d020100000001ull, Common::FileError::kInvalidArgument,
                                      "the storage folder cannot be used");
    return folder;
}

}  // namespace

DataStorage::~DataStorage() = default;

// The delegated constructor runs first, so the storage folder already exists when a bad temporary
// directory makes this one throw.
FileDataStorage::FileDataStorage(const std::u16string& directory, const std::u16string& temporaryDirectory)
    : FileDataStorage(ResolveFolder(directory))
{
    if (!temporaryDirectory.empty()) {
        Platform::ProcessFileAccessScope asAgent;
        Detail::MakeFolder(ResolveFolder(temporaryDirectory));
    }
}

FileDataStorage::FileDataStorage(std::string folder) : m_folder(std::move(folder))
{
    Platform::ProcessFileAccessScope asAgent;
    Detail::MakeFolder(m_folder);
    Platform::FileLock lock;
    // Writers work under the same lock, so a temporary found while holding it belongs to no
    // running write. Failing to get the lock only skips the sweep; the storage still opens.
    if (lock.Lock(Detail::LockPathOf(m_folder), true))
        Detail::RemoveStaleTemporaries(m_folder);
}

std::unique_ptr<FileDataStorage> FileDataStorage::OpenNamed(const std::u16string& name)
{
    std::string folder = Platform::PathMap::Join(Platform::StateDirectory() + "/storage", Detail::EncodeName(name));
    // The private constructor is out of reach of std::make_unique, hence the plain new.
    return std::unique_ptr<FileDataStorage>(new FileDataStorage(folder));
}

std::string FileDataStorage::PathOf(const std::u16string& key) const
{
    return Platform::PathMap::Join(m_folder, Detail::EncodeName(key) + kSuffix);
}

bool FileDataStorage::DoesExist(const std::u16string& key)
{
    Platform::ProcessFileAccessScope asAgent;
    return Platform::FileExists(PathOf(key));
}

std::vector<uint8_t> FileDataStorage::Read(const std::u16string& key)
{
    Platform::ProcessFileAccessScope asAgent;
    std::vector<uint8_t> data;
    // A false result is reported as a missing key, with the key attached to the error as a
    // parameter.
    if (!Detail::ReadWholeFile(PathOf(key), data, kMaxObjectSize)) {
        Common::Error e = Common::FileError::Make(0x009d020100000002ull, Common::FileError::kNotFound, "no such key");
        e.SetParameter("key", key);
        throw e;
    }
    return data;
}

void FileDataStorage::Write(const std::u16string& key, const std::vector<uint8_t>& data)
{
    std::string name = Detail::EncodeName(key) + kSuffix;
    Platform::ProcessFileAccessScope asAgent;
    Platform::FileLock lock;
    // The lock belongs to the folder, not to the key, so changes to different keys wait for each
    // other too.
    if (!lock.Lock(Detail::LockPathOf(m_folder), true))
        throw Common::FileError::FromSystem(0x009d020100000003ull, "flock", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
    Detail::WriteFileAtomically(m_folder, name, data.data(), data.size());
}

void FileDataStorage::Remove(const std::u16string& key)
{
    std::string name = Detail::EncodeName(key) + kSuffix;
    Platform::ProcessFileAccessScope asAgent;
    Platform::FileLock lock;
    if (!lock.Lock(Detail::LockPathOf(m_folder), true))
        throw Common::FileError::FromSystem(0x009d020100000004ull, "flock", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
    Detail::RemoveFileDurably(m_folder, name);
}

// With ".broken", "7.dat" becomes "7.dat.broken", which Enumerate passes over. The suffix must not
// itself end in ".dat": "7.dat.dat" would be listed as key "7.dat".
void FileDataStorage::MoveAside(const std::u16string& key, const std::string& suffix)
{
    std::string from = PathOf(key);
    Platform::ProcessFileAccessScope asAgent;
    Platform::FileLock lock;
    if (!lock.Lock(Detail::LockPathOf(m_folder), true))
        throw Common::FileError::FromSystem(0x009d020100000006ull, "flock", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
    if (!Platform::RenameFile(from, from + suffix)) {
        // Taken at once, before another call can replace it. A missing file ends the call early,
        // as no rename needs syncing.
        uint32_t err = Platform::GetLastError();
        if (err == Platform::kErrorFileNotFound || err == Platform::kErrorPathNotFound)
            return;
        throw Common::FileError::FromSystem(0x009d020100000007ull, "rename", err, Common::Utf8ToWide(from));
    }
    // The rename survives a crash only once the directory itself is on disk.
    if (!Platform::SyncDirectory(m_folder))
        throw Common::FileError::FromSystem(0x009d020100000008ull, "fsync", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
}

std::vector<std::u16string> FileDataStorage::Enumerate()
{
    Platform::ProcessFileAccessScope asAgent;
    Platform::DirectoryListing listing;
    if (!listing.Open(m_folder))
        throw Common::FileError::FromSystem(0x009d020100000005ull, "opendir", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
    std::vector<std::u16string> keys;
    const size_t suffix = sizeof kSuffix - 1;
    for (size_t i = 0; i < listing.Count(); ++i) {
        const std::string& name = listing.Name(i);
        std::u16string key;
        // Needs at least one character before the suffix, and a stem that decodes. The lock file
        // and temporaries fail the suffix test; "x%2f.dat" fails decoding.
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0 &&
            Detail::DecodeName(name.substr(0, name.size() - suffix), key))
            keys.push_back(key);
    }
    return keys;
}

}  // namespace DB
