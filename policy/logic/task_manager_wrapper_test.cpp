// The task-manager wrapper over a scripted task manager: the calls it makes and their
// arguments, the plan's tasks found by both marks, the states in which a task is stopped,
// and the task manager's refusals passed on unchanged.
#include "policy/logic/task_manager_wrapper.h"

#include "tasks/task_statistics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace TaskManagement;
using PolicyManagement::TaskManagerWrapper;

Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    return g;
}

DeployedTask MakeTask(uint32_t n, uint32_t creator, uint32_t instance, uint32_t state = TaskState::kIdle)
{
    DeployedTask t;
    t.TaskObject.ID = Guid(n);
    t.TaskObject.CreatorID = Guid(creator);
    t.TaskObject.InstanceID = Guid(instance);
    t.Statistics.State = state;
    return t;
}

class ScriptedTaskManager : public TaskManager {
public:
    Common::Error GetIDs(uint32_t stamp, bool activeTasks, TaskIdList& result) const override
    {
        calls.push_back("GetIDs " + std::to_string(stamp) + " " + (activeTasks ? "true" : "false"));
        if (failure.IsFailure())
            return failure;
        for (const DeployedTask& t : tasks)
            result.push_back(t.TaskObject.ID);
        return Common::Error();
    }
    Common::Error GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& result) const override
    {
        calls.push_back("GetList " + std::to_string(ids.size()) + " " + (withScripts ? "true" : "false"));
        if (failure.IsFailure())
            return failure;
        for (const Common::GUID& id : ids)
            for (const DeployedTask& t : tasks)
                if (t.TaskObject.ID == id)
                    result.push_back(t);
        return Common::Error();
    }
    Common::Error Remove(const Common::GUID& id) override
    {
        calls.push_back("Remove " + std::to_string(id.Data1));
        return failure;
    }
    Common::Error Stop(const Common::GUID& id, bool waitingOnly) override
    {
        calls.push_back("Stop " + std::to_string(id.Data1) + " " + (waitingOnly ? "true" : "false"));
        return failure;
    }
    Common::Error Deploy(const Task&) override { return Common::Error(); }
    Common::Error Modify(const Task&) override { return Common::Error(); }
    Common::Error RunNow(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error RunNowInternal(const Common::GUID&) override { return Common::Error(); }
    Common::Error GetCapabilities(Capabilities&) const override { return Common::Error(); }
    Common::Error GetIDsByFilter(const TaskFilter&, TaskIdList&) const override { return Common::Error(); }

    DeployedTaskList tasks;
    Common::Error failure;
    mutable std::vector<std::string> calls;
};

TEST(TaskManagerWrapper, GetTasksKeepsTheTasksWithBothMarksInTheManagersOrder)
{
    ScriptedTaskManager manager;
    manager.tasks = {MakeTask(5, 70, 80), MakeTask(1, 70, 81), MakeTask(3, 71, 80), MakeTask(2, 70, 80)};
    TaskManagerWrapper wrapper(&manager);
    const DeployedTaskList found = wrapper.GetTasks(Guid(70), Guid(80));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.front().TaskObject.ID, Guid(5));
    EXPECT_EQ(found.back().TaskObject.ID, Guid(2));
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"GetIDs 0 true", "GetList 4 false"}));

    EXPECT_TRUE(wrapper.GetTasks(Guid(72), Guid(80)).empty());
}

TEST(TaskManagerWrapper, GetTaskOfAnUnknownIdIsCodeOneWithoutText)
{
    ScriptedTaskManager manager;
    manager.tasks = {MakeTask(5, 70, 80)};
    TaskManagerWrapper wrapper(&manager);
    EXPECT_EQ(wrapper.GetTask(Guid(5)).TaskObject.CreatorID, Guid(70));
    EXPECT_EQ(manager.calls, std::vector<std::string>{"GetList 1 false"});
    try {
        wrapper.GetTask(Guid(6));
        ADD_FAILURE() << "an unknown task was found";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 1u);
        EXPECT_TRUE(e.Text().empty());
    }
}

TEST(TaskManagerWrapper, StopTaskStopsOnlyWaitingRunningAndPausedTasks)
{
    struct Row {
        uint32_t state;
        bool stopped;
    };
    const Row rows[] = {{TaskState::kIdle, false},   {TaskState::kWaiting, true}, {TaskState::kRunning, true},
                        {TaskState::kPaused, true},  {TaskState::kCancelling, false}, {0, false}};
    for (const Row& row : rows) {
        ScriptedTaskManager manager;
        TaskManagerWrapper(&manager).StopTask(MakeTask(9, 70, 80, row.state));
        EXPECT_EQ(manager.calls, row.stopped ? std::vector<std::string>{"Stop 9 false"} : std::vector<std::string>())
            << "state " << row.state;
    }
}

TEST(TaskManagerWrapper, TheTaskManagersRefusalIsThrownUnchanged)
{
    ScriptedTaskManager manager;
    manager.tasks = {MakeTask(5, 70, 80, TaskState::kRunning)};
    manager.failure = Common::Error(7, 0x900011, "no such task");
    TaskManagerWrapper wrapper(&manager);
    const std::vector<std::function<void()>> operations = {
        [&] { wrapper.GetTaskIDs(); },
        [&] { wrapper.GetTask(Guid(5)); },
        [&] { wrapper.GetTasks(Guid(70), Guid(80)); },
        [&] { wrapper.RemoveTask(manager.tasks.front()); },
        [&] { wrapper.StopTask(manager.tasks.front()); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "the refusal was dropped";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x900011u);
            EXPECT_EQ(e.NarrowText(), "no such task");
        }
    }
}

TEST(TaskManagerWrapper, WithoutATaskManagerEveryOperationFails)
{
    TaskManagerWrapper wrapper(nullptr);
    try {
        wrapper.GetTasks(Guid(70), Guid(80));
        ADD_FAILURE() << "no failure";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 1u);
        EXPECT_EQ(e.NarrowText(), "The task manager is not available.");
    }
}

}  // namespace
