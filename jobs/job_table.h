#pragma once
// The job table: the store of the job manager. It holds one job record per job, keyed by
// the job's ID in GUID order (Common::GuidLess), changes the records as the jobs run, raises
// a job event (jobs/job_events.h) for every change through its event sender, and forgets
// finished jobs ten minutes after they finished, or sooner when more jobs are kept than its
// limit.
//
// Forgetting: every 100th addition, and each PurgeExpired (the job manager's timer), forgets
// the finished jobs whose WhenFinished is set and lies more than 600 s back. After each
// addition, while the table holds more records than its limit, the finished job that
// finished first goes (a WhenFinished of 0 counts as earliest); running, paused and
// cancelling jobs are never forgotten, so the table exceeds its limit only while more jobs
// than that are unfinished. Adding, finding, changing and forgetting a job cost the same
// however many jobs are kept (an index of the finished jobs by WhenFinished, beside the map
// by ID).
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
// How many jobs the table keeps before it forgets finished ones early.
constexpr uint32_t kDefaultJobTableLimit = 10000;

// The status of a job whose worker ended with `result`: 0x80 when the result or one of its
// reasons has code 0x8f0003; else 4 for success or a code of 0, 0x100 for 0x8f0004 and 8 for
// any other code.
uint32_t FinalStatus(const Common::Error& result);

// The whole percentage of Current in Total (Total 0: of 100), computed in 64 bits.
double ProgressPercentage(const Core::Progress& progress);

class JobTable {
public:
    // An empty table whose events go through the event sender made from component 132 of the
    // manager; the sender's failure is thrown. A limit of 0 counts as 1.
    static std::unique_ptr<JobTable> Create(ComponentManagement::ComponentManager& manager,
                                            uint32_t limit = kDefaultJobTableLimit);
    // An empty table over a sender of the caller's (tests give a recording one).
    static std::unique_ptr<JobTable> Create(std::unique_ptr<EventManagement::EventSender> sender,
                                            uint32_t limit = kDefaultJobTableLimit);

    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    // A new job's record and the event (4, 3) that announces it, made apart from the table:
    // the caller's name is looked up and the record packed there, so that the job manager
    // does neither while it holds its section.
    struct NewJob {
        CentralizedJobInfo info;
        EventManagement::Event added;
    };

    // Purges on every 100th addition, stores the record (replacing one of the same ID),
    // forgets finished jobs while more than the limit are kept and raises (4, 3) with a copy
    // of the record as stored.
    void AddJob(const CentralizedJobInfo& job);
    // The same for a job that MakeJob made, with the event made there.
    void AddJob(const NewJob& job);
    // A new running job: ID, task, WhenStarted now, the calling thread's caller as owner
    // (none without an operational context), `cookies` and the machine's ID.
    static NewJob MakeJob(const Common::GUID& jobId, const Common::GUID& taskId, const ParametersMap& cookies,
                          const Common::GUID& machineId);
    // AddJob(MakeJob(...)).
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
    // Calls visit(record) for every record in ID order, without copying them; `visit` must
    // not change the table.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (const auto& entry : m_jobs)
            visit(entry.second.info);
    }
    size_t Size() const { return m_jobs.size(); }
    uint32_t Limit() const { return m_limit; }

    // Forgets the finished jobs whose end lies more than kFinishedJobLifetimeSeconds back,
    // and finished ones beyond the limit; what the additions do, for when none come.
    void PurgeExpired();

private:
    // The finished jobs by WhenFinished, in the order they finished within one second.
    typedef std::multimap<int64_t, Common::GUID> FinishedIndex;
    struct Entry {
        CentralizedJobInfo info;
        // Its place in m_finished while its status is a finished one.
        FinishedIndex::iterator finished;
        bool indexed = false;
    };
    typedef std::map<Common::GUID, Entry, Common::GuidLessOrder> JobMap;

    JobTable(std::unique_ptr<EventManagement::EventSender> sender, uint32_t limit);
    Entry* Lookup(const Common::GUID& id);
    // Files the entry in m_finished by its status and WhenFinished, after any change of them.
    void Index(Entry& entry);
    FinishedIndex::iterator Forget(FinishedIndex::iterator finished);
    void Store(const CentralizedJobInfo& job, const EventManagement::Event& added);
    void PurgeOnAddition();
    void ForgetExpired();
    void ForgetOverLimit();
    void Raise(const EventManagement::Event& event);

    JobMap m_jobs;
    FinishedIndex m_finished;
    std::unique_ptr<EventManagement::EventSender> m_sender;
    uint64_t m_additions = 0;
    uint32_t m_limit;
};

}  // namespace JobManagement
