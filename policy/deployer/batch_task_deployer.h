#pragma once
// PolicyManagement::BatchTaskDeployer: how an applier hands the tasks of one backup plan to
// the task manager (component 144). It collects the tasks and the marks of those to start at
// once, then Deploy deploys the tasks in the order they were added, stopping at the first
// the task manager refuses (those before stay deployed; nothing is withdrawn), and then
// starts the marked tasks in ascending GUID order (Common::GuidLess), each on a pool thread
// of its own under the identity of the thread that called Deploy. Deploy does not wait for
// the runs and does not empty the batch: a second call deploys the same tasks again.
//
// Deploy returns its failure and throws none: the task manager's error for a refused task;
// the pool's refusal to start a thread (Common::ErrorCode::kThreadCreate); and, when the
// caller's identity cannot be taken, 0xA20041 (also logged at level 4) rather than a run
// skipped in silence. Each of these stops the runs that would have followed; runs started
// before go on. A run whose RunNow fails is not the caller's business: its thread logs the
// error at level 3. A thread that cannot impersonate the identity logs 0xB70011 at level 4
// and does not run the task (policy/threads/token_thread.h).
//
// One thread at a time uses a deployer (its applier's); it takes no lock. The task manager
// is not owned and must outlive the runs.
#include "common/error.h"
#include "common/guid.h"
#include "policy/threads/token_thread.h"
#include "tasks/task.h"
#include "tasks/task_manager.h"

#include <list>
#include <map>
#include <memory>

namespace PolicyManagement {

class BatchTaskDeployer {
public:
    virtual ~BatchTaskDeployer() = default;
    // Appends a copy of the task to the batch.
    virtual void AddTask(const TaskManagement::Task& task) = 0;
    // Marks the task ID to be started after the batch is deployed, with the flag for the task
    // manager's RunNow; a later mark of the same ID replaces the flag. The ID need not be a
    // task of the batch.
    virtual void RunAfterDeploy(const Common::GUID& taskId, bool allowDeferredRun) = 0;
    virtual Common::Error Deploy() = 0;
};

class BatchTaskDeployerImpl : public BatchTaskDeployer {
public:
    // The runs take the caller's token from the source (empty: the calling thread's own).
    explicit BatchTaskDeployerImpl(TaskManagement::TaskManager* taskManager,
                                   const CallerTokenSource& callerToken = CallerTokenSource());

    void AddTask(const TaskManagement::Task& task) override;
    void RunAfterDeploy(const Common::GUID& taskId, bool allowDeferredRun) override;
    Common::Error Deploy() override;

private:
    Common::Error StartTaskRun(const Common::GUID& taskId, bool allowDeferredRun);

    TaskManagement::TaskManager* m_taskManager;
    std::list<TaskManagement::Task> m_tasks;
    std::map<Common::GUID, bool, Common::GuidLessOrder> m_runs;
    CallerTokenSource m_callerToken;
};

// A new, empty deployer over the task manager.
std::unique_ptr<BatchTaskDeployer> CreateBatchTaskDeployer(TaskManagement::TaskManager* taskManager,
                                                           const CallerTokenSource& callerToken = CallerTokenSource());

// What one run's thread is given; the thread owns it and frees it at the end.
struct TaskRunContext {
    TaskManagement::TaskManager* taskManager = nullptr;
    Common::GUID taskId;
    bool allowDeferredRun = false;
};

// The body of a run's thread over a TaskRunContext released to it: the task manager's
// RunNow, its failure logged at level 3; the thread's result is the code (0 on success).
uint32_t RunTaskNow(void* context);

}  // namespace PolicyManagement
