#pragma once
// The contexts of job logs: which job, task, policy, instance and machine the entries of a
// log belong to, and which user owns them, as a map of names to wide texts.
//
// LogViewManagement::ContextProvider completes a context from what is already known (at
// least the job id). LogViewManagement::PolicyDataProvider is the one that the log view
// uses: it asks the job manager (143) for the job's task, the task manager (144) for the
// task, the policy manager (162) for the task's policy and the instance manager (129) for
// its instance. It writes
//   "MachineID", "MachineName"      this machine's id text and name, read at construction
//   "TaskOwner"                     the calling thread's user, replaced by the policy's
//                                   Owner when the policy is found and by the task
//                                   statistics' Owner when the task is found
//   "InstanceID", "PolicyID",       the ids' GUID texts, always (the null GUID's text
//   "TaskID"                        when there is none; "TaskID" when no task was found)
//   "InstanceName", "InstanceType"  the instance's FullPath and Type in decimal, when found
//   "PolicyName"                    the policy's Name, when found
//   "TaskName", "TaskCategory",     the task's, when found
//   "TaskDescription"
// and carries every other given entry ("JobID" first of all) over unchanged. The ids come
// from the given context when it holds them as GUID texts, else from the task: the job's
// task, an instance id of the task's InstanceID and a policy id of its CreatorID. A task
// manager that answers anything but exactly one task for the id counts as no task.
//
// Provide throws nothing of its own: a component call that fails (by its result or by
// throwing a Common::Error) leaves the fields that need it unwritten. The provider keeps
// no state after construction and calls the components on the caller's thread, so any
// thread may call it at any time, without a lock of its own: callers that hold a lock of
// theirs had better not hold it during the call, which waits for the components.
#include "binding/component.h"
#include "common/error.h"
#include "serialization/generic_forms.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace TaskManagement {
class TaskManager;
}
namespace JobManagement {
class JobManager;
}
namespace PolicyManagement {
class PolicyManager;
}
namespace InstanceManagement {
class InstanceManager;
}

namespace LogViewManagement {

typedef Serialization::ParametersMap LogContextMap;

class ContextProvider {
public:
    virtual ~ContextProvider() = default;
    // A new context: the given one completed.
    virtual LogContextMap Provide(const LogContextMap& given) const = 0;
};

typedef boost::shared_ptr<ContextProvider> ContextProviderPtr;

class PolicyDataProvider : public ContextProvider {
public:
    // Takes this machine's id and name, then the task, job, policy and instance managers
    // from the component manager, and checks that the machine manager (145) is there.
    // Throws Common::Error code 1 "Not all managers presented for PolicyDataProvider."
    // when the task, job or machine manager is missing (a null manager has none), and the
    // errors of reading the machine's id and name. The components are not owned and must
    // outlive the provider; the policy and instance managers may be missing, and then no
    // context gets their fields besides "PolicyID" and "InstanceID".
    explicit PolicyDataProvider(ComponentManagement::ComponentManager* manager);

    LogContextMap Provide(const LogContextMap& given) const override;

private:
    TaskManagement::TaskManager* m_taskManager = nullptr;
    JobManagement::JobManager* m_jobManager = nullptr;
    PolicyManagement::PolicyManager* m_policyManager = nullptr;
    InstanceManagement::InstanceManager* m_instanceManager = nullptr;
    std::u16string m_machineId;
    std::u16string m_machineName;
};

// The text of the error of a provider made without its managers.
extern const char kTextManagersMissing[];  // "Not all managers presented for PolicyDataProvider."

}  // namespace LogViewManagement
