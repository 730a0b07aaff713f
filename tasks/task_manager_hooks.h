#pragma once
// What the task manager needs of logging, which sits above it: where the notice of a run's
// result goes (TaskManagement::ResultNotifier, the system tracer of the log subsystem) and
// the log rows of a job (TaskManagement::JobLogAccess, the log view). The log subsystem
// installs both at start-up; until then a notice goes to the trace log and no job has
// rows.
//
// Installed objects are called from the task manager's threads (the scheduler's worker,
// its start thread, the callers' threads) and must serialise their own work. A
// Common::Error they throw passes to the task manager, which says per call what it does
// with it.
#include "common/guid.h"
#include "configuration/records/notification.h"
#include "configuration/records/trace_settings.h"
#include "logs/records/log_records.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace TaskManagement {

class ResultNotifier {
public:
    virtual ~ResultNotifier() = default;
    // One notice of a task: the task's trace and SNMP settings decide where it goes besides
    // the trace log; `component` and `number` are the halves of the notice's code.
    virtual void Notify(const ConfigurationManagement::TraceSettings& trace,
                        const ConfigurationManagement::SnmpNotification& snmp, uint32_t severity, uint32_t component,
                        uint32_t number, const std::u16string& text) = 0;
};

typedef LogViewManagement::LogRowList JobLogRows;

class JobLogAccess {
public:
    virtual ~JobLogAccess() = default;
    // Whether the job's log holds a row of a severity class in the mask.
    virtual bool HasRows(const Common::GUID& job, uint32_t severityFlags) = 0;
    // The job's rows, oldest first, at most 1000.
    virtual JobLogRows GetRows(const Common::GUID& job) = 0;
    virtual void AddRows(const JobLogRows& rows) = 0;
};

// Install (null: the default) and return what was installed before (null for the default).
boost::shared_ptr<ResultNotifier> SetResultNotifier(const boost::shared_ptr<ResultNotifier>& notifier);
boost::shared_ptr<JobLogAccess> SetJobLogAccess(const boost::shared_ptr<JobLogAccess>& access);

// The installed object, or the default: a notifier that writes to the trace log, a log
// access that has no rows and drops what it is given.
boost::shared_ptr<ResultNotifier> GetResultNotifier();
boost::shared_ptr<JobLogAccess> GetJobLogAccess();

}  // namespace TaskManagement
