/*
 * Keeps each job's log in two files and reads, appends and replaces their content. Opening either
 * file first goes through PrepareLogStore, which makes the folders and clears old temporaries.
 * ReadEntries walks the records and reports where the last whole one ends; that offset is the
 * `end` which AppendRecord expects, with MakeEventsRecord supplying the bytes. Failures come back
 * through an `error` argument, except in ReplaceStoreFile, which throws. The set of cleaned
 * folders is shared by the whole process and has its own lock; the files have none.
 */
#include "logs/log_store.h"

#include "common/bytes.h"
#include "common/disk_file.h"
#include "common/text.h"
#include "common/trace.h"
#include "fs/file_system.h"
#include "platform/directory.h"
#include "platform/path_map.h"
#include "platform/system_error.h"
#include "serialization/db/store_files.h"

#include <mutex>
#include <set>

namespace LogViewManagement {

const char kEventsFolderName[] = "LogEvents";
const char kContextsFolderName[] = "LogContexts";

namespace {

enum : uint64_t {
    kSiteMakeFolder = 0x00B3030100000001ull,
    kSitePassedOver = 0x00B3030100000002ull,
    kSiteShortRead = 0x00B3030100000003ull,
};

constexpr size_t kLengthSize = 4;

// The folders whose stale temporaries were removed in this process.
std::mutex g_preparedLock;
// Guarded by g_preparedLock and keyed by the folder text as given, so two spellings of one folder
// count as two.
std::set<std::string> g_prepared;

bool MakeFolder(const std::string& folder, Common::Error& error)
{
    if (Platform::CreateDirectories(folder))
        return true;
    error = Common::FileError::FromSystem(kSiteMakeFolder, "mkdir", Platform::GetLastError(), Common::Utf8ToWide(folder));
    return false;
}

void RemoveStaleTemporariesOnce(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> hold(g_preparedLock);
        // `second` is true only for the first insertion of a folder, so later opens skip the scan.
        // The lock is released before the disk work starts.
        if (!g_prepared.insert(folder).second)
            return;
    }
    DB::Detail::RemoveStaleTemporaries(folder);
}

boost::shared_ptr<rio_file> OpenStoreFile(const LogStore& store, const std::string& path, Common::Error& error)
{
    // Has to come first: opening creates a missing file, but not the folder it belongs in.
    if (!PrepareLogStore(store, error))
        return boost::shared_ptr<rio_file>();
    return Common::DiskFile::Open(path, Platform::kFileReadWrite, Platform::kOpenAlways, error);
}

// Reads exactly `size` bytes; false with the reason in `error` when fewer came.
bool ReadExactly(ro_file& file, void* buffer, size_t size, Common::Error& error)
{
    if (file.read(buffer, size) == size)
        return true;
    // A short read without a file error means the data ran out, so an end-of-data error is made
    // here; otherwise the caller would get false with no reason.
    error = file.HasError() ? file.TakeError()
                            : Common::FileError::Make(kSiteShortRead, Common::FileError::kEndOfData,
                                                      "the events file ended early");
    return false;
}

void LogPassedOver(const Common::GUID& jobId, uint64_t offset, const Common::Error& cause)
{
    Common::Error e(kSitePassedOver, Common::FileError::kCorrupt, "A log entry that cannot be read was passed over.");
    e.SetParameter("job", Common::GuidToWString(jobId));
    e.SetParameter("offset", static_cast<int64_t>(offset));
    e.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kWarning, e);
}

}  // namespace

LogStore LogStore::In(const std::string& folder)
{
    LogStore store;
    store.eventsFolder = Platform::PathMap::Join(folder, kEventsFolderName);
    store.contextsFolder = Platform::PathMap::Join(folder, kContextsFolderName);
    return store;
}

const LogStore& LogStore::Current()
{
    // Initialised once, even with several threads calling, so a later change of the working
    // directory does not move the store. If the lambda throws, the next call tries again.
    static const LogStore store = [] {
        std::unique_ptr<i_dir> current = OpenCurrentDirectory();
        return In(Common::WideToUtf8(current->GetPathText()));
    }();
    return store;
}

std::string JobFileName(const Common::GUID& jobId) { return Common::GuidToString(jobId); }

std::string EventsPath(const LogStore& store, const Common::GUID& jobId)
{
    return Platform::PathMap::Join(store.eventsFolder, JobFileName(jobId));
}

std::string ContextPath(const LogStore& store, const Common::GUID& jobId)
{
    return Platform::PathMap::Join(store.contextsFolder, JobFileName(jobId));
}

bool PrepareLogStore(const LogStore& store, Common::Error& error)
{
    // Both folders must exist before either is cleaned; when the first cannot be made, the second
    // is not tried.
    if (!MakeFolder(store.eventsFolder, error) || !MakeFolder(store.contextsFolder, error))
        return false;
    RemoveStaleTemporariesOnce(store.eventsFolder);
    RemoveStaleTemporariesOnce(store.contextsFolder);
    return true;
}

boost::shared_ptr<rio_file> OpenEventsFile(const LogStore& store, const Common::GUID& jobId, Common::Error& error)
{
    return OpenStoreFile(store, EventsPath(store, jobId), error);
}

boost::shared_ptr<rio_file> OpenContextFile(const LogStore& store, const Common::GUID& jobId, Common::Error& error)
{
    return OpenStoreFile(store, ContextPath(store, jobId), error);
}

EventsReadResult ReadEntries(ro_file& file, const Common::GUID& jobId, uint32_t maxPacketSize,
                             std::vector<LogEntryPtr>& entries, Common::Error& error)
{
    EventsReadResult result;
    error = Common::Error();
    const uint64_t size = file.size();
    if (file.HasError()) {
        error = file.TakeError();
        return result;
    }
    // The file may have been read or appended to before, so its position can be anywhere.
    if (!file.rewind()) {
        error = file.TakeError();
        return result;
    }
    std::vector<uint8_t> packet;
    uint64_t offset = 0;
    // The subtraction cannot wrap, because offset only advances by lengths already checked against
    // the size. With 20 bytes, a first record of length 6 ends at 10; a next length of 8 exceeds
    // the 20 - 10 - 4 = 6 bytes left, so reading stops with wholeEnd 10 and damagedBytes 10.
    while (size - offset >= kLengthSize) {
        uint8_t length[kLengthSize];
        if (!ReadExactly(file, length, sizeof length, error))
            return result;
        const uint32_t n = Common::GetU32(length);
        // A length that the file or the limit cannot hold ends the records: a torn last
        // record, or damage after which nothing can be framed.
        if (n > maxPacketSize || n > size - offset - kLengthSize)
            break;
        packet.resize(n);
        if (!ReadExactly(file, packet.data(), n, error))
            return result;
        // A packet that fails to load still counts as a whole record: offset and wholeEnd move
        // past it, so it stays in the file and the records after it are still read.
        try {
            entries.push_back(LoadLogEntry(packet.data(), n));
        } catch (const Common::Error& e) {
            LogPassedOver(jobId, offset, e);
            result.allRead = false;
        }
        offset += kLengthSize + n;
        result.wholeEnd = offset;
    }
    result.damagedBytes = size - result.wholeEnd;
    return result;
}

std::vector<uint8_t> MakeEventsRecord(const std::vector<uint8_t>& packet)
{
    // A packet of 3 bytes gives a record of 7: 03 00 00 00, then the packet. The size must fit in
    // 32 bits, and a packet above the reader's maxPacketSize would end ReadEntries at this record.
    std::vector<uint8_t> record(kLengthSize + packet.size());
    Common::SetU32(record.data(), static_cast<uint32_t>(packet.size()));
    std::copy(packet.begin(), packet.end(), record.begin() + kLengthSize);
    return record;
}

bool AppendRecord(rio_file& file, uint64_t end, const std::vector<uint8_t>& record, uint64_t& sizeAfter,
                  Common::Error& error)
{
    // The file must already end at `end`. Bytes beyond it could remain after a shorter record, and
    // sizeAfter, for example 10 + 7 = 17, would not be the real size.
    if (!file.seek(static_cast<int64_t>(end))) {
        error = file.TakeError();
        return false;
    }
    // The file writes straight to the kernel: once the write returns, the record outlives
    // the process. Its flush would sync to the device, which an entry does not wait for.
    file.write_checked(record.data(), record.size());
    if (!file.HasError()) {
        sizeAfter = end + record.size();
        return true;
    }
    // Taken before the cut, so the caller gets the reason for the failed write; a failure of the
    // cut itself is only logged.
    error = file.TakeError();
    // Cut off what part of the record went out, so that the next record starts whole.
    if (!file.set_size(end))
        Common::Trace::LogError(Common::Trace::kError, file.TakeError());
    return false;
}

// An existing handle may still refer to the replaced file, so open the file again before
// appending.
void ReplaceStoreFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    DB::Detail::WriteFileAtomically(folder, name, bytes.data(), bytes.size());
}

}  // namespace LogViewManagement
