#include "logs/event_logger.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "core/zul/machine_id.h"
#include "core/zul/owner_access.h"
#include "jobs/job_events.h"
#include "platform/directory.h"
#include "platform/path_map.h"
#include "platform/system_error.h"

#include <boost/bind/bind.hpp>

namespace LogViewManagement {

namespace {

enum : uint64_t {
    kSiteStoredLogUnreadable = 0x00B3050100000001ull,
    kSiteRemoveFailed = 0x00B3050100000002ull,
};

// "Журнал был очищен пользователем "{0}"."
constexpr uint32_t kTextLogsCleared = 1301;

bool QualifiesForLog(const EventManagement::Event& event)
{
    if (event.Severity == 0)
        return false;
    // The task-progress event.
    if (event.Type == 5 && event.SubType == 5)
        return false;
    // Of the job events only the job message is logged.
    if (event.Type == JobManagement::kJobEventType && event.SubType != 5)
        return false;
    return true;
}

bool ClosesJobLog(uint32_t status)
{
    return status == JobManagement::kJobCompleted || status == JobManagement::kJobFailed ||
           status == JobManagement::kJobCancelled;
}

JobLogInfo InfoOf(const JobLog& log)
{
    JobLogInfo info;
    info.Context = log.Context();
    info.OldestTime = log.OldestTime();
    info.NewestTime = log.NewestTime();
    info.Entries = log.Entries();
    info.ContextsSize = log.ContextsSize();
    info.EventsSize = log.EventsSize();
    return info;
}

// Removes a file of the store; one that is not there counts as removed.
bool RemoveStoreFile(const std::string& path, Common::Error& error)
{
    if (Platform::DeleteFile(path))
        return true;
    const uint32_t code = Platform::GetLastError();
    if (code == Platform::kErrorFileNotFound || code == Platform::kErrorPathNotFound)
        return true;
    error = Common::FileError::FromSystem(kSiteRemoveFailed, "unlink", code, Common::Utf8ToWide(path));
    return false;
}

// Removes the files of the folder whose names are GUID texts; folders, links to folders and
// every other name stay. A folder that cannot be listed is left as it is.
void RemoveGuidNamedFiles(const std::string& folder)
{
    Platform::DirectoryListing listing;
    if (!listing.Open(folder))
        return;
    for (size_t i = 0; i < listing.Count(); ++i) {
        Common::GUID id;
        Platform::EntryInfo info;
        if (!Common::Guid::Parse(id, listing.Name(i)) || !listing.Info(i, info))
            continue;
        if (info.kind == Platform::EntryKind::kDirectory || info.kind == Platform::EntryKind::kLinkToDirectory ||
            info.kind == Platform::EntryKind::kMountPoint)
            continue;
        Common::Error error;
        if (!RemoveStoreFile(Platform::PathMap::Join(folder, listing.Name(i)), error))
            Common::Trace::LogError(Common::Trace::kWarning, error);
    }
}

std::u16string CurrentUserOrNobody()
{
    if (!ZUL::HasOperationalContext())
        return std::u16string();
    std::u16string id;
    try {
        ZUL::GetCurrentUserId(id);
    } catch (const Common::Error&) {
        id.clear();
    }
    return id;
}

MessageCreatorRegistry::ContextSource SourceOf(const ContextProviderPtr& provider)
{
    if (!provider)
        return MessageCreatorRegistry::ContextSource();
    return boost::bind(&ContextProvider::Provide, provider, boost::placeholders::_1);
}

}  // namespace

EventLogger::EventLogger(LogsObserver* observer, const ContextProviderPtr& provider, const LogStore& store)
    : m_store(store),
      m_ownMachineId(ZUL::GetCurrentMachineId()),
      m_observer(observer),
      m_provider(provider),
      m_creators(SourceOf(provider))
{
    LoadStoredLogs();
}

EventLogger::~EventLogger() = default;

Common::Error EventLogger::Handle(const EventManagement::EventPtr& event)
{
    if (!event)
        return Common::Error();
    try {
        if (QualifiesForLog(*event))
            LogEvent(*event);
        CloseFinishedJob(*event);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

void EventLogger::LogEvent(const EventManagement::Event& event)
{
    if (event.MachineID != m_ownMachineId)
        return;
    // Made before the lock: the creators may ask the context provider, which waits for
    // other components.
    const LogEntryPtr entry = m_creators.CreateEntry(event);
    if (entry->Message.empty())
        return;
    Append(event.JobID, entry);
}

void EventLogger::CloseFinishedJob(const EventManagement::Event& event)
{
    if (event.Type != JobManagement::kJobEventType || event.SubType != 4)
        return;
    const JobManagement::JobStatusEvent status(event);
    if (!ClosesJobLog(status.Data.Status))
        return;
    Common::CriticalSectionGuard hold(m_lock);
    auto found = m_logs.find(status.Data.ID);
    if (found != m_logs.end())
        found->second->Close();
}

void EventLogger::Append(const Common::GUID& jobId, const LogEntryPtr& entry)
{
    JobLogPtr log;
    bool written = false;
    for (;;) {
        JobLogPtr fresh;
        Serialization::ParametersMap stored;
        uint64_t generation = 0;
        {
            Common::CriticalSectionGuard hold(m_lock);
            auto found = m_logs.find(jobId);
            if (found != m_logs.end()) {
                log = found->second;
                written = log->AddEntry(entry);
                break;
            }
            fresh = JobLog::Open(m_store, jobId, false);
            stored = fresh->Context();
            generation = m_generation;
        }
        const LogContextMap context = MakeContext(jobId, stored);
        Common::CriticalSectionGuard hold(m_lock);
        // A clear or delete meanwhile may have removed the files that the new log holds.
        if (generation != m_generation)
            continue;
        auto inserted = m_logs.emplace(jobId, fresh);
        // A log that another thread made meanwhile keeps its context.
        if (inserted.second)
            fresh->WriteContext(context);
        log = inserted.first->second;
        written = log->AddEntry(entry);
        break;
    }
    if (written && m_observer)
        m_observer->OnEntryAdded(*log, *entry);
}

LogContextMap EventLogger::MakeContext(const Common::GUID& jobId, const Serialization::ParametersMap& stored) const
{
    LogContextMap context = stored;
    if (IsJobIdSet(jobId))
        context["JobID"] = Common::GuidToWString(jobId);
    if (m_provider)
        context = m_provider->Provide(context);
    return context;
}

void EventLogger::AppendToCommonLog(const std::vector<LogEntryPtr>& entries)
{
    for (const LogEntryPtr& entry : entries)
        if (entry && !entry->Message.empty())
            Append(kCommonLogJobId, entry);
}

void EventLogger::ClearLogs()
{
    Common::CriticalSectionGuard hold(m_lock);
    m_logs.clear();
    ++m_generation;
    RemoveGuidNamedFiles(m_store.contextsFolder);
    RemoveGuidNamedFiles(m_store.eventsFolder);
    Common::Trace::LogMessage(
        Common::Trace::kInformation, 0, 0,
        Core::TokenReplacer::Format(Common::MessageCatalogue::String(kTextLogsCleared), CurrentUserOrNobody()));
}

JobLogInfoList& EventLogger::GetJobLogs(JobLogInfoList& logs)
{
    Common::CriticalSectionGuard hold(m_lock);
    for (const auto& log : m_logs)
        logs.push_back(InfoOf(*log.second));
    return logs;
}

void EventLogger::DeleteJobLog(const Common::GUID& jobId)
{
    Common::CriticalSectionGuard hold(m_lock);
    m_logs.erase(jobId);
    ++m_generation;
    Common::Error error;
    if (!RemoveStoreFile(ContextPath(m_store, jobId), error) || !RemoveStoreFile(EventsPath(m_store, jobId), error))
        throw error;
}

bool EventLogger::TrimJobLog(const Common::GUID& jobId, int64_t time)
{
    Common::CriticalSectionGuard hold(m_lock);
    auto found = m_logs.find(jobId);
    return found == m_logs.end() || found->second->Trim(time);
}

void EventLogger::LoadStoredLogs()
{
    Common::CriticalSectionGuard hold(m_lock);
    for (const std::u16string& name : ListJobLogNames(m_store)) {
        Common::GUID jobId;
        // Only the names the store gives its files: another spelling of the same id would
        // open files of another name.
        if (!Common::Guid::Parse(jobId, name) || Common::Utf8ToWide(JobFileName(jobId)) != name)
            continue;
        try {
            m_logs[jobId] = JobLog::Open(m_store, jobId, true);
        } catch (const Common::Error& e) {
            Common::Error skipped(kSiteStoredLogUnreadable, 1, "A stored job log cannot be read and was passed over.");
            skipped.SetCause(e);
            skipped.SetParameter("job", Common::GuidToWString(jobId));
            Common::Trace::LogError(Common::Trace::kWarning, skipped);
        }
    }
}

}  // namespace LogViewManagement
