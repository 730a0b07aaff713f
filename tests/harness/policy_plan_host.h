#pragma once
// The agent's module with the outside components' test servers (OutsidePluginHostTest) seen
// as a management console sees it: an instance added to the instance manager, policies
// deployed, applied, updated, revoked and removed through the policy manager (162), the
// plans' tasks listed and started through the real task manager (144), and what the test
// servers were asked read back from their journals. The destination every policy of these
// tests names is a known location whose archive the test archive manager creates
// (UseKnownDestination). Tests only.
#include "binding/request.h"
#include "common/error.h"
#include "common/guid.h"
#include "core/records/instance.h"
#include "policy/binding/policy_manager.h"
#include "policy/records/policy.h"
#include "schedule/alarm.h"
#include "schedule/schedule.h"
#include "tasks/task.h"
#include "tasks/task_manager.h"
#include "tasks/task_statistics.h"
#include "tests/harness/outside_host.h"
#include "tests/harness/task_manager_calls.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace EndToEnd {

// Once, at the hour of a day far ahead: a schedule that never starts a task during a test.
inline ScheduleManagement::Schedule FarAheadAt(uint8_t hour)
{
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->BeginDate = ScheduleManagement::Date{1, 1, 2090};
    alarm->StartTime.Hour = hour;
    ScheduleManagement::Schedule schedule;
    schedule.Alarms.push_back(alarm);
    return schedule;
}

// A policy of the given ID and name without a source or scheme: its own account, and a
// destination with an account of its own, "smb://server/archive" (UseKnownDestination),
// the archive named after the policy.
inline PolicyManagement::Policy PolicyNamed(const char* id, const std::u16string& name)
{
    PolicyManagement::Policy p;
    p.ID = Common::Guid::ParseOrThrow(id);
    p.Name = name;
    p.UseCurrentUserCredentials = false;
    p.Account = Common::Credentials{u"alice", u"pw-alice"};
    p.Destination.UsePolicyCredentials = false;
    p.Destination.Account = Common::Credentials{u"bob", u"pw-bob"};
    p.Destination.LocationUri = u"smb://server/archive";
    p.Destination.ArchiveName = u"%PolicyName%";
    return p;
}

// The hour of the task's one alarm when that is a time of day; -1 else.
inline int AlarmHour(const TaskManagement::Task& task)
{
    if (task.Schedule.Alarms.size() != 1u)
        return -1;
    auto alarm = boost::dynamic_pointer_cast<ScheduleManagement::TimeAlarm>(task.Schedule.Alarms.front());
    return alarm ? alarm->StartTime.Hour : -1;
}

class PolicyPlanHostTest : public OutsidePluginHostTest {
protected:
    static Binding::Detail::MethodDescriptor PolicyCall(uint32_t number, const char* name)
    {
        Binding::Detail::MethodDescriptor d(PolicyManagement::kPolicyManagerId, number,
                                            PolicyManagement::kPolicyManagerName, name, 3, 1);
        d.SelectedVersion = 3;
        return d;
    }

    Common::Error Call(Binding::Request& request) { return client->Call(request); }

    // The destination "smb://server/archive" resolves to a known location and its archive
    // "smb://server/archive/<archive>" is created by the test archive manager.
    void UseKnownDestination(const std::string& archive)
    {
        Fixture(154, 1, "<fixture><out><Kind>7</Kind><Address>bsp://storage/archive</Address></out></fixture>");
        Fixture(161, 7,
                "<fixture><out><archiveUri>smb://server/archive/" + archive + "</archiveUri></out></fixture>");
    }

    // A machine (type 1) the instance manager knows.
    Common::Error AddInstance(const Common::GUID& id)
    {
        InstanceManagement::Instance instance;
        instance.ID = id;
        instance.Type = 1;
        instance.FullPath = u"C:\\";
        Binding::Detail::MethodDescriptor d(InstanceManagement::kInstanceManagerId, 3, "InstanceManager", "Add", 2,
                                            1);
        d.SelectedVersion = 2;
        auto request = Binding::Detail::MakeRequest<const InstanceManagement::Instance&>(d, {instance, "item", 0});
        return Call(*request);
    }

    // The known destination with the archive `archive` (UseKnownDestination) and the
    // machine `instance` that plans are applied to (AddInstance); a failed add is a fatal
    // failure of the test.
    void PrepareDestinationAndMachine(const std::string& archive, const Common::GUID& instance)
    {
        UseKnownDestination(archive);
        const Common::Error added = AddInstance(instance);
        ASSERT_TRUE(added.IsSuccess()) << ErrorMessage(added);
    }

    Common::Error Deploy(const PolicyManagement::Policy& policy) { return WithPolicy(3, "Deploy", policy); }
    Common::Error Update(const PolicyManagement::Policy& policy) { return WithPolicy(7, "Update", policy); }
    Common::Error Apply(const Common::GUID& policy, const Common::GUID& instance)
    {
        return WithPair(5, "Apply", policy, instance);
    }
    Common::Error Revoke(const Common::GUID& policy, const Common::GUID& instance)
    {
        return WithPair(6, "Revoke", policy, instance);
    }
    Common::Error Remove(const Common::GUID& policy)
    {
        auto request = Binding::Detail::MakeRequest<const Common::GUID&>(PolicyCall(4, "Remove"),
                                                                         {policy, "policyId", 0});
        return Call(*request);
    }

    // Deploys the policy and applies it to the instance; a failure of either is a fatal
    // failure of the test (with the host's errors for a failed apply).
    void DeployAndApply(const PolicyManagement::Policy& policy, const Common::GUID& instance)
    {
        const Common::Error deployed = Deploy(policy);
        ASSERT_TRUE(deployed.IsSuccess()) << ErrorMessage(deployed);
        const Common::Error applied = Apply(policy.ID, instance);
        ASSERT_TRUE(applied.IsSuccess()) << ErrorMessage(applied) << m_host.host.Errors();
    }

    PolicyManagement::InstancePolicyInfoVector Plans()
    {
        PolicyManagement::InstancePolicyInfoVector plans;
        auto request = Binding::Detail::MakeRequest<PolicyManagement::InstancePolicyInfoVector&>(
            PolicyCall(8, "GetInstanceList"), {plans, "result", 0});
        const Common::Error e = Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << ErrorMessage(e);
        return plans;
    }

    // Every task of the task manager as GetList gives it.
    TaskManagement::DeployedTaskList Tasks(bool withScripts = false)
    {
        TaskManagement::TaskIdList ids;
        auto idsRequest = Binding::Detail::MakeRequest<uint32_t, bool, TaskManagement::TaskIdList&>(
            TaskCall(TaskManagement::kGetIDs, "GetIDs"), {0u, "stamp", 0}, {true, "activeTasks", 0},
            {ids, "result", 0});
        Common::Error e = Call(*idsRequest);
        EXPECT_TRUE(e.IsSuccess()) << ErrorMessage(e);
        TaskManagement::DeployedTaskList tasks;
        auto listRequest = Binding::Detail::MakeRequest<const TaskManagement::TaskIdList&, bool,
                                                        TaskManagement::DeployedTaskList&>(
            TaskCall(TaskManagement::kGetList, "GetList"), {ids, "ids", 0}, {withScripts, "withScripts", 0},
            {tasks, "result", 0});
        e = Call(*listRequest);
        EXPECT_TRUE(e.IsSuccess()) << ErrorMessage(e);
        return tasks;
    }

    // The tasks the policy's plans made.
    std::vector<TaskManagement::Task> TasksOf(const Common::GUID& policy, bool withScripts = false)
    {
        std::vector<TaskManagement::Task> found;
        for (const TaskManagement::DeployedTask& task : Tasks(withScripts))
            if (task.TaskObject.CreatorID == policy)
                found.push_back(task.TaskObject);
        return found;
    }

    // Starts a task that has never run and waits until that run has ended, with its error
    // when it failed (the task manager writes the error just after the result); the task as
    // last listed.
    TaskManagement::DeployedTask RunToEnd(const Common::GUID& id)
    {
        EXPECT_EQ(ListedTask(*client, id).Statistics.LastResult, TaskManagement::LastResult::kNone)
            << "the task has run before";
        const Common::Error started = RunTaskNow(*client, id);
        EXPECT_TRUE(started.IsSuccess()) << ErrorMessage(started);
        return ListedTaskWhen(*client, id, [](const TaskManagement::TaskStatistics& s) {
            return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone &&
                   (s.LastResult != TaskManagement::LastResult::kFailed || s.LastExecutionError.IsFailure());
        });
    }

    // Waits (at most 20 s) until the check passes; whether it did.
    static bool Eventually(const std::function<bool()>& check)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!check()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The bytes of every file of the policy store (STATE/db) and the task store
    // (STATE/storage), by path.
    std::map<std::string, std::string> StoredFiles()
    {
        std::map<std::string, std::string> files;
        for (const char* folder : {"/db", "/storage"}) {
            const std::string root = m_host.State() + folder;
            if (!std::filesystem::exists(root))
                continue;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file())
                    continue;
                std::ifstream in(entry.path(), std::ios::binary);
                files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return files;
    }

private:
    Common::Error WithPolicy(uint32_t number, const char* name, const PolicyManagement::Policy& policy)
    {
        auto request = Binding::Detail::MakeRequest<const PolicyManagement::Policy&>(PolicyCall(number, name),
                                                                                     {policy, "policy", 0});
        return Call(*request);
    }
    Common::Error WithPair(uint32_t number, const char* name, const Common::GUID& policy,
                           const Common::GUID& instance)
    {
        auto request = Binding::Detail::MakeRequest<const Common::GUID&, const Common::GUID&>(
            PolicyCall(number, name), {policy, "policyID", 0}, {instance, "instanceID", 0});
        return Call(*request);
    }
};

}  // namespace EndToEnd
