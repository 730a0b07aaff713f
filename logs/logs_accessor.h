#pragma once
// Narrow views of the log store for those who only read it (queries, log cards) or also
// remove from it (the clean-up): the list of job logs as summaries, deleting one job log
// and dropping the old entries of one. LogViewManagement::EventLogger (logs/event_logger.h)
// is the store behind them; LogsAccessorImpl forwards to it.
//
// LogViewManagement::JobLogInfo is a copy of a job log's summary taken under the store's
// lock: later changes of the log do not reach it, and the entries it shares are never
// changed once stored.
#include "common/guid.h"
#include "logs/log_entry.h"
#include "serialization/generic_forms.h"

#include <cstdint>
#include <vector>

namespace LogViewManagement {

struct JobLogInfo {
    // Holds "JobID" for the log of a job.
    Serialization::ParametersMap Context;
    // The time stamps of the oldest and newest entry; 0 while the log is empty.
    int64_t OldestTime = 0;
    int64_t NewestTime = 0;
    // In the order appended.
    std::vector<LogEntryPtr> Entries;
    // The sizes in bytes of the log's context and events files.
    uint64_t ContextsSize = 0;
    uint64_t EventsSize = 0;
};
typedef std::vector<JobLogInfo> JobLogInfoList;

class LogsReadAccessor {
public:
    virtual ~LogsReadAccessor() = default;
    // Appends the summary of every job log, in the store's order of job ids, and returns
    // the list.
    virtual JobLogInfoList& GetJobLogs(JobLogInfoList& logs) = 0;
};

class LogsAccessor : public virtual LogsReadAccessor {
public:
    // Forgets the job log and removes its two files; throws Common::Error when a file is
    // there and cannot be removed.
    virtual void DeleteJobLog(const Common::GUID& jobId) = 0;
    // Removes from the job log the entries older than `time`; false when its events file
    // could not be rewritten (memory and file are then as they were).
    virtual bool TrimJobLog(const Common::GUID& jobId, int64_t time) = 0;
};

}  // namespace LogViewManagement
