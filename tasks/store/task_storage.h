#pragma once
// The layers of the task store (tasks/store/task_db.h), innermost first.
//
// MDB::TaskStorage keeps every task as one record of the task object storage
// (tasks/store/task_sync_services.h): the packed deployed task, its start-as password
// always empty, its script kept. Each change goes first to the scheduler (a copy whose
// script is the schedule script and which keeps the password), then to the record, then as
// a card (the packed task without its script) to the management server. A card that cannot
// be sent after the record changed is logged at level 3 and the change stands: the next
// attach sends every task. Changes of one task's record (statistics updates, modifications,
// removal) take one lock, so a statistics write never puts an old task over a newer one.
//
// MDB::CachingDB keeps the newest statistics of each task in memory (GetList shows them at
// once; GetIDsByFilter judges the stored ones) and writes them through a flush strategy:
// once per period, and at once when a task stops being active. MDB::PermissionsChecker lets
// only the owner of a stored task (its statistics' Owner.UID), a privileged caller or a
// caller without an operational context change or remove it (0x900001, catalogue text 1389).
#include "tasks/scheduler.h"
#include "tasks/store/flush_strategy.h"
#include "tasks/store/task_db.h"
#include "tasks/store/task_sync_services.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace TaskManagement {
namespace MDB {

class TaskCardHandler;

// The record of a deployed task: the XML packet (with the declaration) of one field "name"
// holding the deployed task. Unpacking reads into `task`; errors of the packet pass on.
std::vector<uint8_t> PackDeployedTask(const DeployedTask& task);
void UnpackDeployedTask(const std::vector<uint8_t>& data, DeployedTask& task);

class TaskStorage : public TaskDB {
public:
    // Takes the installed sync services, reads the machine's identifier and registers the
    // task card handler (a refused registration is logged at level 4).
    explicit TaskStorage(const boost::shared_ptr<Scheduler>& scheduler);
    ~TaskStorage() override;

    void GetIDs(TaskIdList& ids) override;
    TaskIdList GetIDsByFilter(const TaskFilter& filter) override;
    // Identifiers without a record are passed over.
    void GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& tasks) override;
    void Deploy(const DeployedTask& task) override;
    void UpdateStatistics(const Common::GUID& id, const TaskStatistics& statistics) override;
    void Modify(const DeployedTask& task) override;
    void Remove(const Common::GUID& id, bool checkRights) override;
    void FlushStatistics(const Common::GUID& id) override;
    void FlushAll() override;

    // Deploys every stored task to the scheduler, as at its deployment, so that tasks stored
    // before a restart can be run, modified and removed. Records that cannot be read, and
    // tasks the scheduler refuses, are logged at level 3 and passed over.
    void LoadIntoScheduler();

    // Sends the stored task as a create card without its script; nothing when it is not
    // stored.
    void PublishTask(const Common::GUID& id, TaskCardSink& sink);

    // The stored task; 0x900011 when there is none.
    DeployedTask ReadTask(const Common::GUID& id);

    const Common::GUID& MachineId() const { return m_machineId; }

    // The task card handler leaves the sync site now; the store goes on sending its cards.
    // The task manager calls it as it stops, on its own thread: the last holder of a store
    // may let it go while it holds a lock under which the site must not be entered.
    void UnregisterCardHandler();

private:
    // The stored tasks that can be read, each unreadable one logged with its identifier.
    DeployedTaskList ReadAll(bool withScripts);
    // GetList's finish of one task: the scheduler's schedule and this machine's identifier.
    void Present(DeployedTask& task, bool withScripts);
    void WriteTask(const DeployedTask& task);
    void SendCard(uint32_t verb, const DeployedTask* task, const Common::GUID& id);

    boost::shared_ptr<TaskObjectStorage> m_storage;
    boost::shared_ptr<CardChannel> m_cards;
    Common::GUID m_machineId;
    boost::shared_ptr<Scheduler> m_scheduler;
    std::mutex m_recordLock;  // one change of a record at a time
    std::unique_ptr<TaskCardHandler> m_cardHandler;
};

// Writes flushed statistics to the inner store; a failure is logged at level 3 with the
// task's identifier and thrown on, so that the strategy tries again.
class TasksDBFlusher : public DB::Flusher<Common::GUID, TaskStatistics> {
public:
    explicit TasksDBFlusher(const TaskDBPtr& inner) : m_inner(inner) {}
    void Flush(const Common::GUID& id, const TaskStatistics& statistics) override;

private:
    TaskDBPtr m_inner;
};

// The task statistics' strategy: written at once when the task is no longer active (idle),
// else with the next period's batch.
class PeriodicFlushStrategy : public DB::TimedFlushStrategy<Common::GUID, TaskStatistics, Common::GuidLessOrder> {
public:
    static constexpr uint32_t kDefaultPeriodMs = 5000;

    explicit PeriodicFlushStrategy(const boost::shared_ptr<DB::Flusher<Common::GUID, TaskStatistics>>& flusher,
                                   uint32_t periodMs = kDefaultPeriodMs)
        : TimedFlushStrategy(flusher, periodMs)
    {
    }

protected:
    bool IsSettled(const TaskStatistics& statistics) const override;
    void Dropped(const Common::GUID& id, const Common::Error& error) override;
};

class CachingDB : public TaskDB {
public:
    // The strategy writes to `inner`; none given: a PeriodicFlushStrategy of the default
    // period over a TasksDBFlusher.
    explicit CachingDB(const TaskDBPtr& inner,
                       const boost::shared_ptr<PeriodicFlushStrategy>& strategy = boost::shared_ptr<PeriodicFlushStrategy>());
    ~CachingDB() override;

    void GetIDs(TaskIdList& ids) override;
    TaskIdList GetIDsByFilter(const TaskFilter& filter) override;
    void GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& tasks) override;
    void Deploy(const DeployedTask& task) override;
    void UpdateStatistics(const Common::GUID& id, const TaskStatistics& statistics) override;
    void Modify(const DeployedTask& task) override;
    // Also forgets the task's cached and pending statistics.
    void Remove(const Common::GUID& id, bool checkRights) override;
    void FlushStatistics(const Common::GUID& id) override;
    // Flushes every cached task; when any fails, throws 0x7F0002 (catalogue text 36) with
    // the first failure as its cause, after trying the others.
    void FlushAll() override;

private:
    TaskDBPtr m_inner;
    std::map<Common::GUID, TaskStatistics, Common::GuidLessOrder> m_cached;
    std::mutex m_cacheLock;  // guards m_cached
    boost::shared_ptr<PeriodicFlushStrategy> m_strategy;
};

class PermissionsChecker : public TaskDB {
public:
    // 0x900007 (catalogue text 1390) when `inner` is empty.
    explicit PermissionsChecker(const TaskDBPtr& inner);

    void GetIDs(TaskIdList& ids) override;
    TaskIdList GetIDsByFilter(const TaskFilter& filter) override;
    void GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& tasks) override;
    void Deploy(const DeployedTask& task) override;
    void UpdateStatistics(const Common::GUID& id, const TaskStatistics& statistics) override;
    void Modify(const DeployedTask& task) override;
    void Remove(const Common::GUID& id, bool checkRights) override;
    void FlushStatistics(const Common::GUID& id) override;
    void FlushAll() override;

private:
    void CheckOwner(const Common::GUID& id);

    TaskDBPtr m_inner;
};

}  // namespace MDB
}  // namespace TaskManagement
