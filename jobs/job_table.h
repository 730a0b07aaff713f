#pragma once
// The job table: the store of the job manager. It holds one job record per job, keyed by
// the job's ID in GUID order (Common::GuidLess), changes the records as the jobs run, raises
// a job event (jobs/job_events.h) for every change through its event sender, and forgets
// finished jobs ten minutes after they finished.
//
// The table has no lock of its own: the job manager calls it under its critical section.
// Times are seconds since 1970 UTC from the platform clock (ZUL::GetCurrentTimeSeconds, a
// test's clock when one is installed).
//
// Statuses change only through SetStatus: a repeated status raises nothing; 0x20 stamps
// WhenPaused, a finished status (4, 8, 0x80, 0x100) stamps WhenFinished. Changes for an ID
// that is not stored are ignored. Find, GetJob and GetJobChecked throw Common::Error
// 0x8f0001 (catalogue text 1215) for an unknown ID; GetJobChecked throws 0x8f0002 (text
// 1216) when ZUL::CheckOwnerAccess refuses the record's owner. An event the sender cannot
// send is logged at level 3 and dropped: the job's record stays as changed.
#include "common/error.h"
#include "common/guid.h"
#include "core/records/progress.h"
#include "events/event_sender.h"
#include "jobs/job_error.h"
#include "jobs/job_records.h"

#include <cstdint>
#include <map>
#include <memory>

namespace ComponentManagement {
class ComponentManager;
}

namespace JobManagement {

// A finished job is forgotten once it finished longer ago than this.
constexpr int64_t kFinishedJobLifetimeSeconds = 600;
// The purge runs on every this many additions.
constexpr uint64_t kAdditionsPerPurge = 100;

// The status of a job whose worker ended with `result`: 0x80 when the result or one of its
// reasons has code 0x8f0003; else 4 for success or a code of 0, 0x100 for 0x8f0004 and 8 for
// any other code.
uint32_t FinalStatus(const Common::Error& result);

// The whole percentage of Current in Total (Total 0: of 100), computed in 64 bits.
double ProgressPercentage(const Core::Progress& progress);

class JobTable {
public:
    // An empty table whose events go through the event sender made from component 132 of the
    // manager; the sender's failure is thrown.
    static std::unique_ptr<JobTable> Create(ComponentManagement::ComponentManager& manager);
    // An empty table over a sender of the caller's (tests give a recording one).
    static std::unique_ptr<JobTable> Create(std::unique_ptr<EventManagement::EventSender> sender);

    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    // Purges on every 100th addition, stores the record (replacing one of the same ID) and
    // raises (4, 3) with a copy.
    void AddJob(const CentralizedJobInfo& job);
    // A new running job: ID, task, WhenStarted now, the calling thread's caller as owner
    // (none without an operational context), `cookies` and the machine's ID; then AddJob.
    void CreateJob(const Common::GUID& jobId, const Common::GUID& taskId, const ParametersMap& cookies,
                   const Common::GUID& machineId);
    void SetStatus(const Common::GUID& id, uint32_t status);
    void SetProgress(const Common::GUID& id, const Core::Progress& progress);
    // Replaces the pausing reason, then SetStatus 0x20.
    void Pause(const Common::GUID& id, const ParametersMap& reason);

    bool Contains(const Common::GUID& id) const;
    const CentralizedJobInfo& Find(const Common::GUID& id) const;
    CentralizedJobInfo GetJob(const Common::GUID& id) const;
    CentralizedJobInfo GetJobChecked(const Common::GUID& id) const;
    // Copies of every record, in ID order.
    JobInfoList GetAll() const;

private:
    explicit JobTable(std::unique_ptr<EventManagement::EventSender> sender);
    CentralizedJobInfo* Lookup(const Common::GUID& id);
    void Purge();
    void Raise(const EventManagement::Event& event);

    std::map<Common::GUID, CentralizedJobInfo, Common::GuidLessOrder> m_jobs;
    std::unique_ptr<EventManagement::EventSender> m_sender;
    uint64_t m_additions = 0;
};

}  // namespace JobManagement
