#pragma once
// TaskManagement::TaskManagerImpl, the task manager: component 144 "TaskManager",
// interface versions 1 to 3. It owns the task store (three layers over the task object
// storage), the transient scheduler, the task event sender and a client event dispatcher
// subscribed to the job events (4, 3) and (4, 4); it runs a task by sending the task's
// recorded request to the local service as a job and follows that job through its events.
//
// Every method of the interface returns its Common::Error and throws none to the stub. One
// re-entrant critical section serialises the methods, the job-event handling and the
// statistics updates; it is never held while a task's script runs, so RunNowInternal (the
// scheduler's worker), Stop and RunNow take it only inside the steps they call.
//
// Rights: RunNow, RunNowInternal and Stop from a caller with an operational context need
// the task's owner or the privilege (0x900003, text 2317); a thread without a context (the
// scheduler's worker, the service itself) passes. Under components behaviour 1 a task whose
// finalize action restarts or shuts down the machine, or that sends SNMP traps, is
// deployed or modified only by a privileged caller or one without a context (0x900017,
// text 2307). Modify keeps the stored owner.
//
// Errors raised here (code, catalogue text): 0x900003 (2317), 0x900011 (2316) for every
// identifier that names no stored task, 0x900013 (2303), 0x900014 (2299), 0x900015 (2300)
// over 0x900016 (2301), 0x900017 (2307); logged only: 0x90000a (1387), 0x90000b (2320).
// A run that fails before it has a job is code 1 with "Unknown task type.", "Script is
// empty.", "Request is empty in task script." or "Cannot connect to service.".
//
// A job that ends with 0x8F0006 has the machine restarted through the reboot manager
// (component 207); with 0x8F0004 the task is also handed to the restarted system, marked
// (the entry "reboot_task" of the task result storage) and completed at the next start from
// the result kept in the entry "task_result_file"; that entry missing or empty fails the
// task (0x90001A, text 2310). Without a reboot manager both fail with 0x900004 (text 2312).
//
// At stop the jobs of the running tasks are cancelled and the runs are waited for at most
// the value "StopRunTimeout" (milliseconds) of the key SOFTWARE\Vornite\TaskManager under
// HKEY_LOCAL_MACHINE, 30 s when it is missing; a run still going then is abandoned. A task still
// active afterwards is left idle and cancelled in the store, without an event.
#include "binding/access_point.h"
#include "binding/component.h"
#include "common/sync.h"
#include "common/thread.h"
#include "core/records/machine_manager.h"
#include "events/client_event_dispatcher.h"
#include "jobs/job_events.h"
#include "jobs/job_manager.h"
#include "schedule/status_observer.h"
#include "tasks/reboot_manager.h"
#include "tasks/scheduler.h"
#include "tasks/store/task_db.h"
#include "tasks/store/task_storage.h"
#include "tasks/task_event_sender.h"
#include "tasks/task_manager.h"
#include "tasks/task_result.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TaskManagement {

namespace RunErrorText {
extern const char kUnknownTaskType[];     // "Unknown task type."
extern const char kScriptEmpty[];         // "Script is empty."
extern const char kRequestEmpty[];        // "Request is empty in task script."
extern const char kCannotConnect[];       // "Cannot connect to service."
extern const char kTaskIdentifierEmpty[]; // "Task identifier is empty."
}  // namespace RunErrorText

// The named values set into a task's request before it is sent, in this order: the
// creator, the machine, the computer's name, the task (JobManagement::kTaskIdParameter,
// from which the job manager takes the job's task), the instance, and the binding layer's
// mark of a request run from a task (Binding::Detail::kServerErrorLogProperty, "1"). GUIDs
// as their text, upper case, without braces.
namespace RunValue {
extern const char kCreatorId[];    // "{5CCE890E-606B-43f3-8A4F-953C7AE64E2F}"
extern const char kMachineId[];    // "{567C35BC-AF7B-408c-8C39-158D65EE0478}"
extern const char kMachineName[];  // "{ABD33027-EF4E-487e-83C3-E632AD9F8B4B}"
extern const char kInstanceId[];   // "{A9559D30-2BED-462a-9005-DE1DCA7E847D}"
}  // namespace RunValue

// Whether the State is one of a task whose job is under way (2, 4, 8, 16).
bool IsActiveState(uint32_t state);

// For each time alarm of the task's schedule whose distribution is enabled, a copy with a
// new StartTimeDelay: 0 unless Method is 0 and Interval is not, then a random value below
// Interval. Other alarms are shared with the source; the source's alarms are not changed.
void AssignStartTimeDelays(Task& task);

// The access point of the local service of this build's components behaviour: kind 35 for
// behaviour 1, 34 for 3; none for 2 (and when it cannot connect).
std::unique_ptr<Binding::AccessPoint> ConnectLocalService();

class TaskManagerImpl;

// Makes a deployed task of a task: the task copied, the statistics of a new task
// (CreationTime now, State 1, LastResult 1, times 0) on this machine.
class TaskDeployer {
public:
    explicit TaskDeployer(const Common::GUID& machineId) : m_machineId(machineId) {}
    void Prepare(const Task& source, DeployedTask& target) const;

private:
    Common::GUID m_machineId;
};

// What the scheduler reports of the tasks it starts, handed on to the task manager.
class TaskStatusObserver : public ScheduleManagement::StatusObserver {
public:
    explicit TaskStatusObserver(TaskManagerImpl* manager) : m_manager(manager) {}
    virtual void OnStatus(const DeployedTask& task, const Common::Error& error);

private:
    TaskManagerImpl* m_manager;
};

// The job handler of a run: hands the job's progress to the task.
class JobTracker : public JobManagement::JobHandler {
public:
    JobTracker(const Common::GUID& taskId, const Common::GUID& jobId, ComponentManagement::ComponentManager* manager);

    void OnCompleted() override {}
    void OnFailed(const Common::Error&) override {}
    void OnProgress(const Core::Progress& progress) override;
    void OnStarted() override {}
    void OnFinished() override {}
    void OnCallback(const Core::ParametersMap&) override {}

private:
    Common::GUID m_taskId;
    Common::GUID m_jobId;
    TaskManagerImpl* m_manager;
};

class TaskManagerImpl : public TaskManager, public ComponentManagement::Component {
public:
    typedef EventManagement::TypedEvent<4, 3, JobManagement::JobEventData, 2> JobEvent;
    typedef EventManagement::TypedEvent<4, 4, JobManagement::JobSetStatusEventData, 2> JobSetStatusEvent;

    typedef boost::function<std::unique_ptr<EventManagement::EventSender>(ComponentManagement::ComponentManager&)>
        SenderFactory;

    // Task events through the event manager of the component manager.
    TaskManagerImpl();
    // For tests: task events through the sender that `senders` makes.
    explicit TaskManagerImpl(const SenderFactory& senders);
    ~TaskManagerImpl() override;

    // ComponentManagement::Component
    uint32_t GetNumber() const override { return kTaskManagerId; }
    std::string GetName() const override { return kTaskManagerName; }
    uint64_t GetInterfaceVersion() const override { return 3; }
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void PostInitialize() override;
    void Deinitialize() override;

    // TaskManager
    Common::Error GetIDs(uint32_t stamp, bool activeTasks, TaskIdList& result) const override;
    Common::Error GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& result) const override;
    Common::Error Deploy(const Task& task) override;
    Common::Error Remove(const Common::GUID& id) override;
    Common::Error Modify(const Task& task) override;
    Common::Error RunNow(const Common::GUID& id, bool allowDeferredRun) override;
    Common::Error RunNowInternal(const Common::GUID& id) override;
    Common::Error GetCapabilities(Capabilities& caps) const override;
    Common::Error Stop(const Common::GUID& id, bool waitingOnly) override;
    Common::Error GetIDsByFilter(const TaskFilter& filter, TaskIdList& result) const override;

    // The machine's identifier: component 145's when it is registered, else this machine's
    // stored one (all zero when neither can be had).
    Common::GUID GetMachineID() const;

    // Reading tasks.
    bool FindTask(const Common::GUID& id, DeployedTask& task) const;
    // 0x900011 when the task is not stored.
    DeployedTask GetTask(const Common::GUID& id) const;
    bool IsTaskDeployed(const DeployedTask& task) const;
    void GetAllDeployedTasks(DeployedTaskList& tasks) const;

    // Running a task's script (the job identifier is set once a job exists).
    Common::Error RunTaskScript(const DeployedTask& task, Common::GUID& jobId);
    Common::Error RunRequestScript(const DeployedTask& task, Common::GUID& jobId);
    Common::Error ReportRunResult(const Common::GUID& taskId, const Common::GUID& jobId, const Common::Error& runError);
    void ReportFailure(const DeployedTask& task, const Common::Error& error, const Common::GUID& jobId);
    // One notice through the installed result notifier: "{0}" of `text` is the task's Name,
    // `suffix` follows as it stands.
    void NotifyTaskResult(const DeployedTask& task, uint32_t severity, uint32_t code, const std::u16string& text,
                          const std::u16string& suffix = std::u16string());

    // Job events.
    Common::Error OnJobEvent(const JobEvent& event);
    Common::Error OnJobSetStatus(const JobSetStatusEvent& event);
    void ApplyJobStatus(const Common::GUID& jobId, uint32_t jobStatus);
    // The status table applied to a task found already.
    void ApplyStatusToTask(const DeployedTask& task, const Common::GUID& jobId, uint32_t jobStatus);
    void SetTaskState(const DeployedTask& task, uint32_t state, uint32_t lastResult);
    bool FindTaskOfJob(const Common::GUID& jobId, DeployedTask& task) const;
    // Whether the job manager's record of the job names a task (no lock taken).
    bool IsJobOfATask(const Common::GUID& jobId) const;
    void SendJobMessage(const Common::GUID& jobId, uint32_t severity, uint32_t module, uint32_t errorCode,
                        const std::u16string& text);

    // Changing, running and stopping.
    Common::Error CheckRunRights(const Common::GUID& id, DeployedTask& task) const;
    bool IsTaskWaiting(const Common::GUID& id) const;
    Common::Error CancelWaitingRun(const Common::GUID& id);
    Common::Error CancelTaskJobs(const Common::GUID& id);
    Common::Error StopTask(const Common::GUID& id);
    Common::Error FinishRun(const DeployedTask& task, const Common::GUID& jobId, const Common::Error& runError);
    void ApplyRunResult(const DeployedTask& task, const Common::GUID& jobId, const Common::Error& runError);
    // The start of a run whose job's first event has not come yet when the run ends.
    void CatchUpRunStart(const Common::GUID& taskId, const Common::GUID& jobId);
    void OnJobFailed(const Common::GUID& jobId, const Common::Error& error);
    void FailTask(const DeployedTask& task, const Common::Error& error, const Common::GUID& jobId);
    void OnScheduledState(const DeployedTask& task, uint32_t state);
    void OnScheduleFailure(const DeployedTask& task, const Common::Error& error);
    void UpdateProgress(const Common::GUID& taskId, const Core::Progress& progress);
    void RecoverTasksAtStart();
    void StopAllTasks();
    void StopTaskAtShutdown(const DeployedTask& task);

    // Restarts that a task's job asks for (run errors 0x8F0006 and 0x8F0004), and the
    // completion of the marked task at the next start. The requests throw their failures.
    Common::Error HandleRestartRequest(const DeployedTask& task, const Common::GUID& jobId,
                                       const Common::Error& runError);
    void RequestRestart(const DeployedTask& task, const Common::GUID& jobId);
    void RequestRestartAndResume(const DeployedTask& task, const Common::GUID& jobId);
    void SaveJobLogForRestart(const DeployedTask& task, const Common::GUID& jobId, const Common::Error& runError);
    // The run's failure as the task manager's own error: the same code, text and reason.
    static Common::Error RewrapRunError(const Common::Error& runError);
    // The identifier of the task it completed, or zero.
    Common::GUID CompleteRestartedTask();

    // The records kept through a restart: the mark "reboot_task" (the task's GUID text, 36
    // bytes) and the run's result in the task result storage, and the task as the restarted
    // system gets it. Each opens its storage for the one call; 0x90001C passes on.
    Common::GUID ReadRebootTask();
    void WriteRebootTask(const Common::GUID& id);
    void RemoveRebootTask();
    void KeepRunResult(const TaskResult& result);
    // False when the result entry is missing, empty or unreadable; the entry is removed.
    bool ReadKeptRunResult(TaskResult& result);
    static std::u16string LiveOsTaskName();  // "/etc/task_from_live_os"
    static std::vector<uint8_t> PackTaskForRestart(const Task& task);

    // True once the start thread's work is done, within the time.
    bool WaitForStartWork(uint32_t milliseconds);

private:
    // Deploy's and Modify's check of a task that acts on the machine.
    void CheckDeployRights(const Task& task) const;
    // The run's job, kept while the run waits for it so that the stop can abandon it.
    void TrackRun(const Common::GUID& taskId, JobManagement::Job* job);
    void UntrackRun(const Common::GUID& taskId);
    // Waits, bounded, until no run is under way; then abandons those that still are.
    void WaitForRuns();
    void ApplyFinalizeAction(const DeployedTask& task, const Common::GUID& jobId);
    bool JobHasWarnings(const Common::GUID& jobId) const;

    SenderFactory m_senders;
    // The store while the component runs (under m_lock); 0x900007 once it has stopped.
    MDB::TaskDBPtr Store() const;
    MDB::TaskDBPtr m_store;
    // The store's innermost layer, whose card handler Deinitialize unregisters (under m_lock).
    boost::shared_ptr<MDB::TaskStorage> m_storage;
    bool m_stopped = false;  // Deinitialize has run
    ComponentManagement::ComponentManager* m_components = nullptr;
    EventManagement::EventManager* m_eventManager = nullptr;
    MachineManagement::MachineManager* m_machineManager = nullptr;
    JobManagement::JobManager* m_jobManager = nullptr;
    RebootManagement::RebootManager* m_rebootManager = nullptr;
    boost::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<Common::Thread> m_startThread;
    mutable Common::CriticalSection m_lock;
    boost::shared_ptr<TaskStatusObserver> m_statusObserver;
    boost::shared_ptr<TaskDeployer> m_deployer;
    std::unique_ptr<TaskEventSender> m_eventSender;
    // Made when there is an event manager to attach to (a dispatcher that never was attached
    // complains at its end); it stays attached, with nothing subscribed, after a stop.
    std::unique_ptr<EventManagement::ClientEventDispatcher> m_jobEvents;

    // The runs under way: each task's job while its script runs (null before it has one).
    std::mutex m_runsLock;
    std::condition_variable m_runsChanged;
    std::multimap<Common::GUID, JobManagement::Job*, Common::GuidLessOrder> m_runs;
    // Each task's job whose run has ended and been applied (under m_lock): its job events
    // change the task no more. The event manager delivers them on its own threads, so one
    // (the job's "running" at its start) can come after the run's end, and would leave the
    // task active with nothing left to end it.
    std::map<Common::GUID, Common::GUID, Common::GuidLessOrder> m_endedRuns;
    // Each task's job whose start has been applied (under m_lock), so that the run's end
    // gives the start of a job whose first event is still on its way, and only once.
    std::map<Common::GUID, Common::GUID, Common::GuidLessOrder> m_startedRuns;
    bool m_startWorkDone = false;
};

}  // namespace TaskManagement
