#pragma once
// LogViewManagement::EventLogger: the one writer of the log store. It takes the events that
// the log-view component's queue delivers (Handle), turns each that qualifies into a log
// entry (logs/message_creator_registry.h) and appends it to the job log of the event's job,
// one job log per job and the common log, under the null job id, for entries of no job.
//
// An event is logged when its Severity is not 0, it is not the task-progress event (5, 5),
// of the job events (Type 4) it is the job message (4, 5), it comes from this machine (its
// MachineID is the machine's own id, read at construction) and its entry has a message. A
// job status event (4, 4) with a final status of 4, 8 or 128 closes that job's log; a later
// entry of the job still reaches it. The first entry of a job makes its job log, whose
// context ("JobID" and what the context provider adds) is stored with it.
//
// At construction every job log found in the store is read back, closed, so that queries
// and clean-up see the logs of earlier runs; one that cannot be read is traced and passed
// over.
//
// Threads. One lock guards the job logs and every operation; any thread may call. The
// context provider and the message creators call other components and wait for them, so
// they run before the lock is taken: the context of a new job log is made first and the log
// inserted under the lock, and when another thread inserted one for the same job meanwhile,
// that one stays. The observer is told of every stored entry with the lock released, so it
// may call back into the event logger; it must outlive the event logger.
//
// Failures. Handle returns the Common::Error that building an entry or reading a status
// event throws (the pump traces it); what was stored before stays. A job log that cannot be
// created throws its Common::Error out of Handle and AppendToCommonLog; an entry that
// cannot be written to disk is still kept in memory and reported to nobody (the job log
// traces it).
//
// LogViewManagement::LogsAccessorImpl: the accessors of logs/logs_accessor.h over an event
// logger.
#include "common/error.h"
#include "common/guid.h"
#include "common/sync.h"
#include "events/event_handler.h"
#include "logs/context_provider.h"
#include "logs/job_log.h"
#include "logs/log_store.h"
#include "logs/logs_accessor.h"
#include "logs/message_creator_registry.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <vector>

namespace LogViewManagement {

class LogsObserver {
public:
    virtual ~LogsObserver() = default;
    // Called after the entry was stored in the job log, without the event logger's lock.
    virtual void OnEntryAdded(const JobLog& log, const LogEntry& entry) = 0;
};

class EventLogger : public EventManagement::EventHandler {
public:
    // Reads the machine's id, builds the message creators over the provider (which may be
    // null: entries and contexts then get nothing from it) and loads the stored job logs.
    // Throws the Common::Error of reading the machine's id. The observer may be null.
    EventLogger(LogsObserver* observer, const ContextProviderPtr& provider,
                const LogStore& store = LogStore::Current());
    ~EventLogger() override;
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    Common::Error Handle(const EventManagement::EventPtr& event) override;

    // Appends each entry that has a message to the common log, in order.
    void AppendToCommonLog(const std::vector<LogEntryPtr>& entries);

    // Forgets every job log and removes the files of the store whose names are GUID texts
    // (anything else there stays); files that cannot be removed stay too. Traces catalogue
    // text 1301 with the current caller's user id, empty outside an operational context.
    void ClearLogs();

    JobLogInfoList& GetJobLogs(JobLogInfoList& logs);
    // See LogsAccessor. A file that is not there is no failure.
    void DeleteJobLog(const Common::GUID& jobId);
    bool TrimJobLog(const Common::GUID& jobId, int64_t time);

private:
    typedef std::map<Common::GUID, JobLogPtr, Common::GuidLessOrder> JobLogMap;

    void LogEvent(const EventManagement::Event& event);
    void CloseFinishedJob(const EventManagement::Event& event);
    // Appends the entry to the job's log, making the log when there is none; tells the
    // observer when the entry was written. Called without the lock.
    void Append(const Common::GUID& jobId, const LogEntryPtr& entry);
    // The context of a new job log. Called without the lock.
    LogContextMap MakeContext(const Common::GUID& jobId, const Serialization::ParametersMap& stored) const;
    void LoadStoredLogs();

    Common::CriticalSection m_lock;
    JobLogMap m_logs;
    // Counts the clears and deletes, so that a job log made while the lock was free is
    // known to be stale when its files were removed meanwhile.
    uint64_t m_generation = 0;
    const LogStore m_store;
    Common::GUID m_ownMachineId;
    LogsObserver* const m_observer;
    ContextProviderPtr m_provider;
    MessageCreatorRegistry m_creators;
};

typedef boost::shared_ptr<EventLogger> EventLoggerPtr;

class LogsAccessorImpl : public LogsAccessor {
public:
    explicit LogsAccessorImpl(const EventLoggerPtr& logger) : m_logger(logger) {}

    JobLogInfoList& GetJobLogs(JobLogInfoList& logs) override { return m_logger->GetJobLogs(logs); }
    void DeleteJobLog(const Common::GUID& jobId) override { m_logger->DeleteJobLog(jobId); }
    bool TrimJobLog(const Common::GUID& jobId, int64_t time) override { return m_logger->TrimJobLog(jobId, time); }

private:
    EventLoggerPtr m_logger;
};

}  // namespace LogViewManagement
