#pragma once
// TaskManagement::MDB::TaskDB: the task store as the task manager holds it. Three layers
// implement it, each over the next: MDB::PermissionsChecker (owner checks), MDB::CachingDB
// (the newest statistics in memory, written later in batches) and MDB::TaskStorage (the
// records, the scheduler's copies and the cards).
//
// Every operation reports failure by throwing Common::Error. A task that is not stored is
// 0x900011 (catalogue text 2316 with the identifier).
#include "tasks/task.h"
#include "tasks/task_manager.h"
#include "tasks/task_query.h"

namespace TaskManagement {
namespace MDB {

class TaskDB {
public:
    virtual ~TaskDB() = default;
    // Replaces the list with the identifiers of every stored task.
    virtual void GetIDs(TaskIdList& ids) = 0;
    // The identifiers of the stored tasks that pass the filter, judged on their stored
    // statistics.
    virtual TaskIdList GetIDsByFilter(const TaskFilter& filter) = 0;
    // Appends the tasks of `ids` in their order, their scripts only when asked for.
    virtual void GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& tasks) = 0;
    virtual void Deploy(const DeployedTask& task) = 0;
    virtual void UpdateStatistics(const Common::GUID& id, const TaskStatistics& statistics) = 0;
    virtual void Modify(const DeployedTask& task) = 0;
    // With checkRights, only the task's owner or a privileged caller may remove it.
    virtual void Remove(const Common::GUID& id, bool checkRights) = 0;
    // Writes the task's pending statistics now.
    virtual void FlushStatistics(const Common::GUID& id) = 0;
    // Writes every pending statistics now.
    virtual void FlushAll() = 0;
};

typedef boost::shared_ptr<TaskDB> TaskDBPtr;

}  // namespace MDB
}  // namespace TaskManagement
