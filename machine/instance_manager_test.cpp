// The instance manager over the real record store in a temporary state directory, a
// recording sync site, a recording event manager and a task manager of the test's own: the
// events of each change (and of changes that must not happen), the synchronizer against the
// real test provider library copied into a folder of the test's own, its interval, and the
// tracking of the backup fields from the tasks of an instance.
#include "machine/instance_manager_impl.h"

#include "common/registry.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "events/testing/recording_event_manager.h"
#include "machine/testing/recording_site.h"
#include "schedule/alarm.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace InstanceManagement;
using MachineTesting::Components;
using MachineTesting::RecordingSite;
using TaskManagement::DeployedTask;
namespace fs = std::filesystem;

// The database files the test library's instances under this ID, so it has to equal the one that
// library reports for itself.
const char kProviderId[] = "5D1A0C33-7E29-4C8B-9A41-0F6B2E8D7C10";
// In milliseconds. With an hour between cycles the synchronizer's own thread runs its first cycle
// and then rests for the length of a test, so further cycles come from RunCycle.
const uint32_t kHour = 3600000;
// The upper bound of a wait, 20 seconds in milliseconds. A wait that succeeds ends as soon as its
// condition holds, so the size costs time only when a test fails.
const uint32_t kWait = 20000;

// The same number gives the same ID, so tests name instances by number. The set last byte keeps
// even Id(0) different from the all-zero ID, which Add refuses.
Common::GUID Id(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x77;
    return g;
}

std::string IdText(uint32_t n) { return Common::GuidToString(Id(n)); }

Common::GUID ProviderId() { return Common::Guid::ParseOrThrow(kProviderId); }

// An instance as a client would send it: no parameters and the backup fields at their defaults.
// The missing "HostID" parameter matters, because a synchronizer cycle adds it from the HostID
// field and raises an update for it.
Instance Client(uint32_t n)
{
    Instance i;
    i.ID = Id(n);
    i.Type = 7;
    i.HostID = Id(0x4057);
    i.FullPath = u"client\\path";
    return i;
}

class EventsComponent : public ComponentManagement::Component, public EventsTesting::RecordingEventManager {
public:
    // Registering the interface is what lets the manager find the recorder as its event manager,
    // by the number answered below.
    EventsComponent() { Register<EventManagement::EventManager>(this); }
    uint32_t GetNumber() const override { return EventManagement::kEventManagerId; }
    std::string GetName() const override { return "EventManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }
};

// Component 144 answering the tasks a test sets; its listing can be held until released.
class FakeTasks : public ComponentManagement::Component, public TaskManagement::TaskManager {
public:
    FakeTasks() { Register<TaskManagement::TaskManager>(this); }
    uint32_t GetNumber() const override { return TaskManagement::kTaskManagerId; }
    std::string GetName() const override { return "TaskManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error GetIDs(uint32_t, bool activeTasks, TaskManagement::TaskIdList& result) const override
    {
        // The listing is counted and announced before the wait, so WaitForListing returns while
        // this call is still held. Waiting on the condition variable gives the mutex back, which
        // lets Release get in and end the hold.
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_listings;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return !m_held; });
        // Finished or removed tasks say nothing about the coming backups, so the manager has to
        // ask for active tasks.
        EXPECT_TRUE(activeTasks);
        result.clear();
        for (const DeployedTask& t : tasks)
            result.push_back(t.TaskObject.ID);
        return Common::Error();
    }
    Common::Error GetList(const TaskManagement::TaskIdList& ids, bool withScripts,
                          TaskManagement::DeployedTaskList& result) const override
    {
        // Does not look at the hold: only the listing of IDs can be stopped. An ID without a task
        // is left out of the answer instead of failing it, which is how a test presents a task
        // that is not known.
        std::lock_guard<std::mutex> hold(m_lock);
        EXPECT_FALSE(withScripts);
        result.clear();
        for (const Common::GUID& id : ids)
            for (const DeployedTask& t : tasks)
                if (t.TaskObject.ID == id)
                    result.push_back(t);
        return Common::Error();
    }
    // From here to the filter query the methods report success, do nothing and leave their outputs
    // as they were.
    Common::Error Deploy(const TaskManagement::Task&) override { return Common::Error(); }
    Common::Error Remove(const Common::GUID&) override { return Common::Error(); }
    Common::Error Modify(const TaskManagement::Task&) override { return Common::Error(); }
    Common::Error RunNow(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error RunNowInternal(const Common::GUID&) override { return Common::Error(); }
    Common::Error GetCapabilities(TaskManagement::Capabilities&) const override { return Common::Error(); }
    Common::Error Stop(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error GetIDsByFilter(const TaskManagement::TaskFilter&, TaskManagement::TaskIdList&) const override
    {
        return Common::Error();
    }

    void Hold()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_held = true;
    }
    // Does no harm when nothing is held, so TearDown can call it after every test.
    void Release()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    bool WaitForListing()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The count is not set back, so a listing made before this call satisfies the wait too.
        // The answer is false when none came in 20 seconds.
        return m_changed.wait_for(hold, std::chrono::milliseconds(kWait), [this] { return m_listings > 0; });
    }

    // Tests assign this directly, without the lock, so change it only while no other thread is
    // asking for tasks.
    std::vector<DeployedTask> tasks;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    mutable int m_listings = 0;
    bool m_held = false;
};

// Task IDs start above 0x7000, which keeps them apart from the small numbers of the instances:
// task 1 is Id(0x7001). The last run result and the schedule stay at their defaults.
DeployedTask Task(uint32_t n, const std::string& category, const Common::GUID& instance, uint32_t state)
{
    DeployedTask t;
    t.TaskObject.ID = Id(0x7000 + n);
    t.TaskObject.Category = category;
    t.TaskObject.InstanceID = instance;
    t.Statistics.State = state;
    return t;
}

void ScheduleOnce(DeployedTask& t)
{
    // A single start on 1 January 2100, far enough ahead that it still counts as a next start with
    // a known time.
    auto once = boost::make_shared<ScheduleManagement::OnceAlarm>();
    once->StartDate.Day = 1;
    once->StartDate.Month = 1;
    once->StartDate.Year = 2100;
    t.TaskObject.Schedule.Alarms.push_back(once);
}

void ScheduleOnStartup(DeployedTask& t)
{
    // This alarm has no time of its own; a task with it alone waits for an event, which ranks
    // behind a task with a time.
    t.TaskObject.Schedule.Alarms.push_back(boost::make_shared<ScheduleManagement::StartupAlarm>());
}

// (SubType, the instance or the ID it carries) of a dispatched instance event.
struct Raised {
    // The subtype tells which of the other two is filled: the update for 1 and 2, the removed ID
    // for 3. The one that does not apply stays at its default.
    uint32_t subType = 0;
    Events::InstanceUpdate update;
    Common::GUID removed;
};

// Wires a manager to recording parts. SetUp fills the component table and the settings; a test
// adjusts m_settings if needed, then calls Make or MakeWithProvider, acts on the manager, and
// reads the outcome from Events, Stored and Cards. The settings are handed over when the manager
// is constructed, so adjust them first.
class InstanceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("instance-manager-"));
        m_components.components[DataSynchronization::kSyncSiteComponent] = &m_site;
        m_components.components[EventManagement::kEventManagerId] = &m_events;
        m_components.components[TaskManagement::kTaskManagerId] = &m_tasks;
        // The test library learns the path of this file from the environment variable set next and
        // reports the instances listed in it. The variable has to be set before a cycle asks the
        // library.
        m_reported = m_state.Path() + "/reported.txt";
        ::setenv("AGENT_TEST_PROVIDER_INSTANCES", m_reported.c_str(), 1);
        m_settings.updateInterval = [] { return kHour; };
        // A fixed clock, so LastBackup can be compared with an exact value.
        m_settings.now = [] { return int64_t(1700000000); };
    }
    void TearDown() override
    {
        // A listing still held would keep its caller waiting for ever, so the hold ends before the
        // manager is stopped.
        m_tasks.Release();
        // There is no manager when SetUp failed early. A test may also have called Deinitialize
        // itself, so the manager has to bear a second call.
        if (m_manager)
            m_manager->Deinitialize();
        ::unsetenv("AGENT_TEST_PROVIDER_INSTANCES");
    }

    // Stops after Initialize: the database is open and the task events are subscribed, but no
    // synchronizer runs. Tests that use Make alone therefore see just the events of their own
    // calls.
    InstanceManagerImpl& Make()
    {
        m_manager.reset(new InstanceManagerImpl(m_settings));
        m_manager->Initialize(&m_components);
        return *m_manager;
    }
    // The manager with the test provider in a folder of its own, after its first cycle.
    InstanceManagerImpl& MakeWithProvider(const std::string& reported)
    {
        // The report has to be on disk before PostInitialize, since the first cycle starts at once
        // and reads it.
        Report(reported);
        const std::string folder = m_state.Path() + "/providers";
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        // The modes set around this copy, 0755 for the folder and 0644 for the library, make them
        // independent of the umask and of the source file's own mode.
        fs::copy_file(TEST_PROVIDER_PATH, folder + "/TestProvider.dll");
        ::chmod((folder + "/TestProvider.dll").c_str(), 0644);
        m_settings.providerFolder = Common::Utf8ToWide(folder);
        InstanceManagerImpl& manager = Make();
        manager.PostInitialize();
        // Waiting here puts the events of the first cycle into the recorder before the test goes
        // on; a Clear made afterwards then removes them all.
        EXPECT_TRUE(manager.Synchronizer()->WaitForCycles(1, kWait));
        return manager;
    }
    // Replaces the whole report. A line is an ID, a type and a path, as in "<ID> 5 vol\one";
    // "fail" makes the provider fail, and an empty text reports no instances. The temporary stream
    // is closed at the end of the statement, so the text is written out before the next cycle.
    void Report(const std::string& lines) { std::ofstream(m_reported, std::ios::trunc) << lines; }

    std::vector<Raised> Events()
    {
        std::vector<Raised> raised;
        for (const EventManagement::EventPtr& e : m_events.Dispatched()) {
            if (e->Type != Events::kInstanceEventType)
                continue;
            Raised r;
            r.subType = e->SubType;
            // Added and updated events carry the same data, a whole instance, so one unpacking
            // serves both; a removal carries just the ID and is rebuilt through its own event
            // type.
            if (e->SubType == Events::kInstanceRemoved)
                r.removed = InstanceRemovedEvent(*e).Data.ID;
            else
                EventManagement::UnpackObject(e->RawData, r.update);
            raised.push_back(r);
        }
        return raised;
    }
    std::vector<uint32_t> SubTypes()
    {
        std::vector<uint32_t> subTypes;
        for (const Raised& r : Events())
            subTypes.push_back(r.subType);
        return subTypes;
    }
    Instance Stored(const Common::GUID& id)
    {
        InstanceList found;
        EXPECT_TRUE(m_manager->GetList({id}, found).IsSuccess());
        EXPECT_EQ(found.size(), 1u);
        // An ID that is not stored has already failed the check above; the default instance only
        // keeps the test from reading an empty list.
        return found.empty() ? Instance() : found.front();
    }
    size_t Cards()
    {
        // The synchronizer's thread can send cards too, hence the site's lock. Tests compare the
        // count before and after a call to see whether the change was sent.
        std::lock_guard<std::mutex> hold(m_site.lock);
        return m_site.cards.size();
    }

    CommonTesting::StateDir m_state;
    Components m_components;
    RecordingSite m_site;
    EventsComponent m_events;
    FakeTasks m_tasks;
    std::string m_reported;
    InstanceManagerSettings m_settings;
    // Declared last and so destroyed first, while the site, the events and the tasks it holds
    // pointers to still exist.
    std::unique_ptr<InstanceManagerImpl> m_manager;
};

// ---- methods and events -----------------------------------------------------------------------

TEST_F(InstanceManagerTest, EachChangeRaisesItsEventOnceTheStoreChanged)
{
    InstanceManagerImpl& manager = Make();
    Instance a = Client(1);
    // Gives the comparison of the event's object with the stored one a parameter to cover as well.
    a.Parameters.emplace(u"HostID", u"x");
    ASSERT_TRUE(manager.Add(a).IsSuccess());
    Instance changed = a;
    changed.FullPath = u"elsewhere";
    ASSERT_TRUE(manager.Update(changed).IsSuccess());
    ASSERT_TRUE(manager.Remove(a.ID).IsSuccess());

    const std::vector<Raised> raised = Events();
    // One event for each of the three calls, in their order; the events carry the state after the
    // change, so the second holds the new path.
    ASSERT_EQ(raised.size(), 3u);
    EXPECT_EQ(raised[0].subType, 1u);
    EXPECT_EQ(raised[0].update.Object, a);
    EXPECT_EQ(raised[1].subType, 2u);
    EXPECT_EQ(raised[1].update.Object, changed);
    EXPECT_EQ(raised[2].subType, 3u);
    EXPECT_EQ(raised[2].removed, a.ID);

    // The envelope as the manager dispatches it: it has an ID of its own, while time, machine, job
    // and message are left unset.
    const EventManagement::EventPtr first = m_events.Dispatched().at(0);
    EXPECT_EQ(first->Category, 1u);
    EXPECT_EQ(first->Severity, 2u);
    EXPECT_EQ(first->Time, 0);
    EXPECT_NE(first->ID, Common::GUID());
    EXPECT_EQ(first->MachineID, Common::GUID());
    EXPECT_EQ(first->JobID, Common::GUID());
    EXPECT_TRUE(first->Message.empty());
    // The packets as peers read them: the byte-order mark, the declaration, "PackedObject".
    const std::string added = SerializationTesting::Text(first->RawData);
    // The three bytes of the UTF-8 byte-order mark stand before the XML declaration.
    EXPECT_EQ(added.compare(0, 3, "\xEF\xBB\xBF"), 0) << added;
    EXPECT_NE(added.find(SerializationTesting::Crlf("<XML_SERIALIZER>\n  <PackedObject>\n    <InstanceObject "
                                                    "version=\"2\">\n      <ID>" +
                                                    IdText(1) + "</ID>\n")),
              std::string::npos)
        << added;
    // A removal holds nothing but the ID, so its packet can be compared whole.
    EXPECT_EQ(SerializationTesting::Text(m_events.Dispatched().at(2)->RawData),
              SerializationTesting::Crlf("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<XML_SERIALIZER>\n"
                                         "  <PackedObject>\n    <Instance>" +
                                         IdText(1) + "</Instance>\n  </PackedObject>\n</XML_SERIALIZER>\n"));
}

// A refused Add stores nothing, so nothing is announced: no event and no card.
TEST_F(InstanceManagerTest, RefusedAddsRaiseNothing)
{
    InstanceManagerImpl& manager = Make();
    ASSERT_TRUE(manager.Add(Client(1)).IsSuccess());
    // Taken after the good Add, whose own card and event must not count against the refused ones.
    const size_t cards = Cards();
    m_events.Clear();

    Common::Error e = manager.Add(Client(1));
    EXPECT_EQ(e.Code(), 0x9d0002u) << "an ID already stored";
    Instance empty = Client(2);
    empty.ID = Common::GUID();
    e = manager.Add(empty);
    EXPECT_EQ(e.Code(), 1u);
    EXPECT_EQ(Common::WideToUtf8(e.Text()), "Instance ID is empty.");

    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Cards(), cards);
    InstanceIdList ids;
    ASSERT_TRUE(manager.GetIDs(ids).IsSuccess());
    EXPECT_EQ(ids, InstanceIdList{Id(1)});
}

// The store changes nothing for an ID it does not hold, and sends no card; the change is
// announced all the same, as every Update and Remove that the store took.
TEST_F(InstanceManagerTest, AnUpdateOrRemoveOfAnIdNotStoredIsStillAnnounced)
{
    InstanceManagerImpl& manager = Make();
    ASSERT_TRUE(manager.Add(Client(1)).IsSuccess());
    const size_t cards = Cards();
    m_events.Clear();

    const Instance missing = Client(3);
    EXPECT_TRUE(manager.Update(missing).IsSuccess());
    EXPECT_TRUE(manager.Remove(Id(3)).IsSuccess());

    const std::vector<Raised> raised = Events();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].subType, 2u);
    EXPECT_EQ(raised[0].update.Object, missing);
    EXPECT_EQ(raised[1].subType, 3u);
    EXPECT_EQ(raised[1].removed, Id(3));
    EXPECT_EQ(Cards(), cards);
    InstanceIdList ids;
    ASSERT_TRUE(manager.GetIDs(ids).IsSuccess());
    EXPECT_EQ(ids, InstanceIdList{Id(1)});
}

TEST_F(InstanceManagerTest, ListsAnswerWhatIsStored)
{
    InstanceManagerImpl& manager = Make();
    ASSERT_TRUE(manager.Add(Client(1)).IsSuccess());
    // Starts with a leftover entry: the answer has to replace what the caller's list held, even
    // when no IDs are asked for.
    InstanceList found{Client(9)};
    ASSERT_TRUE(manager.GetList({}, found).IsSuccess());
    EXPECT_TRUE(found.empty());
    // An ID that is not stored is left out and the call still succeeds, so the result can be
    // shorter than the request. GetInstance below throws for the same ID.
    ASSERT_TRUE(manager.GetList({Id(5), Id(1)}, found).IsSuccess());
    EXPECT_EQ(found, InstanceList{Client(1)});

    try {
        manager.GetInstance(Id(5));
        ADD_FAILURE() << "no instance 5";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x810002u);
        EXPECT_NE(Common::WideToUtf8(e.Text()).find("\"" + IdText(5) + "\""), std::string::npos)
            << Common::WideToUtf8(e.Text());
    }
}

// The stored change stands and is announced; the site resends the card itself.
TEST_F(InstanceManagerTest, ARefusedCardStillRaisesTheEvent)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // Set before the Add, so the card of that very change is the one refused.
    m_site.refuseCard = Common::Error(1, 0x4242, "the site is full");
    InstanceManagerImpl& manager = Make();
    ASSERT_TRUE(manager.Add(Client(1)).IsSuccess());
    EXPECT_EQ(SubTypes(), std::vector<uint32_t>{1});
    EXPECT_EQ(Stored(Id(1)), Client(1));
    // The site's refusal shows up in the trace, at information level and with the site's own code,
    // and not in the result of Add.
    EXPECT_EQ(sink->Count(Common::Trace::kInformation, 0x4242), 1u);
}

TEST_F(InstanceManagerTest, TheComponentIsKnownByItsInterfaces)
{
    InstanceManagerImpl& manager = Make();
    EXPECT_EQ(manager.GetNumber(), 129u);
    EXPECT_EQ(manager.GetName(), "InstanceManager");
    EXPECT_EQ(manager.GetInterfaceVersion(), 2u);
    EXPECT_EQ(manager.GetSecondVersion(), 1u);
    EXPECT_EQ(manager.Find<InstanceManager>(), &manager);
    EXPECT_EQ(manager.Find<InstanceManagerImpl>(), &manager);
    EXPECT_NE(m_events.handlers.count(5), 0u) << "subscribed to the task events";
    // Stopping has to take the handler out again; afterwards a call is answered with an error,
    // because the database is closed.
    manager.Deinitialize();
    EXPECT_EQ(m_events.handlers.count(5), 0u);
    InstanceIdList ids;
    EXPECT_EQ(manager.GetIDs(ids).Code(), 1u) << "closed";
}

// ---- synchronizer ---------------------------------------------------------------------------

TEST_F(InstanceManagerTest, TheFirstCycleTakesTheProvidersInstances)
{
    InstanceManagerImpl& manager = MakeWithProvider(IdText(1) + " 5 vol\\one\n" + IdText(2) + " 6 vol\\two\n");
    InstanceIdList ids;
    ASSERT_TRUE(manager.GetIDs(ids).IsSuccess());
    EXPECT_EQ(ids.size(), 2u);
    const Instance one = Stored(Id(1));
    EXPECT_EQ(one.Type, 5u);
    EXPECT_EQ(one.FullPath, u"vol\\one");
    ASSERT_EQ(one.Parameters.count(u"HostID"), 1u);
    // The report line names no host, so the parameter that the cycle adds holds the text of the
    // all-zero ID.
    EXPECT_EQ(one.Parameters.find(u"HostID")->second, u"00000000-0000-0000-0000-000000000000");
    // GetList does not tell who owns an instance; asking the database by provider shows that both
    // are filed under the library.
    const OwnedInstanceList owned = manager.Database()->GetByProvider(ProviderId());
    EXPECT_EQ(owned.size(), 2u);
    EXPECT_EQ(SubTypes(), (std::vector<uint32_t>{1, 1}));

    // Runs a cycle in the test's own thread, so its effects are complete on return. With the same
    // report it must store nothing, or each cycle would announce every instance again.
    manager.Synchronizer()->RunCycle();
    EXPECT_EQ(SubTypes(), (std::vector<uint32_t>{1, 1})) << "nothing changed";
}

TEST_F(InstanceManagerTest, AProviderInstanceThatAClientRemovedComesBack)
{
    InstanceManagerImpl& manager = MakeWithProvider(IdText(1) + " 5 vol\\one\n");
    m_events.Clear();
    ASSERT_TRUE(manager.Remove(Id(1)).IsSuccess());
    manager.Synchronizer()->RunCycle();
    const std::vector<Raised> raised = Events();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].subType, 3u);
    EXPECT_EQ(raised[1].subType, 1u);
    EXPECT_EQ(raised[1].update.Object.FullPath, u"vol\\one");
    // It came back as the provider's instance and not as a client's, so later cycles go on keeping
    // it in step.
    EXPECT_EQ(manager.Database()->GetByProvider(ProviderId()).size(), 1u);
}

TEST_F(InstanceManagerTest, AClientChangeOfAProviderInstanceIsUndoneButItsBackupFieldsStay)
{
    InstanceManagerImpl& manager = MakeWithProvider(IdText(1) + " 5 vol\\one\n");
    Instance changed = Stored(Id(1));
    // The path is the provider's to say and the two fields after it are not. The cycle has to
    // write the path back without resetting the backup fields to the defaults that a freshly
    // reported instance has.
    changed.FullPath = u"moved";
    changed.LastBackup = 1234;
    changed.BackupStatus = 3;
    ASSERT_TRUE(manager.Update(changed).IsSuccess());
    manager.Synchronizer()->RunCycle();
    const Instance back = Stored(Id(1));
    EXPECT_EQ(back.FullPath, u"vol\\one");
    EXPECT_EQ(back.LastBackup, 1234);
    EXPECT_EQ(back.BackupStatus, 3u);

    // Only the backup fields: the next cycle leaves it alone.
    m_events.Clear();
    Instance backupOnly = back;
    backupOnly.LastBackup = 99;
    ASSERT_TRUE(manager.Update(backupOnly).IsSuccess());
    manager.Synchronizer()->RunCycle();
    EXPECT_EQ(SubTypes(), std::vector<uint32_t>{2}) << "the client's update alone";
    EXPECT_EQ(Stored(Id(1)).LastBackup, 99);
}

TEST_F(InstanceManagerTest, AFailingProviderKeepsItsInstancesAndAQuietOneLosesThem)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    InstanceManagerImpl& manager = MakeWithProvider(IdText(1) + " 5 vol\\one\n");
    ASSERT_TRUE(manager.Add(Client(2)).IsSuccess());
    m_events.Clear();

    // A provider that fails has said nothing about its instances. Taking the failure for an empty
    // list would remove them all, so the cycle traces the error and leaves them stored.
    Report("fail\n");
    manager.Synchronizer()->RunCycle();
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x4242), 1u);
    EXPECT_EQ(manager.Database()->GetByProvider(ProviderId()).size(), 1u);
    // The client's instance gains its "HostID" parameter: its one update.
    EXPECT_EQ(SubTypes(), std::vector<uint32_t>{2});

    // Now the provider answers, with no instances, and that does mean that its stored ones are
    // gone.
    Report("");
    manager.Synchronizer()->RunCycle();
    EXPECT_TRUE(manager.Database()->GetByProvider(ProviderId()).empty());
    const std::vector<Raised> raised = Events();
    // Counted since the Clear above: the update of the client's instance from the failing cycle,
    // then the removal from this one.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].subType, 3u);
    EXPECT_EQ(raised[1].removed, Id(1));
    EXPECT_EQ(Stored(Id(2)).FullPath, Client(2).FullPath) << "clients' instances stay";
}

TEST_F(InstanceManagerTest, AClientInstanceGainsItsHostIdOnce)
{
    InstanceManagerImpl& manager = Make();
    ASSERT_TRUE(manager.Add(Client(1)).IsSuccess());
    manager.PostInitialize();
    ASSERT_TRUE(manager.Synchronizer()->WaitForCycles(1, kWait));
    // The second cycle finds the parameter in place. One add and one update in total show that it
    // is not written again.
    manager.Synchronizer()->RunCycle();
    EXPECT_EQ(SubTypes(), (std::vector<uint32_t>{1, 2}));
    const Instance back = Stored(Id(1));
    ASSERT_EQ(back.Parameters.count(u"HostID"), 1u);
    EXPECT_EQ(back.Parameters.find(u"HostID")->second, Common::GuidToWString(Id(0x4057)));
}

TEST_F(InstanceManagerTest, TheIntervalIsTheInjectedOne)
{
    m_settings.updateInterval = [] { return uint32_t(1); };
    InstanceManagerImpl& manager = Make();
    manager.PostInitialize();
    // At an hour between cycles a third one could not come within the 20 seconds, so reaching
    // three shows that the interval of 1 ms was used.
    EXPECT_TRUE(manager.Synchronizer()->WaitForCycles(3, kWait));
    // A second start replaces the synchronizer; its first cycle runs at once.
    m_settings.updateInterval = [] { return kHour; };
    manager.PostInitialize();
    EXPECT_TRUE(manager.Synchronizer()->WaitForCycles(1, kWait));
}

// When write is false, nothing goes into the registry and the value is ignored.
struct TimeOutCase {
    const char* name;
    bool write;
    Common::RegVariant value;
    uint32_t expected;
};

TEST(UpdateTimeOut, ReadFromTheRegistry)
{
    // A number below 1000 is raised to 1000, so 0 and 999 give the same wait. A value that is
    // absent or not numeric gives 60000; the text "5000" is not converted.
    const TimeOutCase cases[] = {
        {"absent", false, uint32_t(0), 60000},
        {"zero", true, uint32_t(0), 1000},
        {"below the least", true, uint32_t(999), 1000},
        {"the least", true, uint32_t(1000), 1000},
        {"set", true, uint32_t(5000), 5000},
        {"not a number", true, std::u16string(u"5000"), 60000},
    };
    for (const TimeOutCase& c : cases) {
        CommonTesting::StateDir state;
        ASSERT_TRUE(state.Make("update-timeout-"));
        if (c.write) {
            ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE,
                                              u"SOFTWARE\\Vornite\\PlateMarshal\\Settings\\InstanceManager", 0,
                                              u"UpdateTimeOut", c.value)
                            .IsSuccess());
        }
        EXPECT_EQ(ReadUpdateTimeOut(), c.expected) << c.name;
    }
}

// ---- backup tracking ------------------------------------------------------------------------

TEST(BackupTracking, StatusOfEachTaskStateAndTheBackupWord)
{
    // The state is matched as a whole and not bit by bit: 1, 2, 4 and 8 give 1 to 4, while 31,
    // which has all of those bits set, gives 0.
    const std::pair<uint32_t, uint32_t> states[] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {16, 0}, {0, 0}, {31, 0}};
    for (const auto& s : states) {
        EXPECT_EQ(BackupStatusOfTaskState(s.first), s.second) << s.first;
    }
    // Leaving out the first letter lets both "Backup" and "backup" match; the comparison is
    // otherwise case-sensitive, so "BACKUP" does not.
    EXPECT_TRUE(IsBackupCategory("Backup"));
    EXPECT_TRUE(IsBackupCategory("file backup"));
    EXPECT_FALSE(IsBackupCategory("BACKUP"));
    EXPECT_FALSE(IsBackupCategory("Validate"));
}

TEST_F(InstanceManagerTest, TheBackupFieldsFollowTheInstancesTasks)
{
    InstanceManagerImpl& manager = Make();
    ASSERT_TRUE(manager.Add(Client(1)).IsSuccess());
    DeployedTask running = Task(1, "Backup", Id(1), TaskManagement::TaskState::kRunning);
    DeployedTask asking = Task(2, "backup", Id(1), TaskManagement::TaskState::kPaused);
    DeployedTask atTime = Task(3, "Backup", Id(1), TaskManagement::TaskState::kIdle);
    ScheduleOnce(atTime);
    DeployedTask onEvent = Task(4, "Backup", Id(1), TaskManagement::TaskState::kWaiting);
    ScheduleOnStartup(onEvent);
    // Not backup tasks of the instance: they change nothing.
    DeployedTask other = Task(5, "Validate", Id(1), TaskManagement::TaskState::kPaused);
    DeployedTask elsewhere = Task(6, "Backup", Id(2), TaskManagement::TaskState::kPaused);
    // The three tasks that count give 3 (running), 1 (idle) and 2 (waiting), so the status is 3.
    // The last two are paused and would raise it to 4 if the category or the instance were not
    // checked.
    m_tasks.tasks = {running, atTime, onEvent, other, elsewhere};
    m_events.Clear();

    manager.RefreshBackupState(Id(1));
    Instance back = Stored(Id(1));
    EXPECT_EQ(back.BackupStatus, 3u);
    EXPECT_EQ(back.NextBackupTime.Trigger, TaskManagement::NextStartTrigger::kAtTime) << "a time wins over an event";
    EXPECT_FALSE(back.NextBackupTime.Time.IsNull());
    // Status and next start are stored in one write, so there is one event for both.
    EXPECT_EQ(SubTypes(), std::vector<uint32_t>{2});

    // The paused task gives 4, above the 3 of the running one. The task with a fixed time is gone,
    // so the one waiting for an event decides the next start.
    m_tasks.tasks = {running, asking, onEvent};
    manager.RefreshBackupState(Id(1));
    back = Stored(Id(1));
    EXPECT_EQ(back.BackupStatus, 4u) << "needing interaction wins over running";
    EXPECT_EQ(back.NextBackupTime.Trigger, TaskManagement::NextStartTrigger::kWaitsForEvent);

    // No tasks: idle and no next start; a second refresh finds nothing to change.
    m_tasks.tasks = {other};
    manager.RefreshBackupState(Id(1));
    back = Stored(Id(1));
    EXPECT_EQ(back.BackupStatus, 1u);
    EXPECT_EQ(back.NextBackupTime.Trigger, TaskManagement::NextStartTrigger::kUnknown);
    m_events.Clear();
    // The fields already hold what the next refresh works out, so it must not write: a write would
    // show as an event or as a card.
    const size_t cards = Cards();
    manager.RefreshBackupState(Id(1));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Cards(), cards);

    try {
        manager.RefreshBackupState(Id(9));
        ADD_FAILURE() << "not stored";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x810002u);
    }
}

// One event and its effect. State 1 is idle and 4 running; the last results 2 and 4 are the good
// ones, 8 and 16 are not.
struct TaskEventCase {
    const char* name;
    const char* category;
    uint32_t state;
    uint32_t lastResult;
    int64_t lastBackup;  // afterwards
    uint32_t status;     // afterwards; 0: untouched
};

TEST_F(InstanceManagerTest, TaskEventsSetTheLastBackupOfGoodEndsOnly)
{
    // In the "running" row the good result belongs to an earlier run: the task has not ended, so
    // LastBackup stays 0 while the status becomes 3. The last row is not a backup task and leaves
    // even the status at its initial 0.
    const TaskEventCase cases[] = {
        {"succeeded", "Backup", 1, 2, 1700000000, 1},
        {"succeeded with warnings", "Backup", 1, 4, 1700000000, 1},
        {"failed", "Backup", 1, 8, 0, 1},
        {"cancelled", "Backup", 1, 16, 0, 1},
        {"running", "Backup", 4, 2, 0, 3},
        {"not a backup task", "Validate", 1, 2, 0, 0},
    };
    InstanceManagerImpl& manager = Make();
    uint32_t n = 0;
    for (const TaskEventCase& c : cases) {
        // A new instance and task for each case, so nothing that an earlier case stored can pass
        // for a result.
        ++n;
        ASSERT_TRUE(manager.Add(Client(n)).IsSuccess());
        m_tasks.tasks = {Task(n, c.category, Id(n), c.state)};
        TaskManagement::Events::TaskStateChanged data;
        // The data set here names the task and not its instance; the handler has to ask the task
        // manager for the task to learn its category and instance.
        data.ID = m_tasks.tasks.front().TaskObject.ID;
        data.State = c.state;
        data.LastRunResult = c.lastResult;
        // Delivered as the event manager delivers it: through the subscribed handler.
        const EventManagement::EventPtr event = boost::make_shared<TaskStateChangedEvent>(data);
        ASSERT_TRUE(m_events.handlers.at(5)->Handle(event).IsSuccess()) << c.name;
        const Instance back = Stored(Id(n));
        EXPECT_EQ(back.LastBackup, c.lastBackup) << c.name;
        EXPECT_EQ(back.BackupStatus, c.status) << c.name;
    }

    // A task that the task manager does not know: the handler fails, nothing changes.
    TaskManagement::Events::TaskStateChanged unknown;
    unknown.ID = Id(0x7999);
    Common::Error e = manager.OnTaskStateChanged(TaskStateChangedEvent(unknown));
    // The failed lookup comes back as an error result; it does not leave the handler as an
    // exception.
    EXPECT_EQ(e.Code(), 1u);
}

TEST(TaskStateEvent, AnEventWithoutDataCannotBeRebuilt)
{
    // Type and subtype are right, so it is the empty data alone that makes the constructor throw.
    EventManagement::Event event;
    event.Type = 5;
    event.SubType = 4;
    try {
        TaskStateChangedEvent typed(event);
        ADD_FAILURE() << "rebuilt from nothing";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x840006u);
    }
}

// The tasks are listed before the manager lock is taken: a task manager that is slow to
// answer holds up no reader or writer of the instances.
TEST_F(InstanceManagerTest, ASlowTaskListingHoldsUpNoOne)
{
    InstanceManagerImpl& manager = Make();
    ASSERT_TRUE(manager.Add(Client(1)).IsSuccess());
    // The hold has to be in place before the refresh starts, or the listing could be over before
    // the readers try.
    m_tasks.Hold();
    std::future<Common::Error> refresh =
        std::async(std::launch::async, [&] { return manager.RefreshInstance(Id(1)); });
    // From here on the refresh is known to be inside the task manager's call, the moment at which
    // the manager lock must be free.
    ASSERT_TRUE(m_tasks.WaitForListing());
    // On a thread of its own, so a call stuck on the lock shows as a wait that times out. Add is
    // included because it is a write and needs the manager lock.
    std::future<bool> readers = std::async(std::launch::async, [&] {
        InstanceList found;
        return manager.GetList({Id(1)}, found).IsSuccess() && found.size() == 1 &&
               manager.Add(Client(2)).IsSuccess();
    });
    ASSERT_EQ(readers.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
    EXPECT_TRUE(readers.get());
    // The refresh can finish only now, which proves that both calls above were served while it was
    // still waiting.
    m_tasks.Release();
    EXPECT_TRUE(refresh.get().IsSuccess());
}

}  // namespace
