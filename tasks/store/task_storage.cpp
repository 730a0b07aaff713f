#include "tasks/store/task_storage.h"

#include "common/trace.h"
#include "core/zul/machine_id.h"
#include "core/zul/owner_access.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"
#include "tasks/store/task_card_handler.h"
#include "tasks/task_error.h"
#include "tasks/task_schedule_script.h"

#include <boost/make_shared.hpp>

namespace TaskManagement {
namespace MDB {

namespace {

enum : uint64_t {
    kSiteReadMissing = 0x0090012100000001ull,
    kSitePacketTooLarge = 0x0090012100000002ull,
    kSiteCachedMissing = 0x0090012100000003ull,
    kSiteCheckedMissing = 0x0090012100000004ull,
    kSiteNoStore = 0x0090012100000005ull,
    kSiteDenied = 0x0090012100000006ull,
    kSiteNotFlushed = 0x0090012100000007ull,
};

void LogWithKey(uint32_t level, Common::Error error, const Common::GUID& id)
{
    error.SetParameter("key", Common::GuidToWString(id));
    Common::Trace::LogError(level, error);
}

DeployedTask WithoutScript(const DeployedTask& task)
{
    DeployedTask copy = task;
    copy.TaskObject.Script.reset();
    return copy;
}

TaskIdList OneId(const Common::GUID& id) { return TaskIdList(1, id); }

// A change the scheduler refuses is not made at all.
void ThrowIfRefused(const Common::Error& refused)
{
    if (refused.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kError, refused);
        throw refused;
    }
}

}  // namespace

std::vector<uint8_t> PackDeployedTask(const DeployedTask& task)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope field(*s, "name");
    SaveDeployedTask(*s, task);
    field.Close();
    return s->GetOutput();
}

void UnpackDeployedTask(const std::vector<uint8_t>& data, DeployedTask& task)
{
    if (data.size() > UINT32_MAX)
        throw Common::Error(kSitePacketTooLarge, Serialization::ErrorCode::kInvalidPacket, "name");
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(data.data(), static_cast<uint32_t>(data.size()), 0);
    Serialization::DeserializerFieldScope field(*d, "name");
    LoadDeployedTask(*d, task);
    field.Close();
}

// --- TaskStorage ---

TaskStorage::TaskStorage(const boost::shared_ptr<Scheduler>& scheduler)
    : m_machineId(ZUL::GetCurrentMachineId()), m_scheduler(scheduler)
{
    TaskSyncServices services = GetTaskSyncServices();
    m_storage = services.storage;
    m_cards = services.cards;
    m_cardHandler.reset(new TaskCardHandler(*this, m_cards));
}

void TaskStorage::UnregisterCardHandler() { m_cardHandler->Unregister(); }

TaskStorage::~TaskStorage()
{
    m_scheduler.reset();
    m_cardHandler.reset();
}

DeployedTask TaskStorage::ReadTask(const Common::GUID& id)
{
    std::vector<uint8_t> data;
    if (!m_storage->Read(id, data))
        throw TaskNotFound(kSiteReadMissing, id);
    DeployedTask task;
    UnpackDeployedTask(data, task);
    return task;
}

void TaskStorage::GetIDs(TaskIdList& ids)
{
    std::list<Common::GUID> stored = m_storage->Enumerate();
    ids.assign(stored.begin(), stored.end());
}

DeployedTaskList TaskStorage::ReadAll(bool withScripts)
{
    DeployedTaskList tasks;
    TaskIdList ids;
    GetIDs(ids);
    for (const Common::GUID& id : ids) {
        try {
            DeployedTask task = ReadTask(id);
            Present(task, withScripts);
            tasks.push_back(task);
        } catch (const Common::Error& e) {
            // Gone since the listing, or broken: the others are still served.
            LogWithKey(Common::Trace::kWarning, e, id);
        }
    }
    return tasks;
}

TaskIdList TaskStorage::GetIDsByFilter(const TaskFilter& filter)
{
    TaskIdList ids;
    for (const DeployedTask& task : ReadAll(false)) {
        if (filter.Passes(task))
            ids.push_back(task.TaskObject.ID);
    }
    return ids;
}

void TaskStorage::Present(DeployedTask& task, bool withScripts)
{
    if (!withScripts)
        task.TaskObject.Script.reset();
    DeployedTaskList scheduled;
    Common::Error failed = m_scheduler->GetList(OneId(task.TaskObject.ID), true, scheduled);
    if (failed.IsFailure())
        Common::Trace::LogError(Common::Trace::kWarning, failed);
    else if (!scheduled.empty())
        task.TaskObject.Schedule = scheduled.front().TaskObject.Schedule;
    task.Statistics.MachineID = m_machineId;
}

void TaskStorage::GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& tasks)
{
    for (const Common::GUID& id : ids) {
        std::vector<uint8_t> data;
        if (!m_storage->Read(id, data))
            continue;
        DeployedTask task;
        UnpackDeployedTask(data, task);
        Present(task, withScripts);
        tasks.push_back(task);
    }
}

void TaskStorage::SendCard(uint32_t verb, const DeployedTask* task, const Common::GUID& id)
{
    TaskCard card;
    card.Verb = verb;
    card.ObjectID = id;
    try {
        if (task)
            card.Object = PackDeployedTask(WithoutScript(*task));
        Common::Error failed = m_cards->Publish(card);
        if (failed.IsFailure())
            throw failed;
    } catch (const Common::Error& e) {
        // The record has changed; the next attach sends every task.
        LogWithKey(Common::Trace::kWarning, e, id);
    }
}

void TaskStorage::Deploy(const DeployedTask& task)
{
    const Common::GUID& id = task.TaskObject.ID;
    ThrowIfRefused(m_scheduler->Deploy(MakeSchedulerCopy(task.TaskObject)));
    const DeployedTask stored = WithoutStartAsPassword(task);
    {
        std::lock_guard<std::mutex> hold(m_recordLock);
        try {
            m_storage->Create(id, PackDeployedTask(stored));
        } catch (const Common::Error&) {
            // Not stored, so not scheduled either: a second Deploy must not find it.
            m_scheduler->Remove(id);
            throw;
        }
    }
    SendCard(CardVerb::kCreate, &stored, id);
}

void TaskStorage::WriteTask(const DeployedTask& task)
{
    m_storage->Assign(task.TaskObject.ID, PackDeployedTask(task));
}

void TaskStorage::UpdateStatistics(const Common::GUID& id, const TaskStatistics& statistics)
{
    DeployedTask task;
    {
        std::lock_guard<std::mutex> hold(m_recordLock);
        task = ReadTask(id);
        task.Statistics = statistics;
        WriteTask(task);
    }
    SendCard(CardVerb::kAssign, &task, id);
}

void TaskStorage::Modify(const DeployedTask& task)
{
    const Common::GUID& id = task.TaskObject.ID;
    ThrowIfRefused(m_scheduler->Modify(MakeSchedulerCopy(task.TaskObject)));
    // The owner stays as stored: a privileged modifier does not take the task over.
    DeployedTask stored = WithoutStartAsPassword(task);
    {
        std::lock_guard<std::mutex> hold(m_recordLock);
        WriteTask(stored);
    }
    SendCard(CardVerb::kAssign, &stored, id);
}

void TaskStorage::Remove(const Common::GUID& id, bool /*checkRights*/)
{
    ThrowIfRefused(m_scheduler->Remove(id));
    {
        std::lock_guard<std::mutex> hold(m_recordLock);
        m_storage->Delete(id);
    }
    SendCard(CardVerb::kDelete, nullptr, id);
}

void TaskStorage::FlushStatistics(const Common::GUID& /*id*/) {}

void TaskStorage::FlushAll() {}

void TaskStorage::LoadIntoScheduler()
{
    for (const DeployedTask& task : ReadAll(true)) {
        try {
            Common::Error refused = m_scheduler->Deploy(MakeSchedulerCopy(task.TaskObject));
            if (refused.IsFailure())
                throw refused;
        } catch (const Common::Error& e) {
            LogWithKey(Common::Trace::kWarning, e, task.TaskObject.ID);
        }
    }
}

void TaskStorage::PublishTask(const Common::GUID& id, TaskCardSink& sink)
{
    DeployedTaskList tasks;
    try {
        GetList(OneId(id), false, tasks);
    } catch (const Common::Error& e) {
        LogWithKey(Common::Trace::kWarning, e, id);
        return;
    }
    if (tasks.empty())
        return;
    TaskCard card;
    card.Verb = CardVerb::kCreate;
    card.ObjectID = id;
    card.Object = PackDeployedTask(tasks.front());
    sink.Publish(card);
}

// --- statistics flushing ---

void TasksDBFlusher::Flush(const Common::GUID& id, const TaskStatistics& statistics)
{
    try {
        m_inner->UpdateStatistics(id, statistics);
    } catch (const Common::Error& e) {
        LogWithKey(Common::Trace::kWarning, e, id);
        throw;
    }
}

bool PeriodicFlushStrategy::IsSettled(const TaskStatistics& statistics) const
{
    const uint32_t active = TaskState::kWaiting | TaskState::kRunning | TaskState::kPaused | TaskState::kCancelling;
    return (statistics.State & active) == 0;
}

void PeriodicFlushStrategy::Dropped(const Common::GUID& id, const Common::Error& error)
{
    Common::Error dropped(kSiteNotFlushed, ErrorCode::kNotFlushed,
                          "Task statistics were given up after repeated failed writes.");
    dropped.SetCause(error);
    LogWithKey(Common::Trace::kWarning, dropped, id);
}

// --- CachingDB ---

CachingDB::CachingDB(const TaskDBPtr& inner, const boost::shared_ptr<PeriodicFlushStrategy>& strategy)
    : m_inner(inner), m_strategy(strategy)
{
    if (m_inner && !m_strategy)
        m_strategy = boost::make_shared<PeriodicFlushStrategy>(boost::make_shared<TasksDBFlusher>(m_inner));
}

CachingDB::~CachingDB()
{
    // The strategy's timer writes to the inner store: it goes first.
    m_strategy.reset();
}

void CachingDB::GetIDs(TaskIdList& ids) { m_inner->GetIDs(ids); }

TaskIdList CachingDB::GetIDsByFilter(const TaskFilter& filter) { return m_inner->GetIDsByFilter(filter); }

void CachingDB::GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& tasks)
{
    for (const Common::GUID& id : ids) {
        DeployedTaskList one;
        m_inner->GetList(OneId(id), withScripts, one);
        if (one.empty())
            throw TaskNotFound(kSiteCachedMissing, id);
        DeployedTask& task = one.front();
        {
            std::lock_guard<std::mutex> hold(m_cacheLock);
            auto cached = m_cached.find(id);
            if (cached != m_cached.end())
                task.Statistics = cached->second;
        }
        tasks.push_back(task);
    }
}

void CachingDB::Deploy(const DeployedTask& task) { m_inner->Deploy(task); }

void CachingDB::UpdateStatistics(const Common::GUID& id, const TaskStatistics& statistics)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        auto inserted = m_cached.insert(std::make_pair(id, statistics));
        first = inserted.second;
        if (!first)
            inserted.first->second = statistics;
    }
    if (first)
        m_strategy->Added(id, statistics);
    else
        m_strategy->Updated(id, statistics);
}

void CachingDB::Modify(const DeployedTask& task) { m_inner->Modify(task); }

void CachingDB::Remove(const Common::GUID& id, bool checkRights)
{
    m_inner->Remove(id, checkRights);
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        m_cached.erase(id);
    }
    m_strategy->Forget(id);
}

void CachingDB::FlushStatistics(const Common::GUID& id) { m_strategy->FlushKey(id); }

void CachingDB::FlushAll()
{
    std::vector<Common::GUID> ids;
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        for (const auto& entry : m_cached)
            ids.push_back(entry.first);
    }
    Common::Error first;
    for (const Common::GUID& id : ids) {
        try {
            m_strategy->FlushKey(id);
        } catch (const Common::Error& e) {
            if (first.IsSuccess())
                first = e;
        }
    }
    if (first.IsFailure()) {
        Common::Error notFlushed = Common::Error::FromCatalogue(kSiteNotFlushed, ErrorCode::kNotFlushed,
                                                                CatalogueText::kNotFlushed);
        notFlushed.SetCause(first);
        throw notFlushed;
    }
}

// --- PermissionsChecker ---

PermissionsChecker::PermissionsChecker(const TaskDBPtr& inner) : m_inner(inner)
{
    if (!m_inner)
        throw Common::Error::FromCatalogue(kSiteNoStore, ErrorCode::kNoTaskStore, CatalogueText::kNoTaskStore);
}

void PermissionsChecker::GetIDs(TaskIdList& ids) { m_inner->GetIDs(ids); }

TaskIdList PermissionsChecker::GetIDsByFilter(const TaskFilter& filter) { return m_inner->GetIDsByFilter(filter); }

void PermissionsChecker::GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& tasks)
{
    m_inner->GetList(ids, withScripts, tasks);
}

void PermissionsChecker::Deploy(const DeployedTask& task) { m_inner->Deploy(task); }

void PermissionsChecker::UpdateStatistics(const Common::GUID& id, const TaskStatistics& statistics)
{
    m_inner->UpdateStatistics(id, statistics);
}

void PermissionsChecker::CheckOwner(const Common::GUID& id)
{
    DeployedTaskList stored;
    m_inner->GetList(OneId(id), false, stored);
    if (stored.empty())
        throw TaskNotFound(kSiteCheckedMissing, id);
    if (!ZUL::CheckOwnerAccess(stored.front().Statistics.Owner.UID))
        throw Common::Error::FromCatalogue(kSiteDenied, ErrorCode::kAccessDenied, CatalogueText::kAccessDenied);
}

void PermissionsChecker::Modify(const DeployedTask& task)
{
    CheckOwner(task.TaskObject.ID);
    m_inner->Modify(task);
}

void PermissionsChecker::Remove(const Common::GUID& id, bool checkRights)
{
    if (checkRights)
        CheckOwner(id);
    m_inner->Remove(id, false);
}

void PermissionsChecker::FlushStatistics(const Common::GUID& id) { m_inner->FlushStatistics(id); }

void PermissionsChecker::FlushAll() { m_inner->FlushAll(); }

}  // namespace MDB
}  // namespace TaskManagement
