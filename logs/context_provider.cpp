/*
 * Builds the context of a log as a chain of lookups: from the job id to the task id, from there to
 * the task, and from the task to the instance and policy ids. A usable id in the given map takes
 * the place of the derived one. PolicyDataProvider finds its managers once, at construction, and
 * Provide then works on locals and members it only reads. The result is filled from the weakest
 * source to the strongest, so the order of the writes decides which owner remains.
 */
#include "logs/context_provider.h"

#include "common/text.h"
#include "core/records/instance.h"
#include "core/records/machine_manager.h"
#include "core/zul/machine_id.h"
#include "core/zul/time_helpers.h"
#include "jobs/job_manager.h"
#include "platform/impersonation.h"
#include "policy/binding/policy_manager.h"
#include "serialization/optional.h"
#include "tasks/task_manager.h"

namespace LogViewManagement {

const char kTextManagersMissing[] = "Not all managers presented for PolicyDataProvider.";

namespace {

enum : uint64_t {
    kSiteManagersMissing = 0x00B3410100000001ull,
};

// The id that the context holds under the key as a GUID text.
bool ContextGuid(const LogContextMap& context, const char* key, Common::GUID& id)
{
    // A missing key and a text that does not parse both give false, so callers fall back in the
    // same way for either.
    auto found = context.find(key);
    return found != context.end() && Common::Guid::Parse(id, found->second);
}

Common::GUID ContextGuidOrNull(const LogContextMap& context, const char* key)
{
    Common::GUID id;
    return ContextGuid(context, key, id) ? id : Common::GUID();
}

std::u16string WidenBytes(const std::string& text)
{
    std::u16string wide;
    wide.reserve(text.size());
    // Each byte becomes one unit of the same value, without decoding. The unsigned type matters:
    // where char is signed, the byte 0xE9 would otherwise widen to 0xFFE9 instead of 0x00E9.
    for (unsigned char c : text)
        wide.push_back(static_cast<char16_t>(c));
    return wide;
}

std::u16string ThreadUser()
{
    std::string name;
    return Platform::ThreadUserName(name) ? Common::Utf8ToWide(name) : std::u16string();
}

// The component calls below drop a failure, whether returned or thrown: the fields that
// need the answer stay out of the context.
Common::GUID JobTaskId(const JobManagement::JobManager& jobs, const Common::GUID& jobId)
{
    try {
        JobManagement::JobInfoList found;
        // The first job listed decides, however many come back. The null GUID returned otherwise
        // is what Provide reads as no task.
        if (jobs.GetList(JobManagement::JobIdList{jobId}, found).IsSuccess() && !found.empty())
            return found.front().TaskID;
    } catch (const Common::Error&) {
    }
    return Common::GUID();
}

Core::Optional<TaskManagement::DeployedTask> FindTask(const TaskManagement::TaskManager& tasks,
                                                      const Common::GUID& taskId)
{
    try {
        TaskManagement::DeployedTaskList found;
        if (tasks.GetList(TaskManagement::TaskIdList{taskId}, false, found).IsSuccess() && found.size() == 1)
            return found.front();
    } catch (const Common::Error&) {
    }
    return Core::Optional<TaskManagement::DeployedTask>();
}

void AddInstanceFields(const InstanceManagement::InstanceManager& instances, const Common::GUID& instanceId,
                       LogContextMap& context)
{
    try {
        InstanceManagement::InstanceList found;
        if (instances.GetList(InstanceManagement::InstanceIdList{instanceId}, found).IsFailure() || found.empty())
            return;
        // Both fields wait for a successful answer that is not empty. The type is written as
        // decimal digits, so 7 becomes the text "7".
        context["InstanceName"] = found.front().FullPath;
        context["InstanceType"] = WidenBytes(std::to_string(found.front().Type));
    } catch (const Common::Error&) {
    }
}

void AddPolicyFields(const PolicyManagement::PolicyManager& policies, const Common::GUID& policyId,
                     LogContextMap& context)
{
    try {
        PolicyManagement::PolicyList found;
        if (policies.GetList(PolicyManagement::GuidList{policyId}, PolicyManagement::GetPolicyListFilter(), found)
                .IsFailure() ||
            found.empty())
            return;
        context["PolicyName"] = found.front().Name;
        // This replaces the thread's user that Provide wrote earlier, and the task's owner may
        // replace it in turn, so the call has to stay between those two writes.
        context["TaskOwner"] = found.front().Owner.Name;
    } catch (const Common::Error&) {
    }
}

}  // namespace

// The machine's id and name are read before the managers are looked up, so an error in reading
// them comes out ahead of the one for missing managers.
PolicyDataProvider::PolicyDataProvider(ComponentManagement::ComponentManager* manager)
    : m_machineId(Common::GuidToWString(ZUL::GetCurrentMachineId())), m_machineName(ZUL::GetLocalMachineName())
{
    using ComponentManagement::FindComponentInterface;
    m_taskManager = FindComponentInterface<TaskManagement::TaskManager>(manager, TaskManagement::kTaskManagerId);
    m_jobManager = FindComponentInterface<JobManagement::JobManager>(manager, JobManagement::kJobManagerId);
    m_policyManager =
        FindComponentInterface<PolicyManagement::PolicyManager>(manager, PolicyManagement::kPolicyManagerId);
    m_instanceManager =
        FindComponentInterface<InstanceManagement::InstanceManager>(manager, InstanceManagement::kInstanceManagerId);
    // Only its presence is asked for.
    const bool haveMachine =
        FindComponentInterface<MachineManagement::MachineManager>(manager, MachineManagement::kMachineManagerId);
    // The policy and instance managers are left out of this test, which is why Provide checks
    // those two pointers before use but dereferences the task and job managers directly.
    if (!m_taskManager || !m_jobManager || !haveMachine)
        throw Common::Error(kSiteManagersMissing, 1, kTextManagersMissing);
}

LogContextMap PolicyDataProvider::Provide(const LogContextMap& given) const
{
    const Common::GUID jobId = ContextGuidOrNull(given, "JobID");

    Common::GUID taskId;
    // A usable "TaskID" in the given map spares the call to the job manager, and a null job id is
    // not looked up.
    if (!ContextGuid(given, "TaskID", taskId) && !jobId.IsNull())
        taskId = JobTaskId(*m_jobManager, jobId);
    Core::Optional<TaskManagement::DeployedTask> task;
    if (!taskId.IsNull())
        task = FindTask(*m_taskManager, taskId);

    Common::GUID instanceId;
    if (!ContextGuid(given, "InstanceID", instanceId) && task.HasValue())
        instanceId = task.Value().TaskObject.InstanceID;
    Common::GUID policyId;
    if (!ContextGuid(given, "PolicyID", policyId) && task.HasValue())
        policyId = task.Value().TaskObject.CreatorID;

    LogContextMap result;
    result["MachineID"] = m_machineId;
    result["MachineName"] = m_machineName;
    result["TaskOwner"] = ThreadUser();

    result["InstanceID"] = Common::GuidToWString(instanceId);
    if (!instanceId.IsNull() && m_instanceManager)
        AddInstanceFields(*m_instanceManager, instanceId, result);

    result["PolicyID"] = Common::GuidToWString(policyId);
    if (!policyId.IsNull() && m_policyManager)
        AddPolicyFields(*m_policyManager, policyId, result);

    if (task.HasValue()) {
        const TaskManagement::DeployedTask& found = task.Value();
        result["TaskID"] = Common::GuidToWString(taskId);
        result["TaskName"] = found.TaskObject.Name;
        result["TaskOwner"] = found.Statistics.Owner.Name;
        result["TaskCategory"] = WidenBytes(found.TaskObject.Category);
        result["TaskDescription"] = found.TaskObject.Description;
    } else {
        // The null text is written even when a "TaskID" was given: an id that leads to no task is
        // not carried over, since the insert below leaves existing keys alone.
        result["TaskID"] = Common::GuidToWString(Common::GUID());
    }

    // What the provider does not write passes through; what it wrote stays.
    result.insert(given.begin(), given.end());
    return result;
}

}  // namespace LogViewManagement
