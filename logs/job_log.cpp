#include "logs/job_log.h"

#include "common/text.h"
#include "common/trace.h"
#include "platform/directory.h"

#include <boost/make_shared.hpp>

namespace LogViewManagement {

const Common::GUID kCommonLogJobId;
const char16_t kProductName[] = u"Vornite Plate Marshal";
const char16_t kProductVersion[] = u"10.0";
const char16_t kProductBuild[] = u"0";

namespace {

enum : uint64_t {
    kSiteNoContextFile = 0x00B3040100000001ull,
    kSiteContextTooLarge = 0x00B3040100000002ull,
    kSiteNoEventsFile = 0x00B3040100000003ull,
    kSiteEventsUnreadable = 0x00B3040100000004ull,
    kSiteTornTail = 0x00B3040100000005ull,
    kSiteCutFailed = 0x00B3040100000006ull,
    kSiteEntryNotStored = 0x00B3040100000007ull,
    kSiteEntryTooLarge = 0x00B3040100000008ull,
    kSiteContextNotStored = 0x00B3040100000009ull,
    kSiteTrimFailed = 0x00B304010000000aull,
    kSiteContextShort = 0x00B304010000000bull,
};

// The code of the store's own failures.
constexpr uint32_t kStoreErrorCode = 1;

Common::Error WithJob(Common::Error error, const Common::GUID& jobId)
{
    error.SetParameter("job", Common::GuidToWString(jobId));
    return error;
}

// Logs why an entry or a context did not reach its file.
void LogNotStored(uint64_t site, const char* what, const Common::GUID& jobId, const Common::Error& cause)
{
    Common::Error e(site, kStoreErrorCode, what);
    e.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kError, WithJob(e, jobId));
}

// The whole content of a small file, read from its start.
bool ReadAll(rio_file& file, uint64_t limit, std::vector<uint8_t>& bytes, Common::Error& error)
{
    const uint64_t size = file.size();
    if (file.HasError()) {
        error = file.TakeError();
        return false;
    }
    if (size > limit) {
        error = Common::FileError::Make(kSiteContextTooLarge, Common::FileError::kCorrupt,
                                        "the context file is larger than a packet may be");
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    if (!file.rewind() || file.read(bytes.data(), bytes.size()) != bytes.size()) {
        error = file.HasError() ? file.TakeError()
                                : Common::FileError::Make(kSiteContextShort, Common::FileError::kEndOfData,
                                                          "the context file ended early");
        return false;
    }
    return true;
}

}  // namespace

bool IsJobIdSet(const Common::GUID& jobId) { return jobId != kCommonLogJobId; }

JobLog::JobLog(const LogStore& store, const Common::GUID& jobId) : m_store(store), m_jobId(jobId) {}

JobLogPtr JobLog::Open(const LogStore& store, const Common::GUID& jobId, bool closeAtOnce)
{
    JobLogPtr log(new JobLog(store, jobId));
    log->ReadContext();
    log->ReadEvents();
    if (closeAtOnce)
        log->Close();
    return log;
}

void JobLog::ReadContext()
{
    Common::Error error;
    boost::shared_ptr<rio_file> file = OpenContextFile(m_store, m_jobId, error);
    std::vector<uint8_t> bytes;
    if (!file || !ReadAll(*file, m_store.maxPacketSize, bytes, error)) {
        Common::Error e(kSiteNoContextFile, kStoreErrorCode, "Cannot read context file.");
        e.SetCause(error);
        throw WithJob(e, m_jobId);
    }
    m_contextsSize = bytes.size();
    if (!bytes.empty())
        LoadLogContextFile(bytes.data(), bytes.size(), m_context);
    if (!m_context.empty())
        return;
    m_context.emplace("JobID", Common::GuidToWString(m_jobId));
    m_context.emplace("Product", kProductName);
    m_context.emplace("Version", kProductVersion);
    m_context.emplace("Build", kProductBuild);
}

void JobLog::ReadEvents()
{
    Common::Error error;
    m_eventsFile = OpenEventsFile(m_store, m_jobId, error);
    if (!m_eventsFile) {
        Common::Error e(kSiteNoEventsFile, kStoreErrorCode);
        e.SetCause(error);
        throw WithJob(e, m_jobId);
    }
    EventsReadResult read = ReadEntries(*m_eventsFile, m_jobId, m_store.maxPacketSize, m_entries, error);
    if (error.IsFailure()) {
        Common::Error e(kSiteEventsUnreadable, kStoreErrorCode);
        e.SetCause(error);
        throw WithJob(e, m_jobId);
    }
    if (read.damagedBytes != 0) {
        // Appending after a torn record would hide every later record behind it.
        Common::Error torn(kSiteTornTail, Common::FileError::kCorrupt,
                           "The events file ends in a damaged record, which is cut off.");
        torn.SetParameter("offset", static_cast<int64_t>(read.wholeEnd));
        torn.SetParameter("bytes", static_cast<int64_t>(read.damagedBytes));
        Common::Trace::LogError(Common::Trace::kWarning, WithJob(torn, m_jobId));
        if (!m_eventsFile->set_size(read.wholeEnd)) {
            Common::Error e(kSiteCutFailed, kStoreErrorCode);
            e.SetCause(m_eventsFile->TakeError());
            throw WithJob(e, m_jobId);
        }
    }
    m_eventsSize = read.wholeEnd;
    for (const LogEntryPtr& entry : m_entries)
        FollowTime(entry->Time);
}

void JobLog::FollowTime(int64_t time)
{
    if (m_oldestTime == 0 || m_oldestTime > time)
        m_oldestTime = time;
    if (m_newestTime < time)
        m_newestTime = time;
}

bool JobLog::AddEntry(const LogEntryPtr& entry)
{
    FollowTime(entry->Time);
    m_entries.push_back(entry);
    return AppendEntry(*entry);
}

bool JobLog::AppendEntry(const LogEntry& entry)
{
    std::vector<uint8_t> packet;
    try {
        packet = SaveLogEntry(entry);
    } catch (const Common::Error& e) {
        LogNotStored(kSiteEntryNotStored, "A log entry cannot be stored.", m_jobId, e);
        return false;
    }
    // A record that the reader would take for damage must not go out: it would cut off
    // every record after it.
    if (packet.size() > m_store.maxPacketSize) {
        Common::Error e = Common::FileError::Make(kSiteEntryTooLarge, Common::FileError::kInvalidArgument,
                                                  "the log entry is larger than a packet may be");
        LogNotStored(kSiteEntryNotStored, "A log entry cannot be stored.", m_jobId, e);
        return false;
    }

    Common::Error error;
    boost::shared_ptr<rio_file> file = m_eventsFile;
    if (!file) {
        // A closed log opens its file for this append only.
        file = OpenEventsFile(m_store, m_jobId, error);
        if (!file) {
            LogNotStored(kSiteEntryNotStored, "A log entry cannot be stored.", m_jobId, error);
            return false;
        }
    }
    // The whole records end where the last append (or the reading) left them.
    // Bytes after them are none of this log's records.
    uint64_t end = m_eventsSize;
    const uint64_t size = file->size();
    if (size < end)
        end = size;
    uint64_t sizeAfter = 0;
    if ((size > end && !file->set_size(end)) || file->HasError()) {
        LogNotStored(kSiteEntryNotStored, "A log entry cannot be stored.", m_jobId, file->TakeError());
        return false;
    }
    if (!AppendRecord(*file, end, MakeEventsRecord(packet), sizeAfter, error)) {
        LogNotStored(kSiteEntryNotStored, "A log entry cannot be stored.", m_jobId, error);
        return false;
    }
    m_eventsSize = sizeAfter;
    return true;
}

bool JobLog::Trim(int64_t time)
{
    if (m_oldestTime > time)
        return true;
    std::vector<LogEntryPtr> kept;
    for (const LogEntryPtr& entry : m_entries)
        if (entry->Time >= time)
            kept.push_back(entry);
    if (kept.size() == m_entries.size())
        return true;

    std::vector<uint8_t> bytes;
    for (const LogEntryPtr& entry : kept) {
        // An entry that never reached the file stays in memory only, as it was.
        try {
            std::vector<uint8_t> packet = SaveLogEntry(*entry);
            if (packet.size() > m_store.maxPacketSize)
                continue;
            std::vector<uint8_t> record = MakeEventsRecord(packet);
            bytes.insert(bytes.end(), record.begin(), record.end());
        } catch (const Common::Error&) {
        }
    }
    try {
        Common::Error error;
        if (!PrepareLogStore(m_store, error))
            throw error;
        ReplaceStoreFile(m_store.eventsFolder, JobFileName(m_jobId), bytes);
    } catch (const Common::Error& e) {
        LogNotStored(kSiteTrimFailed, "The events file cannot be rewritten.", m_jobId, e);
        return false;
    }
    // The file held is the one that was replaced.
    if (m_eventsFile) {
        Common::Error error;
        m_eventsFile = OpenEventsFile(m_store, m_jobId, error);
        if (!m_eventsFile)
            LogNotStored(kSiteTrimFailed, "The events file cannot be opened again.", m_jobId, error);
    }
    m_entries.swap(kept);
    m_eventsSize = bytes.size();
    m_oldestTime = 0;
    m_newestTime = 0;
    for (const LogEntryPtr& entry : m_entries)
        FollowTime(entry->Time);
    return true;
}

bool JobLog::WriteContext(const Serialization::ParametersMap& context)
{
    if (m_closed)
        return true;
    m_context = context;
    try {
        std::vector<uint8_t> packet = SaveLogContextFile(context);
        Common::Error error;
        if (!PrepareLogStore(m_store, error))
            throw error;
        ReplaceStoreFile(m_store.contextsFolder, JobFileName(m_jobId), packet);
        m_contextsSize = packet.size();
    } catch (const Common::Error& e) {
        LogNotStored(kSiteContextNotStored, "The context of a log cannot be stored.", m_jobId, e);
        return false;
    }
    return true;
}

void JobLog::Close()
{
    m_closed = true;
    m_eventsFile.reset();
}

bool JobLog::ContextValue(const std::string& key, std::u16string& value) const
{
    auto it = m_context.find(key);
    if (it == m_context.end())
        return false;
    value = it->second;
    return true;
}

bool JobLog::ContextJobId(Common::GUID& jobId) const
{
    std::u16string text;
    return ContextValue("JobID", text) && Common::Guid::Parse(jobId, text);
}

std::vector<std::u16string> ListJobLogNames(const LogStore& store)
{
    std::vector<std::u16string> names;
    Platform::DirectoryListing listing;
    if (!listing.Open(store.contextsFolder))
        return names;
    for (size_t i = 0; i < listing.Count(); ++i) {
        const std::string& name = listing.Name(i);
        // Names that start with "." are the store's temporary files.
        if (!name.empty() && name[0] != '.')
            names.push_back(Common::Utf8ToWide(name));
    }
    return names;
}

bool ThresholdAccumulator::Visit(const WalkItem& item)
{
    // Compared without the sum, which could pass the 64-bit range.
    if (item.size > m_limit - m_accumulated)
        return false;
    m_accumulated += item.size;
    m_noneAccepted = false;
    m_lastKey = item.key;
    return true;
}

}  // namespace LogViewManagement
