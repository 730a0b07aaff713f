// The applier add-on module of the policy manager's end-to-end tests: an applier for
// (6, 1), virtual-machine policies on type-1 instances, a pair that no built-in applier
// serves. Each plan gets two tasks, a backup at 02:00 and a clean-up at 03:00 every day,
// marked with the policy and the instance and deployed through the batch deployer into the
// task manager (144). Tests only.
#include "common/guid.h"
#include "core/service/addon.h"
#include "policy/deployer/batch_task_deployer.h"
#include "policy/logic/policy_applier.h"
#include "schedule/alarm.h"
#include "tasks/task_manager.h"
#include "tests/harness/resident_plugin.h"
#include "tests/policy_plugin/policy_test_ids.h"

#include <boost/make_shared.hpp>

#include <memory>
#include <string>

namespace {

TaskManagement::Task PlanTask(const PolicyManagement::Policy& policy, const Common::GUID& instance,
                              const char16_t* name, const char* category, uint8_t hour)
{
    TaskManagement::Task task;
    Common::Guid::CreateRandom(task.ID);
    task.Name = name;
    task.Category = category;
    task.CreatorID = policy.ID;
    task.InstanceID = instance;
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->StartTime.Hour = hour;
    task.Schedule.Alarms.push_back(alarm);
    return task;
}

class VmApplier : public PolicyManagement::PolicyApplier {
public:
    uint32_t GetSourceKind() override { return 6; }
    uint32_t GetInstanceType() override { return 1; }
    void SetComponents(ComponentManagement::ComponentManager* manager) override { m_manager = manager; }
    Common::Error Apply(const PolicyManagement::Policy& policy, const Common::GUID& instance) override
    {
        ComponentManagement::Component* component =
            m_manager ? m_manager->GetComponent(TaskManagement::kTaskManagerId) : nullptr;
        TaskManagement::TaskManager* tasks = component ? component->Find<TaskManagement::TaskManager>() : nullptr;
        if (!tasks)
            return Common::Error(0x0E00000000000001ull, 1, "no task manager");
        PolicyManagement::BatchTaskDeployerImpl deployer(tasks);
        deployer.AddTask(PlanTask(policy, instance, u"VM backup", "Disk backup", PolicyEndToEnd::kBackupHour));
        deployer.AddTask(PlanTask(policy, instance, u"VM clean-up", "Clean up", PolicyEndToEnd::kCleanupHour));
        return deployer.Deploy();
    }

private:
    ComponentManagement::ComponentManager* m_manager = nullptr;
};

class VmApplierAddon : public Core::AddonImpl {
public:
    VmApplierAddon() { Register<PolicyManagement::PolicyApplier>(&m_applier); }
    std::string GetName() const override { return "test virtual-machine applier"; }
    uint32_t GetVersion() const override { return 1; }

private:
    VmApplier m_applier;
};

}  // namespace

extern "C" void LoadAddons(Core::AddonRegistry* registry)
{
    // The errors and records it hands out may outlive the loader's reference.
    EndToEnd::KeepPluginResident(reinterpret_cast<void*>(&LoadAddons));
    registry->Register(std::unique_ptr<Core::Addon>(new VmApplierAddon));
}
