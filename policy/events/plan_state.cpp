/*
 * Folds the numbers of a plan's tasks into one plan number: each fold starts from 1, lets the
 * entry of higher priority win task by task, and hands the winner to a conversion function of the
 * plan records. States and last results have their own priority table but share one comparison.
 */
#include "policy/events/plan_state.h"

#include "policy/records/backup_plan.h"

#include <map>

namespace PolicyManagement {

namespace {

typedef std::map<uint32_t, uint32_t> PriorityTable;

uint32_t PriorityOf(const PriorityTable& table, uint32_t key)
{
    auto it = table.find(key);
    return it == table.end() ? 0 : it->second;
}

const PriorityTable& TaskStatePriorities()
{
    static const PriorityTable table = {{1, 0}, {2, 2}, {4, 3}, {8, 4}, {16, 1}};
    return table;
}

const PriorityTable& TaskResultPriorities()
{
    static const PriorityTable table = {{1, 0}, {2, 0}, {4, 1}, {8, 2}, {16, 0}};
    return table;
}

uint32_t MorePressing(const PriorityTable& table, uint32_t a, uint32_t b)
{
    return PriorityOf(table, a) < PriorityOf(table, b) ? b : a;
}

}  // namespace

uint32_t MorePressingTaskState(uint32_t a, uint32_t b) { return MorePressing(TaskStatePriorities(), a, b); }

uint32_t MorePressingTaskResult(uint32_t a, uint32_t b) { return MorePressing(TaskResultPriorities(), a, b); }

uint32_t ComputePlanDeploymentState(const TaskManagement::DeployedTaskList& tasks)
{
    // 1 has priority 0, so a listed state of higher priority replaces it and an unknown number
    // cannot: {32, 2} goes 1, 1, 2.
    uint32_t state = 1;
    for (const TaskManagement::DeployedTask& task : tasks)
        state = MorePressingTaskState(state, task.Statistics.State);
    return PlanStateFromTask(state);
}

uint32_t ComputePlanStatus(const TaskManagement::DeployedTaskList& tasks)
{
    uint32_t result = 1;
    for (const TaskManagement::DeployedTask& task : tasks)
        result = MorePressingTaskResult(result, task.Statistics.LastResult);
    return PlanStatusFromTask(result);
}

}  // namespace PolicyManagement
