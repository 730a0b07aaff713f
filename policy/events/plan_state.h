#pragma once
// A backup plan's DeploymentState and Status are folds of its tasks: the most pressing task
// state (8 before 4 before 2 before 16 before 1) and the worst last result (8 before 4; 1, 2
// and 16 count alike), each turned into the plan's number by the tables of
// policy/records/backup_plan.h. A plan without tasks has State 16 and Status 3. Numbers
// outside the tables have the lowest priority. The tables are built once, on first use, from
// any thread.
#include "tasks/task_manager.h"

#include <cstdint>

namespace PolicyManagement {

// Of two task states or last results, the one of higher priority; `a` on a tie.
uint32_t MorePressingTaskState(uint32_t a, uint32_t b);
uint32_t MorePressingTaskResult(uint32_t a, uint32_t b);

uint32_t ComputePlanDeploymentState(const TaskManagement::DeployedTaskList& tasks);
uint32_t ComputePlanStatus(const TaskManagement::DeployedTaskList& tasks);

}  // namespace PolicyManagement
