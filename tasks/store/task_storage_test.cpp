// The task store over the record store of a temporary state directory, the real scheduler
// and a card channel that records: what the record, the card and the scheduler's copy hold,
// filters, owner checks, cached statistics, a store rebuilt after a restart, the card
// handler, and what a killed process leaves behind.
#include "tasks/store/task_storage.h"

#include "binding/testing/xml_query.h"
#include "common/testing/recording_sink.h"
#include "common/testing/reporting_child.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "serialization/credential_pair.h"
#include "tasks/store/task_card_handler.h"
#include "tasks/task_error.h"
#include "tasks/testing/fakes.h"
#include "tasks/testing/records.h"
#include "tasks/transient_scheduler.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace TaskManagement;
using namespace TaskManagement::MDB;
using BindingTesting::XPath;
using TasksTesting::Guid;

class RecordingChannel : public CardChannel {
public:
    Common::Error Publish(const TaskCard& card) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (refuse)
            return Common::Error(1, 1, "not attached");
        cards.push_back(card);
        return Common::Error();
    }
    Common::Error Register(TaskCardHandler* h) override
    {
        handler = h;
        return refuseRegistration ? Common::Error(1, 1, "refused") : Common::Error();
    }
    Common::Error Unregister(TaskCardHandler* h) override
    {
        if (h == handler)
            handler = nullptr;
        return Common::Error();
    }
    std::vector<TaskCard> Cards()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return cards;
    }

    bool refuse = false;
    bool refuseRegistration = false;
    TaskCardHandler* handler = nullptr;
    std::vector<TaskCard> cards;

private:
    std::mutex m_lock;
};

class CollectingSink : public TaskCardSink {
public:
    void Publish(const TaskCard& card) override { cards.push_back(card); }
    std::vector<TaskCard> cards;
};

DeployedTask Deployed(uint32_t n, const std::u16string& owner = u"")
{
    DeployedTask d;
    d.TaskObject = TasksTesting::FullTask();
    d.TaskObject.ID = Guid(n);
    d.TaskObject.Schedule.Alarms.clear();
    d.Statistics.Owner.UID = owner;
    return d;
}

std::vector<uint8_t> StoredRecord(const Common::GUID& id)
{
    std::vector<uint8_t> data;
    CreateFileTaskObjectStorage()->Read(id, data);
    return data;
}

class TaskStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("task-store-"));
        Serialization::ReloadPasswordFieldKey();
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource());
        SetTaskSyncServices({boost::shared_ptr<TaskObjectStorage>(), channel});
        Open();
    }
    void TearDown() override
    {
        Close();
        SetTaskSyncServices(TaskSyncServices());
        Common::Resource::Reset();
        Serialization::ReloadPasswordFieldKey();
        m_state.Remove();
    }
    void Open()
    {
        scheduler = boost::make_shared<TransientScheduler>(manager);
        storage = boost::make_shared<TaskStorage>(scheduler);
        cache = boost::make_shared<CachingDB>(storage);
        store = boost::make_shared<PermissionsChecker>(cache);
    }
    void Close()
    {
        store.reset();
        cache.reset();
        storage.reset();
        if (scheduler)
            scheduler->Shutdown();
        scheduler.reset();
    }
    DeployedTask One(const Common::GUID& id, bool withScripts = false)
    {
        DeployedTaskList tasks;
        store->GetList({id}, withScripts, tasks);
        EXPECT_EQ(tasks.size(), 1u);
        return tasks.empty() ? DeployedTask() : tasks.front();
    }

    CommonTesting::StateDir m_state;
    boost::shared_ptr<RecordingChannel> channel = boost::make_shared<RecordingChannel>();
    TasksTesting::RunRecorder manager;
    boost::shared_ptr<TransientScheduler> scheduler;
    boost::shared_ptr<TaskStorage> storage;
    boost::shared_ptr<CachingDB> cache;
    TaskDBPtr store;
};

TEST_F(TaskStore, ThePasswordIsStoredAndSentEmptyWhileTheSchedulerKeepsItAndItsScheduleScript)
{
    store->Deploy(Deployed(1));
    std::vector<uint8_t> record = StoredRecord(Guid(1));
    ASSERT_FALSE(record.empty());
    DeployedTask stored;
    UnpackDeployedTask(record, stored);
    EXPECT_EQ(stored.TaskObject.StartAs.UserName, u"backup");
    EXPECT_TRUE(stored.TaskObject.StartAs.Password.empty());
    // As xmllint reads it: the password field holds the form of the empty text.
    const std::string field = XPath(record, "string(/XML_SERIALIZER/name/TaskObject/StartAs/Password)").value;
    ASSERT_FALSE(field.empty());
    EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(field)), u"");
    // The record keeps the task's own script; the card never carries one.
    EXPECT_EQ(XPath(record, "string(/XML_SERIALIZER/name/TaskObject/Script//ExecApp)").value, "/usr/bin/agent-task");
    EXPECT_EQ(XPath(record, "string(/XML_SERIALIZER/name/TaskObject/@version)").value, "3");
    EXPECT_EQ(XPath(record, "count(/XML_SERIALIZER/name/Statistics)").value, "1");
    ASSERT_EQ(channel->Cards().size(), 1u);
    const TaskCard card = channel->Cards()[0];
    EXPECT_EQ(card.Verb, CardVerb::kCreate);
    EXPECT_EQ(card.ObjectID, Guid(1));
    EXPECT_EQ(card.ObjectType, 2u);
    EXPECT_EQ(XPath(card.Object, "count(/XML_SERIALIZER/name/TaskObject/Script//ExecApp)").value, "0");
    DeployedTask sent;
    UnpackDeployedTask(card.Object, sent);
    EXPECT_TRUE(sent.TaskObject.StartAs.Password.empty());
    EXPECT_FALSE(sent.TaskObject.Script);
    const std::string sentField = XPath(card.Object, "string(/XML_SERIALIZER/name/TaskObject/StartAs/Password)").value;
    EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(sentField)), u"");

    DeployedTaskList copies;
    ASSERT_TRUE(scheduler->GetList({Guid(1)}, true, copies).IsSuccess());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front().TaskObject.StartAs.Password, TasksTesting::kStartAsPassword);
    auto script = boost::dynamic_pointer_cast<ScheduleManagement::ScheduleScript>(copies.front().TaskObject.Script);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->ExecApp, u"*Activator*");
}

TEST_F(TaskStore, GetListGivesScriptsOnlyWhenAskedInTheOrderAskedWithThisMachine)
{
    store->Deploy(Deployed(1));
    store->Deploy(Deployed(2));
    DeployedTaskList tasks;
    store->GetList({Guid(2), Guid(1)}, false, tasks);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks.front().TaskObject.ID, Guid(2));
    EXPECT_FALSE(tasks.front().TaskObject.Script);
    EXPECT_EQ(tasks.front().Statistics.MachineID, storage->MachineId());
    EXPECT_TRUE(One(Guid(1), true).TaskObject.Script);
    tasks.clear();
    store->GetList({}, true, tasks);
    EXPECT_TRUE(tasks.empty());
    try {
        store->GetList({Guid(9)}, false, tasks);
        ADD_FAILURE() << "no error for a task that is not stored";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ErrorCode::kTaskNotFound);
    }
    EXPECT_THROW(storage->ReadTask(Guid(9)), Common::Error);
}

TEST_F(TaskStore, FiltersSelectByMasksCategoriesDescriptionAndMachine)
{
    DeployedTask a = Deployed(1);
    a.TaskObject.Category = "File backup";
    a.TaskObject.Description = u"nightly";
    DeployedTask b = Deployed(2);
    b.TaskObject.Category = "Disk backup";
    b.TaskObject.Description = u"weekly";
    b.Statistics.LastResult = LastResult::kFailed;
    store->Deploy(a);
    store->Deploy(b);
    const Common::GUID machine = storage->MachineId();
    struct Case {
        const char* name;
        TaskFilter filter;
        TaskIdList expected;
    };
    auto filter = [](auto change) {
        TaskFilter f;
        change(f);
        return f;
    };
    std::vector<Case> cases = {
        {"everything", TaskFilter(), {Guid(1), Guid(2)}},
        {"state 0", filter([](TaskFilter& f) { f.State = 0; }), {}},
        {"result 0", filter([](TaskFilter& f) { f.LastResult = 0; }), {}},
        {"failed", filter([](TaskFilter& f) { f.LastResult = LastResult::kFailed; }), {Guid(2)}},
        {"category", filter([](TaskFilter& f) { f.Categories = {"Disk backup", "Other"}; }), {Guid(2)}},
        {"category case", filter([](TaskFilter& f) { f.Categories = {"file backup"}; }), {}},
        {"description", filter([](TaskFilter& f) { f.Description = u"nightly"; }), {Guid(1)}},
        {"ids", filter([](TaskFilter& f) { f.IDs = {Guid(2), Guid(7)}; }), {Guid(2)}},
        {"our machine", filter([&](TaskFilter& f) { f.MachineID = machine; }), {Guid(1), Guid(2)}},
        {"another machine", filter([](TaskFilter& f) { f.MachineID = Guid(77); }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->GetIDsByFilter(c.filter), c.expected);
    }
}

TEST_F(TaskStore, OnlyTheOwnerAPrivilegedCallerOrTheMachineChangesOrRemovesATask)
{
    struct Case {
        const char* name;
        bool context;
        std::u16string user;
        bool privileged;
        bool allowed;
    } cases[] = {
        {"no context", false, u"", false, true},
        {"owner", true, u"S-1-22-1-1000", false, true},
        {"privileged", true, u"S-1-22-1-2000", true, true},
        {"other", true, u"S-1-22-1-2000", false, false},
    };
    uint32_t n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = ++n;
        store->Deploy(Deployed(id, u"S-1-22-1-1000"));
        std::unique_ptr<TasksTesting::ScopedContext> context;
        if (c.context)
            context.reset(new TasksTesting::ScopedContext(c.user, c.privileged));
        DeployedTask changed = Deployed(id, u"S-1-22-1-1000");
        changed.TaskObject.Name = u"changed";
        uint32_t modify = 0, remove = 0;
        try {
            store->Modify(changed);
        } catch (const Common::Error& e) {
            modify = e.Code();
        }
        try {
            store->Remove(Guid(id), true);
        } catch (const Common::Error& e) {
            remove = e.Code();
        }
        const uint32_t expected = c.allowed ? 0u : static_cast<uint32_t>(ErrorCode::kAccessDenied);
        EXPECT_EQ(modify, expected);
        EXPECT_EQ(remove, expected);
        context.reset();
        TaskIdList ids;
        store->GetIDs(ids);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), Guid(id)), c.allowed ? 0 : 1);
        if (!c.allowed) {
            EXPECT_EQ(One(Guid(id)).TaskObject.Name, u"Ночная копия");
            store->Remove(Guid(id), false);  // unchecked
        }
    }
}

TEST_F(TaskStore, AModifyKeepsTheStoredOwner)
{
    store->Deploy(Deployed(1, u"S-1-22-1-1000"));
    {
        TasksTesting::ScopedContext context(u"S-1-22-1-1000", false);
        DeployedTask changed = Deployed(1, u"S-1-22-1-1000");
        store->Modify(changed);
    }
    {
        TasksTesting::ScopedContext context(u"S-1-22-1-3000", true);
        store->Modify(Deployed(1, u"S-1-22-1-1000"));
    }
    EXPECT_EQ(One(Guid(1)).Statistics.Owner.UID, u"S-1-22-1-1000");
    TasksTesting::ScopedContext context(u"S-1-22-1-3000", false);
    try {
        store->Modify(Deployed(1, u"S-1-22-1-1000"));
        ADD_FAILURE() << "the privileged modifier took the task over";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ErrorCode::kAccessDenied);
    }
}

TEST_F(TaskStore, CachedStatisticsShowAtOnceButFilterOnlyOnceFlushed)
{
    store->Deploy(Deployed(1));
    TaskStatistics running;
    running.State = TaskState::kRunning;
    store->UpdateStatistics(Guid(1), running);
    EXPECT_EQ(One(Guid(1)).Statistics.State, TaskState::kRunning);
    TaskFilter onlyRunning;
    onlyRunning.State = TaskState::kRunning;
    EXPECT_TRUE(store->GetIDsByFilter(onlyRunning).empty());
    store->FlushStatistics(Guid(1));
    EXPECT_EQ(store->GetIDsByFilter(onlyRunning), TaskIdList{Guid(1)});
    // The statistics update went out as an assign card.
    EXPECT_EQ(channel->Cards().back().Verb, CardVerb::kAssign);
}

TEST_F(TaskStore, AStatisticsWriteKeepsTheModifiedTaskAndRemoveForgetsPendingStatistics)
{
    store->Deploy(Deployed(1));
    TaskStatistics running;
    running.State = TaskState::kRunning;
    store->UpdateStatistics(Guid(1), running);
    DeployedTask changed = Deployed(1);
    changed.TaskObject.Name = u"renamed";
    store->Modify(changed);
    store->FlushAll();
    DeployedTask now = One(Guid(1));
    EXPECT_EQ(now.TaskObject.Name, u"renamed");
    EXPECT_EQ(now.Statistics.State, TaskState::kRunning);

    store->UpdateStatistics(Guid(1), running);
    store->Remove(Guid(1), true);
    store->FlushAll();  // nothing is left to write, and nothing comes back
    EXPECT_TRUE(StoredRecord(Guid(1)).empty());
}

TEST_F(TaskStore, FlushAllTriesEveryTaskAndReportsThatSomeFailed)
{
    store->FlushAll();  // nothing cached
    store->Deploy(Deployed(1));
    TaskStatistics running;
    running.State = TaskState::kRunning;
    store->UpdateStatistics(Guid(1), running);
    store->UpdateStatistics(Guid(2), running);  // not stored: its write fails
    CommonTesting::ScopedSink sink;
    try {
        store->FlushAll();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ErrorCode::kNotFlushed);
        EXPECT_EQ(e.Reason().Code(), ErrorCode::kTaskNotFound);
    }
    TaskFilter onlyRunning;
    onlyRunning.State = TaskState::kRunning;
    EXPECT_EQ(store->GetIDsByFilter(onlyRunning), TaskIdList{Guid(1)});
    EXPECT_GE(sink->Count(Common::Trace::kWarning, ErrorCode::kTaskNotFound), 1u);
}

TEST_F(TaskStore, ARefusedCardIsLoggedAndTheChangeStands)
{
    channel->refuse = true;
    CommonTesting::ScopedSink sink;
    store->Deploy(Deployed(1));
    EXPECT_FALSE(StoredRecord(Guid(1)).empty());
    EXPECT_TRUE(sink->LoggedText("not attached"));
    store->Remove(Guid(1), false);
    EXPECT_TRUE(StoredRecord(Guid(1)).empty());
}

TEST_F(TaskStore, ASecondDeployOfAnIdentifierIsRefusedByTheScheduler)
{
    store->Deploy(Deployed(1));
    try {
        store->Deploy(Deployed(1));
        ADD_FAILURE() << "deployed twice";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ErrorCode::kTaskExists);
    }
    EXPECT_EQ(channel->Cards().size(), 1u);
}

TEST_F(TaskStore, TasksStoredBeforeARestartCanBeRemovedAfterIt)
{
    store->Deploy(Deployed(1));
    store->Deploy(Deployed(2));
    Close();
    // A broken record beside them is passed over.
    const std::string junk = "not a packet";
    CreateFileTaskObjectStorage()->Create(Guid(3), std::vector<uint8_t>(junk.begin(), junk.end()));
    Open();
    try {
        store->Remove(Guid(1), true);
        ADD_FAILURE() << "the new scheduler knew the task already";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ErrorCode::kTaskNotFound);
    }
    CommonTesting::ScopedSink sink;
    storage->LoadIntoScheduler();
    bool loggedWithKey = false;
    for (const auto& entry : sink->Errors()) {
        std::u16string key;
        loggedWithKey |= entry.level == Common::Trace::kWarning && entry.error.GetStringParameter("key", key) &&
                         key == Common::GuidToWString(Guid(3));
    }
    EXPECT_TRUE(loggedWithKey);
    store->Remove(Guid(1), true);
    store->Remove(Guid(2), true);
    TaskIdList ids;
    store->GetIDs(ids);
    EXPECT_EQ(ids, TaskIdList{Guid(3)});
    EXPECT_TRUE(store->GetIDsByFilter(TaskFilter()).empty());
}

TEST_F(TaskStore, TheCardHandlerChecksCardsAndChangesNothing)
{
    ASSERT_TRUE(channel->handler);
    TaskCardHandler& handler = *channel->handler;
    store->Deploy(Deployed(1));
    struct Case {
        uint32_t type, verb;
        const char* error;
        bool current;
    } cases[] = {
        {7, 1, "Received a card of unexpected type", false},
        {2, 5, "Received a card with unsupported verb", true},
        {2, 4, nullptr, true},
        {2, 3, nullptr, true},
        {2, 1, nullptr, true},
        {2, 2, nullptr, true},
    };
    uint32_t n = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.verb);
        const Common::GUID before = handler.CurrentObject();
        TaskCard card;
        card.ObjectType = c.type;
        card.Verb = c.verb;
        card.ObjectID = c.verb == 4 ? Guid(1) : Guid(++n);
        card.Object = PackDeployedTask(Deployed(n));
        Common::Error result = handler.HandleCard(card);
        if (c.error)
            EXPECT_EQ(result.Text(), Common::Utf8ToWide(c.error));
        else
            EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(handler.CurrentObject(), c.current ? card.ObjectID : before);
    }
    TaskIdList ids;
    store->GetIDs(ids);
    EXPECT_EQ(ids, TaskIdList{Guid(1)});
    TaskCard unreadable;
    unreadable.ObjectType = 2;
    unreadable.Verb = 1;
    unreadable.Object = {'x'};
    EXPECT_THROW(handler.HandleCard(unreadable), Common::Error);
}

TEST_F(TaskStore, AttachingCollectsEveryStoredTaskAsACreateCardWithoutScript)
{
    TaskCardHandler& handler = *channel->handler;
    for (uint32_t kind : {0u, 1u, 2u}) {
        CollectingSink sink;
        EXPECT_TRUE(handler.CollectData(kind, sink).IsSuccess());
        EXPECT_TRUE(sink.cards.empty());
    }
    for (uint32_t n = 1; n <= 3; ++n)
        store->Deploy(Deployed(n));
    for (uint32_t kind : {0u, 1u, 2u}) {
        SCOPED_TRACE(kind);
        CollectingSink sink;
        EXPECT_TRUE(handler.CollectData(kind, sink).IsSuccess());
        ASSERT_EQ(sink.cards.size(), kind == 0 ? 3u : 0u);
        for (const TaskCard& card : sink.cards) {
            EXPECT_EQ(card.Verb, CardVerb::kCreate);
            DeployedTask sent;
            UnpackDeployedTask(card.Object, sent);
            EXPECT_EQ(sent.TaskObject.ID, card.ObjectID);
            EXPECT_FALSE(sent.TaskObject.Script);
            EXPECT_TRUE(sent.TaskObject.StartAs.Password.empty());
        }
    }
}

TEST_F(TaskStore, ARefusedRegistrationLeavesTheHandlerUnregistered)
{
    Close();
    channel->refuseRegistration = true;
    CommonTesting::ScopedSink sink;
    Open();
    EXPECT_EQ(sink->Count(Common::Trace::kError, 1), 1u);
    channel->refuseRegistration = false;
}

TEST_F(TaskStore, AKilledProcessLeavesWholeRecordsOfEveryDeployThatReturned)
{
    Close();
    CommonTesting::ReportingChild child([](int fd) {
        TasksTesting::RunRecorder childManager;
        auto childScheduler = boost::make_shared<TransientScheduler>(childManager);
        TaskDBPtr inner = boost::make_shared<TaskStorage>(childScheduler);
        for (uint32_t n = 1;; ++n) {
            DeployedTask task = Deployed(n);
            inner->Deploy(task);
            CommonTesting::ReportingChild::Report(fd, n);
            TaskStatistics s;
            for (uint32_t i = 0; i < 3; ++i) {
                s.Progress.SetCurrent(i);
                inner->UpdateStatistics(Guid(n == 1 ? 1 : n - 1), s);
            }
        }
    });
    ASSERT_TRUE(child.Started());
    uint32_t last = 0;
    for (uint32_t value = 0; last < 20 && child.Next(value);)
        last = value;
    child.Kill();
    ASSERT_GE(last, 20u);
    Open();
    TaskIdList ids;
    store->GetIDs(ids);
    EXPECT_GE(ids.size(), last);
    for (const Common::GUID& id : ids)
        EXPECT_NO_THROW(storage->ReadTask(id)) << Common::GuidToString(id);
    for (uint32_t n = 1; n <= last; ++n)
        EXPECT_NE(std::find(ids.begin(), ids.end(), Guid(n)), ids.end()) << n;
}

}  // namespace
