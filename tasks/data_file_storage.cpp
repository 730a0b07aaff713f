/*
 * Keeps small keyed entries as files beneath a base directory, or hands them to a reboot manager
 * under a random identifier. Both storages name an entry through EntryFileName, so the relative
 * path is the same either way. In the directory storage, DoesExist and Read go through OpenEntry,
 * while Write works on the folder's Linux path in a fixed order: make the folder, take the lock,
 * clear stale temporaries, replace the file. Its file access runs inside a ProcessFileAccessScope.
 * Write throws on failure, whereas DoesExist and Remove catch Common::Error.
 */
#include "tasks/data_file_storage.h"

#include "common/file_object.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/directory.h"
#include "platform/impersonation.h"
#include "platform/path_map.h"
#include "platform/system_error.h"
#include "serialization/db/store_files.h"
#include "tasks/reboot_manager.h"

namespace TaskManagement {

namespace {

// Each value marks one place that raises or logs an error. The refused operations all carry code
// 1, so the site and the text are what tell them apart.
enum : uint64_t {
    kSiteEnumerate = 0x0090016100000001ull,
    kSiteNoPath = 0x0090016100000002ull,
    kSiteBadPath = 0x0090016100000003ull,
    kSiteLock = 0x0090016100000004ull,
    kSiteShortRead = 0x0090016100000005ull,
    kSiteTooLarge = 0x0090016100000006ull,
    kSiteBadKey = 0x0090016100000007ull,
    kSiteNoRandom = 0x0090016100000008ull,
    kSiteNoRebootManager = 0x0090016100000009ull,
    kSiteBootmediaDoesExist = 0x009001610000000aull,
    kSiteBootmediaRead = 0x009001610000000bull,
    kSiteBootmediaRemove = 0x009001610000000cull,
    kSiteBootmediaEnumerate = 0x009001610000000dull,
};

// Catalogue text 69, the folder of the entries.
const uint32_t kEntryFolderText = 69;

// The Linux folder of a directory object of the file layer, from its path text (a local
// directory writes its Linux path, a network one "\\server\share\...").
std::string LinuxFolderOf(i_dir& folder)
{
    const std::u16string text = folder.GetPathText();
    // The DB::Detail helpers work on Linux paths, so a directory without path text cannot be
    // written or cleared through them.
    if (text.empty())
        throw Common::FileError::Make(kSiteNoPath, Common::FileError::kNotSupported,
                                      "the directory has no path on disk");
    std::string path;
    uint32_t err = Platform::PathMap::Resolve(Common::WideToUtf8(text), "/", path);
    if (err != Platform::kErrorSuccess)
        throw Common::FileError::FromSystem(kSiteBadPath, "resolve", err, text);
    return path;
}

}  // namespace

// Both storages build their names here, so a change of folder or separator reaches the files on
// disk and the names given to the reboot manager alike.
std::u16string EntryFileName(const std::u16string& key)
{
    return Common::MessageCatalogue::StringOr(kEntryFolderText, u"Vornite") + u"/" + key;
}

// ---- DataFileStorage ----------------------------------------------------------------------

DataFileStorage::DataFileStorage(std::unique_ptr<i_dir> base) : m_base(std::move(base)) {}

DataFileStorage::~DataFileStorage() = default;

// OpenContainingDir takes the pointer by reference and moves it past the folder part: for
// "Vornite/reboot_task" it ends at "reboot_task". The pointer runs into the buffer of name, which
// must therefore outlive it.
i_dir::file_ptr DataFileStorage::OpenEntry(const std::u16string& key)
{
    const std::u16string name = EntryFileName(key);
    const char16_t* rest = name.c_str();
    i_dir::dir_ptr folder = m_base->OpenContainingDir(rest);
    if (!folder || m_base->HasError())
        return i_dir::file_ptr();
    return folder->OpenFile(rest, i_dir::OPEN_READ);
}

bool DataFileStorage::DoesExist(const std::u16string& key)
{
    // The scope is opened inside the try, so an error raised while opening it also answers false,
    // and it has ended before the handler runs.
    try {
        Platform::ProcessFileAccessScope asAgent;
        return OpenEntry(key) != nullptr;
    } catch (const Common::Error&) {
        return false;
    }
}

std::vector<uint8_t> DataFileStorage::Read(const std::u16string& key)
{
    // Has to come before OpenEntry and lasts to the end, so that the open, the size query and the
    // read all run under it.
    Platform::ProcessFileAccessScope asAgent;
    i_dir::file_ptr file = OpenEntry(key);
    if (!file)
        return {};
    const uint64_t size = file->size();
    // Size 0 means either an empty file or a failed size query. HasError separates the two for the
    // log; the result is the same.
    if (size == 0) {
        if (file->HasError())
            Common::Trace::LogError(Common::Trace::kDebug, file->GetErrorState());
        return {};
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly kMaxEntrySize bytes is still read.
    if (size > kMaxEntrySize) {
        Common::Error tooLarge =
            Common::FileError::Make(kSiteTooLarge, Common::FileError::kCorrupt, "the entry file is too large");
        tooLarge.SetParameter("key", key);
        Common::Trace::LogError(Common::Trace::kDebug, tooLarge);
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A short read drops everything that did arrive, so a caller never takes part of an entry for
    // the whole. If the file reports no error of its own, it ended early and an end-of-data error
    // is logged instead.
    if (file->read(bytes.data(), bytes.size()) != bytes.size()) {
        Common::Error shortRead = file->HasError()
                                      ? file->GetErrorState()
                                      : Common::FileError::Make(kSiteShortRead, Common::FileError::kEndOfData,
                                                                "the entry file ended before its size");
        Common::Trace::LogError(Common::Trace::kDebug, shortRead);
        return {};
    }
    return bytes;
}

void DataFileStorage::Write(const std::u16string& key, const std::vector<uint8_t>& data)
{
    const std::u16string name = EntryFileName(key);
    Platform::ProcessFileAccessScope asAgent;
    const char16_t* rest = name.c_str();
    i_dir::dir_ptr folder = m_base->OpenContainingDir(rest);
    if (!folder)
        throw m_base->GetError();
    // Taken only after OpenContainingDir has moved the pointer, so this is the last component
    // alone.
    const std::u16string fileName = rest;
    // The key "" gives "Vornite/" and so an empty name, while "." and ".." name directories. The
    // check stands before Create, so that a bad key makes no folder.
    if (fileName.empty() || fileName == u"." || fileName == u"..") {
        Common::Error bad = Common::FileError::Make(kSiteBadKey, Common::FileError::kInvalidArgument,
                                                    "the key names no file");
        bad.SetParameter("key", key);
        throw bad;
    }
    // The folder must exist before the lock is taken, because the lock file lives in it.
    if (!folder->Exists() && !folder->Create())
        throw folder->GetError();
    const std::string path = LinuxFolderOf(*folder);
    // The lock keeps the removal of temporaries that killed writers left apart from the
    // temporary of a writer that is still at work.
    Platform::FileLock lock;
    // The lock is held until the function returns and so covers both the clearing and the
    // replacement.
    if (!lock.Lock(DB::Detail::LockPathOf(path), true))
        throw Common::FileError::FromSystem(kSiteLock, "flock", Platform::GetLastError(), Common::Utf8ToWide(path));
    DB::Detail::RemoveStaleTemporaries(path);
    DB::Detail::WriteFileAtomically(path, Common::WideToUtf8(fileName), data.data(), data.size());
}

void DataFileStorage::Remove(const std::u16string& key)
{
    try {
        const std::u16string name = EntryFileName(key);
        Platform::ProcessFileAccessScope asAgent;
        const char16_t* rest = name.c_str();
        i_dir::dir_ptr folder = m_base->OpenContainingDir(rest);
        // An absent folder means there is nothing to delete, and an empty last component would
        // point at the folder itself. Both leave before a path is resolved.
        if (!folder || m_base->HasError() || !folder->Exists() || *rest == 0)
            return;
        DB::Detail::RemoveFileDurably(LinuxFolderOf(*folder), Common::WideToUtf8(rest));
    } catch (const Common::Error&) {
    }
}

std::vector<std::u16string> DataFileStorage::Enumerate()
{
    throw Common::Error(kSiteEnumerate, 1, "TaskManagement::DataFileStorage does not support Enumerate");
}

// ---- BootmediaDataFileStorage ---------------------------------------------------------------

BootmediaDataFileStorage::BootmediaDataFileStorage(RebootManagement::RebootManager* rebootManager)
    : m_rebootManager(rebootManager)
{
    // Throwing here means that no storage object exists without an identifier.
    if (!Common::Guid::CreateRandom(m_storageId))
        throw Common::Error(kSiteNoRandom, 1, "no random bytes for the storage identifier");
}

void BootmediaDataFileStorage::Write(const std::u16string& key, const std::vector<uint8_t>& data)
{
    if (!m_rebootManager)
        throw NoRebootManager(kSiteNoRebootManager);
    // Complete is reached only when the file was accepted, so a refused file never leads to a
    // completed identifier.
    Common::Error result = m_rebootManager->AddFile(m_storageId, EntryFileName(key), data);
    if (result.IsFailure())
        throw result;
    // Runs after each write, not once at the end: two writes give AddFile, Complete, AddFile,
    // Complete, all with the same identifier.
    result = m_rebootManager->Complete(m_storageId);
    if (result.IsFailure())
        throw result;
}

bool BootmediaDataFileStorage::DoesExist(const std::u16string&)
{
    throw Common::Error(kSiteBootmediaDoesExist, 1, "BootmediaDataFileStorage does not support DoesExist");
}

std::vector<uint8_t> BootmediaDataFileStorage::Read(const std::u16string&)
{
    throw Common::Error(kSiteBootmediaRead, 1, "BootmediaDataFileStorage does not support Read");
}

void BootmediaDataFileStorage::Remove(const std::u16string&)
{
    throw Common::Error(kSiteBootmediaRemove, 1, "BootmediaDataFileStorage does not support Remove");
}

std::vector<std::u16string> BootmediaDataFileStorage::Enumerate()
{
    throw Common::Error(kSiteBootmediaEnumerate, 1, "BootmediaDataFileStorage does not support Enumerate");
}

}  // namespace TaskManagement
