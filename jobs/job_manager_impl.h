#pragma once
// The job manager, component 143 "JobManager": it follows the workers of the service (it is
// a Core::WorkerHandler of the worker manager) and keeps a job for every worker whose
// request names a job of the kind "Business", for as long as that worker lives: its progress
// reports, its pauses (the worker's call-backs, which wait for an answer) and its end.
// Clients list the jobs, read their records, cancel and resume them through the four
// methods of JobManagement::JobManager.
//
// The request properties read, all from the worker's start-up map (the job ID from the
// calling thread's context when the map has none): kJobIdParameter the job ID,
// kTaskIdParameter the task ID (zero when absent), Core::kCallKindParameter the kind.
//
// One recursive critical section guards the job table and the maps between jobs and
// workers. Cancel and Resume leave it while they call the worker (cancel, answer, wait),
// so that the worker's own notifications, which the worker manager delivers while the
// worker waits for them, are taken meanwhile.
//
// Finished jobs are forgotten by the job table (jobs/job_table.h) as jobs are added, and by
// a timer of the manager (every purge interval, on a pool thread, between Initialize and
// Deinitialize), so that a burst of jobs gives its memory back when no other job follows.
//
// Between Deinitialize and the next Initialize there is no job table: notifications do
// nothing, GetIDs and GetList answer empty lists, Cancel answers 0x8f0001 and Resume
// 0x8f0005 over 0x8f0001.
//
// Errors: 0x8f0001 unknown job, 0x8f0002 the caller may not act on another user's job
// (Cancel, Resume), 0x8f0005 (catalogue text 1218) every failure of Resume, the cause
// attached. Cancel answers the worker's refusal to cancel (the job then keeps the status it
// had), or with waitForCancel the worker's result.
#include "binding/component.h"
#include "common/sync.h"
#include "common/timeout_monitor.h"
#include "core/dispatch/worker.h"
#include "events/event_sender.h"
#include "jobs/job_manager.h"
#include "jobs/job_table.h"

#include <boost/function.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace JobManagement {

// The request property that names the task a job runs for.
extern const char kTaskIdParameter[];  // "{6E4CED88-A5C0-4b0e-93A2-F720B3E3D759}"
// The name of the entry of the answer that Cancel gives a paused job before it cancels it.
extern const char kResponseParameter[];  // "Response"
// Its value: 0x20000 as decimal text.
extern const char16_t kCancelResponse[];  // "131072"

// The statuses that Deinitialize cancels.
constexpr uint32_t kStatusesCancelledAtStop = kJobUnfinished | kJobRunning | kJobPaused;

// The value under the key that the resource value "registry_settings" names (HKLM).
extern const char16_t kJobTableLimitValue[];  // "JobTableLimit"

struct JobManagerSettings {
    // The jobs the table keeps before it forgets finished ones early.
    uint32_t tableLimit = kDefaultJobTableLimit;
    // How often the timer looks for finished jobs to forget.
    uint32_t purgeIntervalMs = 60000;
};
// The settings of the registry: the DWORD "JobTableLimit" (0, another type or none keeps the
// default).
JobManagerSettings ReadJobManagerSettings();

class JobManagerImpl : public JobManager, public ComponentManagement::Component, public Core::WorkerHandler {
public:
    typedef boost::function<std::unique_ptr<EventManagement::EventSender>(ComponentManagement::ComponentManager&)>
        SenderFactory;
    // Asked at each Initialize.
    typedef boost::function<JobManagerSettings()> SettingsSource;

    // The component of the service: events through component 132, the process's worker
    // manager, the machine's ID from the registry (zero, logged, when it cannot be had), the
    // settings of the registry.
    JobManagerImpl();
    // For tests: the sender made by `senders`, the workers of `workers`, the machine ID given,
    // the settings of `settings` (none: the defaults).
    JobManagerImpl(const SenderFactory& senders, Core::WorkerManager& workers, const Common::GUID& machineId,
                   const SettingsSource& settings = SettingsSource());
    ~JobManagerImpl() override;

    // ComponentManagement::Component
    uint32_t GetNumber() const override { return kJobManagerId; }
    std::string GetName() const override { return kJobManagerName; }
    uint64_t GetInterfaceVersion() const override { return kJobManagerHighestVersion; }
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void Deinitialize() override;

    // JobManager
    Common::Error GetIDs(JobFilter filter, JobIdList& result) const override;
    Common::Error GetList(const JobIdList& ids, JobInfoList& result) const override;
    Common::Error Cancel(Common::GUID jobID, bool waitForCancel) override;
    Common::Error Resume(Common::GUID jobID, const ResumeParameters& parameters) override;

    // Core::WorkerHandler
    void OnStarted(uint64_t worker, const Core::ParametersMap& parameters) override;
    void OnProgress(uint64_t worker, const Core::Progress& progress) override;
    void OnFinished(uint64_t worker, const Common::Error& result) override;
    void OnCallback(uint64_t worker, const Core::ParametersMap& input) override;

    // Whether a job passes the filter of GetIDs.
    static bool Passes(const JobFilter& filter, const CentralizedJobInfo& job);

private:
    struct JobWorker {
        uint64_t worker = 0;
        // Counts the pauses, so that a Resume does not mark running a job that paused again
        // while Resume was answering the worker.
        uint64_t pauses = 0;
    };

    // The job's live worker, or empty; call with the section held.
    boost::shared_ptr<Core::Worker> LiveWorker(const Common::GUID& jobId, uint64_t* pauses = nullptr) const;
    const Common::GUID* JobOf(uint64_t worker) const;
    Common::Error ResumeSteps(const Common::GUID& jobID, const ResumeParameters& parameters);
    void RestoreAfterRefusedCancel(const Common::GUID& jobID, uint32_t before);
    // The purge timer's call, which arms the next one while the manager is initialised.
    void PurgeOnTimer();
    void StopPurgeTimer();

    SenderFactory m_senders;
    SettingsSource m_settings;
    Core::WorkerManager& m_workers;
    Common::GUID m_machineId;
    mutable Common::CriticalSection m_lock;
    std::map<Common::GUID, JobWorker, Common::GuidLessOrder> m_jobToWorker;
    std::map<uint64_t, Common::GUID> m_workerToJob;
    // The workers that a waiting Cancel follows, and the results of those that ended.
    std::set<uint64_t> m_awaited;
    std::map<uint64_t, Common::Error> m_results;
    std::unique_ptr<JobTable> m_table;
    bool m_registered = false;
    // Under m_lock: whether the purge timer arms itself again, and how soon.
    bool m_purging = false;
    uint32_t m_purgeIntervalMs = 0;
    // Last, so that it is cancelled (its running call ended) before the members it uses go.
    Common::TimeoutMonitor m_purgeTimer;
};

}  // namespace JobManagement
