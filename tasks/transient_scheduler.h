#pragma once
// TaskManagement::TransientScheduler: the machine's one scheduler of tasks. It keeps, in
// memory, a copy of every task the task store deploys to it (with the schedule script in
// place of the task's own script, tasks/task_schedule_script.h) and starts tasks one at a
// time, in the order asked, on one worker thread that calls the task manager's
// RunNowInternal. Nothing else on the machine schedules tasks: the schedule script is kept,
// never run.
//
// A task starts when RunNow or StartTask asks for it (each request is one run: two requests
// before the worker takes either run the task twice), when a task it watches finishes with a
// result its finished-task alarm accepts (the alarm's interval never delays the start; a
// task that watches itself is queued again after each matching run until it is removed or
// the scheduler shuts down), or when the start timer finds one of its time or once alarms
// due: the timer wakes at the earliest next occurrence of the stored tasks, at least every
// 60 seconds, re-reads the clock and queues each task that came due since the last wake,
// once however many occurrences it missed.
//
// CancelWaiting drops every queued start of the task (not one that runs already) and
// answers 0x900013 (catalogue text 2303) when there was none.
//
// Every operation may be called from any thread. Deploy, Remove and Modify are refused with
// 0x900012 or 0x900011 and leave everything as it was; after Shutdown, RunNow and StartTask
// answer code 1 "Scheduler is shut down.". Neither Shutdown nor destruction may be called by
// a thread that holds a lock a task run needs, nor by the worker itself.
#include "common/timeout_monitor.h"
#include "core/zul/command.h"
#include "core/zul/command_executor.h"
#include "core/zul/multi_event.h"
#include "tasks/scheduler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace TaskManagement {

// Who starts after whom: for each watched task, the tasks that wait for it and the results
// they wait for (the finished-task alarms of the dependents' schedules).
class CompletionTriggerTable {
public:
    explicit CompletionTriggerTable(TaskStarter& starter) : m_starter(starter) {}

    // Adds the finished-task alarms of the task's schedule.
    void AddTask(const Task& task);
    // Drops the entries that watch the task (its dependents no longer start after it).
    void RemoveWatched(const Common::GUID& id);
    // Drops the entries in which the task waits for another one.
    void RemoveDependent(const Common::GUID& id);
    // Asks for the start of each task that waits for `finished` with a criterion that
    // `result` meets, in the order their entries were added. A refused start is logged at
    // level 3.
    void Fire(const Common::GUID& finished, const Common::Error& result);

    // Whether a run with that result starts a task waiting with that criterion.
    static bool Meets(uint32_t criteria, const Common::Error& result);

private:
    struct Entry {
        Common::GUID dependent;
        uint32_t criteria;
    };

    std::multimap<Common::GUID, Entry, Common::GuidLessOrder> m_entries;
    std::mutex m_lock;
    TaskStarter& m_starter;
};

class TransientScheduler;

// One queued start, run by the queue's worker.
class StartTaskCommand : public ZUL::Command {
public:
    StartTaskCommand(TransientScheduler& owner, const Common::GUID& id) : m_owner(owner), m_id(id) {}
    void Execute() override;

private:
    TransientScheduler& m_owner;
    Common::GUID m_id;
};

// The pending starts, first in first out, and the worker that takes them. The stop event
// wins over queued work.
class TaskQueue : public ZUL::CommandRegistry {
public:
    // Starts the worker; throws Common::Error code 7 when it cannot.
    explicit TaskQueue(TransientScheduler& owner);
    ~TaskQueue() override;

    // False when the queue was stopped.
    bool Enqueue(const Common::GUID& id);
    // Ends the worker after the command it runs and drops the pending starts.
    void Stop();
    // Drops the task's pending starts; how many there were.
    size_t Drop(const Common::GUID& id);

    ZUL::CommandPtr TakeCommand() override;

private:
    enum : uint32_t {
        kStopEvent = 0,
        kWorkEvent = 1,
    };

    std::mutex m_lock;  // guards m_pending and m_stopped
    ZUL::MultiEvent m_events;
    std::deque<Common::GUID> m_pending;
    bool m_stopped = false;
    TransientScheduler& m_owner;
    std::unique_ptr<ZUL::CommandExecutor> m_executor;
};

class TransientScheduler : public Scheduler, public TaskStarter {
public:
    // The manager's RunNowInternal runs each start; it must outlive the scheduler.
    explicit TransientScheduler(TaskManager& manager);
    ~TransientScheduler() override;

    Common::Error GetList(const TaskIdList& ids, bool withSchedules, DeployedTaskList& tasks) override;
    Common::Error Deploy(const Task& task) override;
    Common::Error Remove(const Common::GUID& id) override;
    Common::Error Modify(const Task& task) override;
    Common::Error RunNow(const Common::GUID& id, bool allowDeferredRun) override;
    Common::Error GetCapabilities(Capabilities& capabilities) override;
    Common::Error CancelWaiting(const Common::GUID& id, bool waitingOnly) override;
    void SetStatusObserver(const boost::shared_ptr<ScheduleManagement::StatusObserver>& observer) override;
    Common::Error PrepareReboot(const Task& task) override;
    Common::Error CancelReboot(const Task& task, bool restore) override;
    void Shutdown() override;

    Common::Error StartTask(const Common::GUID& id) override;

    // One wake of the start timer: queues the tasks that came due since the last wake (the
    // first counts from construction) and arms the timer again.
    void CheckDueTasks();

    // Runs one start on the worker: RunNowInternal, then the tasks waiting for it.
    void RunTask(const Common::GUID& id);

private:
    Common::Error Enqueue(const Common::GUID& id);
    // Arms the start timer for the earliest next occurrence of the stored tasks (capped).
    void ArmStartTimer();
    static uint32_t OnStartTimer(void* self);

    std::mutex m_tasksLock;
    std::map<Common::GUID, DeployedTask, Common::GuidLessOrder> m_tasks;
    TaskManager& m_manager;
    CompletionTriggerTable m_triggers;
    std::mutex m_checkLock;  // one wake at a time
    int64_t m_lastCheck;     // seconds, under m_checkLock
    std::atomic<bool> m_shutDown{false};
    TaskQueue m_queue;
    // Last, so that it is gone before anything its callback uses.
    Common::TimeoutMonitor m_startTimer;
};

}  // namespace TaskManagement
