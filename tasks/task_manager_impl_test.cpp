// The task manager over the real task store in a temporary state directory, with an event
// manager that keeps what is dispatched to it, a job manager whose job records the tests
// script, a recording event sender and a recording result notifier: deploying (statistics,
// rights, start delays), the job-status table, runs that never reach a job, the finalize
// actions, the errors of every method for an unknown task and of cancelling jobs, removal,
// modification, the start-up recovery and the stop.
#include "tasks/task_manager_impl.h"

#include "binding/component_registration.h"
#include "binding/request_script.h"
#include "binding/testing/xml_query.h"
#include "common/machine_control.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "core/zul/machine_id.h"
#include "core/zul/time_helpers.h"
#include "events/testing/forwarding_event_sender.h"
#include "events/testing/list_components.h"
#include "events/testing/recording_event_manager.h"
#include "events/testing/recording_event_sender.h"
#include "jobs/job_events.h"
#include "platform/path_map.h"
#include "schedule/alarm.h"
#include "schedule/schedule_script.h"
#include "serialization/credential_pair.h"
#include "tasks/store/task_sync_services.h"
#include "tasks/task_error.h"
#include "tasks/task_event_data.h"
#include "tasks/task_manager_hooks.h"
#include "tasks/task_result.h"
#include "tasks/testing/fakes.h"
#include "tasks/testing/records.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace TaskManagement;
using TasksTesting::Guid;

// Error texts are wide; converting them to UTF-8 lets the tests compare them with plain literals,
// including the Cyrillic ones.
std::string Text(const Common::Error& e) { return Common::WideToUtf8(e.Text()); }

// The recording event manager as component 132.
class KeepingEventManager : public EventsTesting::RecordingEventManager, public ComponentManagement::Component {
public:
    // The interface is registered in the constructor because the manager's Initialize looks its
    // event manager up as a component interface under kEventManagerId; without it no dispatcher
    // would be made and no job event subscribed to.
    KeepingEventManager() { Register<EventManagement::EventManager>(this); }
    uint32_t GetNumber() const override { return EventManagement::kEventManagerId; }
    std::string GetName() const override { return EventManagement::kEventManagerName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
};

// Jobs as the test scripts them: each job's record, and what listing and cancelling answer.
class ScriptedJobManager : public JobManagement::JobManager, public ComponentManagement::Component {
public:
    ScriptedJobManager() { Register<JobManagement::JobManager>(this); }
    uint32_t GetNumber() const override { return JobManagement::kJobManagerId; }
    std::string GetName() const override { return JobManagement::kJobManagerName; }
    uint64_t GetInterfaceVersion() const override { return 2; }

    // Matches on the filter's TaskID alone, so a job recorded with a zero TaskID is listed for no
    // real task. A set listFailure is answered before result is touched, which is how a test makes
    // the listing step of a cancellation fail.
    Common::Error GetIDs(JobManagement::JobFilter filter, JobManagement::JobIdList& result) const override
    {
        if (listFailure.IsFailure())
            return listFailure;
        for (const auto& job : jobs)
            if (job.second.TaskID == filter.TaskID)
                result.push_back(job.first);
        return Common::Error();
    }
    // An identifier without a record is skipped and the call still succeeds, so a job unknown to
    // the job manager shows up as an empty list and not as an error.
    Common::Error GetList(const JobManagement::JobIdList& ids, JobManagement::JobInfoList& result) const override
    {
        for (const Common::GUID& id : ids) {
            auto it = jobs.find(id);
            if (it != jobs.end())
                result.push_back(it->second);
        }
        return Common::Error();
    }
    // The identifier is recorded before the answer is given, so cancelled holds the attempts,
    // including those answered with cancelFailure. The job's record stays in jobs, and no job
    // event follows a cancellation here.
    Common::Error Cancel(Common::GUID jobID, bool) override
    {
        cancelled.push_back(jobID);
        return cancelFailure;
    }
    Common::Error Resume(Common::GUID, const JobManagement::ResumeParameters&) override { return Common::Error(); }

    // Adding a job that is already there replaces its record, so one job identifier can be moved
    // from one task to the next. The Status is left at its default, since the tests pass statuses
    // in through events.
    void AddJob(const Common::GUID& job, const Common::GUID& task)
    {
        JobManagement::CentralizedJobInfo info;
        info.ID = job;
        info.TaskID = task;
        jobs[job] = info;
    }

    std::map<Common::GUID, JobManagement::CentralizedJobInfo, Common::GuidLessOrder> jobs;
    std::vector<Common::GUID> cancelled;
    Common::Error listFailure;
    Common::Error cancelFailure;
};

// Component 207 as the tests script it: what it was given, and what Complete answers.
class RecordingRebootManager : public RebootManagement::RebootManager, public ComponentManagement::Component {
public:
    RecordingRebootManager() { Register<RebootManagement::RebootManager>(this); }
    uint32_t GetNumber() const override { return RebootManagement::kRebootManagerId; }
    std::string GetName() const override { return "RebootManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    struct File {
        Common::GUID id;
        std::u16string name;
        std::vector<uint8_t> contents;
    };
    // Handing over a file succeeds whatever is given; the contents are copied so that a test can
    // unpack them after the manager's call has returned.
    Common::Error AddFile(const Common::GUID& id, const std::u16string& fileName,
                          const std::vector<uint8_t>& contents) override
    {
        files.push_back(File{id, fileName, contents});
        return Common::Error();
    }
    // The request is recorded even when completeFailure is the answer, so a test can tell a
    // refused restart from one that was never asked for.
    Common::Error Complete(const Common::GUID& id) override
    {
        completed.push_back(id);
        return completeFailure;
    }
    bool IsRestartPending() override { return pending; }

    std::vector<File> files;
    std::vector<Common::GUID> completed;
    Common::Error completeFailure;
    bool pending = false;
};

// Keeps the severity, component, number and finished text of each notice in order of arrival. The
// trace and SNMP settings passed along are dropped, so no test here says anything about them.
class RecordingNotifier : public ResultNotifier {
public:
    struct Notice {
        uint32_t severity, component, number;
        std::u16string text;
    };
    void Notify(const ConfigurationManagement::TraceSettings&, const ConfigurationManagement::SnmpNotification&,
                uint32_t severity, uint32_t component, uint32_t number, const std::u16string& text) override
    {
        notices.push_back(Notice{severity, component, number, text});
    }
    std::vector<Notice> notices;
};

// A job log in which at most one job, warned, has anything to show. With warned left zero, a job
// with a real identifier has neither warnings nor rows, which is the state the tests start from.
class WarningLog : public JobLogAccess {
public:
    // Answers for exactly the warning flag: a query that combines it with other severities gets
    // false even for the warned job.
    bool HasRows(const Common::GUID& job, uint32_t severityFlags) override
    {
        return severityFlags == LogViewManagement::kSeverityWarning && job == warned;
    }
    JobLogRows GetRows(const Common::GUID& job) override { return job == warned ? rows : JobLogRows(); }
    // The parameter hides the member of the same name, hence the this->. Added rows are kept apart
    // from rows, so GetRows does not give back what the manager itself has written.
    void AddRows(const JobLogRows& added) override { this->added.insert(this->added.end(), added.begin(), added.end()); }
    Common::GUID warned;
    JobLogRows rows;
    JobLogRows added;
};

// A task of this test: no schedule, no script unless given, no finalize action.
Task PlainTask(uint32_t n, const std::u16string& name = u"Копия")
{
    Task t;
    t.ID = Guid(n);
    t.Name = name;
    t.Category = "File backup";
    t.StartAs = {u"backup", TasksTesting::kStartAsPassword};
    // The creator is also what the restart test expects as the PolicyID of the log rows it gets
    // back, so it must differ from zero to prove anything.
    t.CreatorID = Guid(70);
    t.InstanceID = Guid(80);
    return t;
}

// Each test gets its own state directory and a manager that is initialised but never
// post-initialised: no start thread runs, so the recovery of tasks happens just where a test calls
// RecoverTasksAtStart itself. The notifier, job log and power hook are process-wide and are put
// back in TearDown.
class TaskManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("task-manager-"));
        Serialization::ReloadPasswordFieldKey();
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource());
        // The kinds of the components behaviour are catalogue texts.
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"}}).IsSuccess());
        // Set to default services before Open, because Initialize builds the task storage and
        // loads the stored tasks at once.
        MDB::SetTaskSyncServices(MDB::TaskSyncServices());
        // Each setter gives back what was installed before; the three previous values are kept so
        // that TearDown can restore them for the tests that follow in the same process.
        m_previousNotifier = SetResultNotifier(notifier);
        m_previousLog = SetJobLogAccess(log);
        // The finalize actions arrive here. The action and its force flag are recorded as a pair,
        // so a test can count restarts and shutdowns separately and check that neither was forced.
        m_previousPower = Common::SetMachinePowerHook([this](Common::MachinePowerAction action, bool force) {
            power.push_back(std::make_pair(action, force));
            return 0u;
        });
        // Comes last, so that the doubles are in place before the manager exists and can call any
        // of them.
        Open();
    }
    void TearDown() override
    {
        // The manager is stopped before anything is restored: its stop cancels jobs and flushes
        // the store, which needs the doubles and the state directory still there. The directory
        // therefore goes last.
        Close();
        Common::SetMachinePowerHook(m_previousPower);
        SetResultNotifier(m_previousNotifier);
        SetJobLogAccess(m_previousLog);
        Common::Resource::Reset();
        Serialization::ReloadPasswordFieldKey();
        m_state.Remove();
    }

    // Builds the component list and starts the manager on it. A raw pointer to each component is
    // taken before ownership moves into the list, so eventManager, jobs and manager are valid just
    // until Close clears the list.
    void Open()
    {
        m_list.clear();
        auto events = std::unique_ptr<KeepingEventManager>(new KeepingEventManager);
        eventManager = events.get();
        Core::ComponentListEntry e;
        e.component = std::move(events);
        m_list.push_back(std::move(e));
        // Left out of the list, the component cannot be found by Initialize and the manager runs
        // with a null reboot manager.
        if (withRebootManager) {
            auto reboots = std::unique_ptr<RecordingRebootManager>(new RecordingRebootManager);
            rebootManager = reboots.get();
            Core::ComponentListEntry r;
            r.component = std::move(reboots);
            m_list.push_back(std::move(r));
        }
        auto jobManager = std::unique_ptr<ScriptedJobManager>(new ScriptedJobManager);
        jobs = jobManager.get();
        Core::ComponentListEntry j;
        j.component = std::move(jobManager);
        m_list.push_back(std::move(j));
        // The manager gets a forwarding sender and the fixture keeps the recording one. Events
        // recorded so far can then still be read after the manager has been stopped or destroyed.
        std::unique_ptr<TaskManagerImpl> made(new TaskManagerImpl([this](ComponentManagement::ComponentManager&) {
            return std::unique_ptr<EventManagement::EventSender>(new EventsTesting::ForwardingEventSender(*sender));
        }));
        manager = made.get();
        ComponentManagement::RegisterComponentInterfaces<TaskManager, TaskManagerImpl>(
            m_list, std::move(made), std::unique_ptr<Core::ComponentStub>());
        m_components.reset(new EventsTesting::ListComponents(m_list));
        // The list must be complete by now, since Initialize looks up the event, job and reboot
        // managers once and keeps plain pointers to them.
        manager->Initialize(m_components.get());
    }
    // Can be called twice, and after a test that stopped the manager itself: Deinitialize returns
    // at once when it has run already, and the pointer is cleared here.
    void Close()
    {
        if (manager)
            manager->Deinitialize();
        manager = nullptr;
        // Destroys the manager together with the components it points to, which is why it has to
        // be stopped first: the stop calls the job manager and unsubscribes from the event
        // manager.
        m_list.clear();
        m_components.reset();
    }

    // The task events raised, as (Type, SubType) pairs, from the first on or after `from`.
    std::vector<std::pair<uint32_t, uint32_t>> Raised(size_t from = 0)
    {
        // The usual pattern is to note the number of events before an action and pass it as from.
        // With 3 events noted and 5 present afterwards, the result is the kinds of the last 2; a
        // from at the end gives an empty list.
        std::vector<std::pair<uint32_t, uint32_t>> kinds;
        std::vector<EventManagement::Event> events = sender->Events();
        for (size_t i = from; i < events.size(); ++i)
            kinds.push_back(std::make_pair(events[i].Type, events[i].SubType));
        return kinds;
    }

    // Reads the task back through the manager's own GetList. It returns a value, so gtest's ASSERT
    // macros cannot be used in it; a missing task is reported by EXPECT and answered with a
    // default one, which avoids front() on an empty list.
    DeployedTask Stored(const Common::GUID& id)
    {
        DeployedTaskList tasks;
        EXPECT_TRUE(manager->GetList({id}, true, tasks).IsSuccess());
        EXPECT_EQ(tasks.size(), 1u);
        return tasks.empty() ? DeployedTask() : tasks.front();
    }

    void Deploy(const Task& task)
    {
        // ASSERT leaves this helper and not the calling test, so a test goes on after a failed
        // deployment, with the failure recorded.
        Common::Error e = manager->Deploy(task);
        ASSERT_TRUE(e.IsSuccess()) << Text(e);
    }

    // The task deployed and brought to the State, with the job given as its own.
    DeployedTask DeployIn(uint32_t n, uint32_t state, const Common::GUID& job = Common::GUID())
    {
        Task t = PlainTask(n);
        EXPECT_TRUE(manager->Deploy(t).IsSuccess());
        // The job is recorded before the state is set, so the manager can already trace the job to
        // its task when the first event or stop comes.
        if (!job.IsNull())
            jobs->AddJob(job, t.ID);
        // A new task is idle already, so kIdle needs no step. Any other state is set through the
        // manager, which raises a (5, 4) event; tests therefore note their event count after this
        // helper and not before.
        if (state != TaskState::kIdle)
            manager->SetTaskState(Stored(t.ID), state, LastResult::kNone);
        // Read again after the change, so the caller gets the statistics as stored and can compare
        // later ones with them.
        return Stored(t.ID);
    }

    CommonTesting::StateDir m_state;
    Core::ComponentList m_list;
    std::unique_ptr<EventsTesting::ListComponents> m_components;
    KeepingEventManager* eventManager = nullptr;
    ScriptedJobManager* jobs = nullptr;
    RecordingRebootManager* rebootManager = nullptr;
    // Read by Open, which SetUp has called before a test's body starts. A test that wants it false
    // has to close, change it and open again.
    bool withRebootManager = true;
    TaskManagerImpl* manager = nullptr;
    std::unique_ptr<EventsTesting::RecordingEventSender> sender{new EventsTesting::RecordingEventSender};
    boost::shared_ptr<RecordingNotifier> notifier = boost::make_shared<RecordingNotifier>();
    boost::shared_ptr<WarningLog> log = boost::make_shared<WarningLog>();
    std::vector<std::pair<Common::MachinePowerAction, bool>> power;

private:
    boost::shared_ptr<ResultNotifier> m_previousNotifier;
    boost::shared_ptr<JobLogAccess> m_previousLog;
    Common::MachinePowerHook m_previousPower;
};

TEST_F(TaskManagerTest, DeployStoresTheStatisticsOfANewTaskOnThisMachineAndRaisesItsCreation)
{
    const int64_t before = ZUL::GetCurrentTimeSeconds();
    Deploy(PlainTask(1));
    TaskIdList ids;
    // Neither the stamp nor the active flag restricts the list: an idle task is returned for both
    // values of the flag.
    for (bool active : {true, false}) {
        ids.clear();
        ASSERT_TRUE(manager->GetIDs(7, active, ids).IsSuccess());
        EXPECT_EQ(ids, TaskIdList{Guid(1)});
    }
    const TaskStatistics s = Stored(Guid(1)).Statistics;
    EXPECT_EQ(s.State, TaskState::kIdle);
    EXPECT_EQ(s.LastResult, LastResult::kNone);
    EXPECT_EQ(s.LastRunTime, 0);
    EXPECT_EQ(s.LastFinishTime, 0);
    // Times are whole seconds, so the creation may fall in the same second as either reading of
    // the clock; the bounds must allow equality.
    EXPECT_GE(s.CreationTime, before);
    EXPECT_LE(s.CreationTime, ZUL::GetCurrentTimeSeconds());
    // No machine manager is in the component list, so the manager falls back to the machine's own
    // stored identifier, the value expected here.
    EXPECT_EQ(s.MachineID, ZUL::GetCurrentMachineId());
    EXPECT_EQ(Raised(), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 2}}));

    // The same identifier again, and the zero identifier, store nothing and raise nothing.
    Common::Error again = manager->Deploy(PlainTask(1));
    // The refusal comes from the store, and the creation event is raised after the store has
    // accepted the task, so a refused one is not announced.
    EXPECT_EQ(again.Code(), ErrorCode::kTaskExists);
    Task zero = PlainTask(1);
    zero.ID = Common::GUID();
    Common::Error empty = manager->Deploy(zero);
    // The zero identifier is checked before the rights and before the store is asked to keep
    // anything; the error has the general code 1 and is told apart by its text.
    EXPECT_EQ(empty.Code(), 1u);
    EXPECT_EQ(Text(empty), RunErrorText::kTaskIdentifierEmpty);
    EXPECT_EQ(Raised().size(), 1u);
    ids.clear();
    ASSERT_TRUE(manager->GetIDs(0, true, ids).IsSuccess());
    EXPECT_EQ(ids.size(), 1u);
}

TEST_F(TaskManagerTest, DeployAndModifyOfATaskThatActsOnTheMachineNeedThePrivilege)
{
    // Each row fixes the behaviour, what the task does to the machine and who calls. Under QRV a
    // harmless task passes before the caller is looked at, so the first row is allowed without the
    // privilege. Under ZDM and KTP the same task falls through to the privilege check. A caller
    // without a context passes in both cases.
    struct Row {
        const char* behavior;
        uint32_t finalize;
        const char16_t* snmp;
        int context;  // 0 none, 1 privileged, 2 not privileged
        bool allowed;
    } rows[] = {
        {"QRV", FinalizeAction::kNothing, u"", 2, true},
        {"QRV", FinalizeAction::kRestart, u"", 2, false},
        {"QRV", FinalizeAction::kShutdown, u"", 2, false},
        {"QRV", FinalizeAction::kNothing, u"10.0.0.1", 2, false},
        {"QRV", FinalizeAction::kRestart, u"", 1, true},
        {"QRV", FinalizeAction::kRestart, u"", 0, true},
        {"ZDM", FinalizeAction::kNothing, u"", 2, false},
        {"ZDM", FinalizeAction::kNothing, u"", 1, true},
        {"ZDM", FinalizeAction::kNothing, u"", 0, true},
        {"KTP", FinalizeAction::kNothing, u"", 2, false},
    };
    // Counts from 11 to 20 over the ten rows, while the tasks to be modified take 111 to 120, so
    // no row meets a task that an earlier one has stored.
    uint32_t n = 10;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.behavior) + " finalize " + std::to_string(r.finalize) + " context " +
                     std::to_string(r.context));
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource(std::string("<value key=\"components_behavior\">") +
                                                       r.behavior + "</value>" +
                                                       "<value key=\"cur_machineid_valuename\">CurrentMachineID</value>"
                                                       "<value key=\"machine_manager_key\">Software\\Vornite\\"
                                                       "PlateMarshal\\Settings\\MachineManager</value>"));
        Task t = PlainTask(++n);
        t.Options.FinalizeAction = r.finalize;
        t.Options.SnmpNotifications.Address = r.snmp;
        // Stored beforehand without a context, to be modified as well.
        Task plain = PlainTask(n + 100);
        // Deployed while no context is in force, so it succeeds under each behaviour. A later
        // refusal of Modify is then about the new options or the caller and not about a missing
        // task.
        ASSERT_TRUE(manager->Deploy(plain).IsSuccess());
        plain.Options = t.Options;
        std::unique_ptr<TasksTesting::ScopedContext> context;
        // Held by pointer so that context 0 can mean none at all. It ends with the iteration,
        // before the next row deploys its plain task.
        if (r.context != 0)
            context.reset(new TasksTesting::ScopedContext(u"S-1-22-1-0", r.context == 1));
        const Common::Error deployed = manager->Deploy(t);
        const Common::Error modified = manager->Modify(plain);
        // Deploy and Modify must agree: both go through the same rights and give the same code and
        // text, also for a modification.
        for (const Common::Error& e : {deployed, modified}) {
            if (r.allowed) {
                EXPECT_TRUE(e.IsSuccess()) << Text(e);
            } else {
                EXPECT_EQ(e.Code(), ErrorCode::kDeployDenied);
                EXPECT_EQ(Text(e), "Пользователь не имеет достаточно прав для создания задания.");
            }
        }
    }
}

TEST_F(TaskManagerTest, TimeAlarmsWithDistributionGetTheirOwnStartDelay)
{
    // The old delay of 7000 lies above the interval of 600, so a delay left unchanged would fail
    // the first row, where a random value from 0 to 599 is expected. An interval of 0 must give 0
    // without a division, and so must method 1. A disabled distribution keeps the 7000.
    struct Row {
        bool enabled;
        uint32_t method, interval;
        uint32_t delayBefore;
        bool below;  // below the interval, else exactly delayAfter
        uint32_t delayAfter;
    } rows[] = {
        {true, 0, 600, 7000, true, 0},
        {true, 0, 0, 7000, false, 0},
        {true, 1, 600, 7000, false, 0},
        {false, 0, 600, 7000, false, 7000},
    };
    for (const Row& r : rows) {
        Task t = PlainTask(1);
        auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
        alarm->Distribution.Enabled = r.enabled;
        alarm->Distribution.Method = r.method;
        alarm->Distribution.Interval = r.interval;
        alarm->StartTimeDelay = r.delayBefore;
        t.Schedule.Alarms.push_back(alarm);
        // Copying a task copies the pointers of its alarms, so both tasks refer to one alarm
        // object at this point.
        Task copy = t;
        AssignStartTimeDelays(copy);
        auto assigned = boost::dynamic_pointer_cast<ScheduleManagement::TimeAlarm>(copy.Schedule.Alarms.front());
        ASSERT_TRUE(assigned);
        if (r.below) {
            EXPECT_LT(assigned->StartTimeDelay, r.interval);
        } else {
            EXPECT_EQ(assigned->StartTimeDelay, r.delayAfter);
        }
        // Holds because an alarm with an enabled distribution is replaced by a copy before its
        // delay is written; writing through the shared pointer would change the caller's schedule
        // too.
        EXPECT_EQ(alarm->StartTimeDelay, r.delayBefore) << "the caller's alarm changed";
    }
}

TEST_F(TaskManagerTest, JobStatusesMoveTheTaskByTheirTable)
{
    const Common::GUID job = Guid(900);
    // The result depends on the state the task was in as well as on the status. Status 4 ends a
    // running task as succeeded but a cancelling one as cancelled, and status 2 raises (5, 11)
    // from idle or waiting but not from running or paused. Status 8 on an idle task sets the
    // failure without a finish time, as no run was under way.
    struct Row {
        uint32_t from, status;
        uint32_t state, result;
        bool starting;   // (5, 11) follows (5, 4)
        bool finished;   // LastFinishTime set to now
        bool ran;        // LastRunTime set to now
    } rows[] = {
        {TaskState::kIdle, 1, TaskState::kWaiting, LastResult::kNone, false, false, false},
        {TaskState::kIdle, 2, TaskState::kRunning, LastResult::kNone, true, false, true},
        {TaskState::kWaiting, 2, TaskState::kRunning, LastResult::kNone, true, false, true},
        {TaskState::kRunning, 2, TaskState::kRunning, LastResult::kNone, false, false, true},
        {TaskState::kPaused, 2, TaskState::kRunning, LastResult::kNone, false, false, true},
        {TaskState::kRunning, 4, TaskState::kIdle, LastResult::kSucceeded, false, true, false},
        {TaskState::kCancelling, 4, TaskState::kIdle, LastResult::kCancelled, false, true, false},
        {TaskState::kRunning, 8, TaskState::kIdle, LastResult::kFailed, false, true, false},
        {TaskState::kIdle, 8, TaskState::kIdle, LastResult::kFailed, false, false, false},
        {TaskState::kRunning, 32, TaskState::kPaused, LastResult::kNone, false, false, false},
        {TaskState::kRunning, 64, TaskState::kCancelling, LastResult::kNone, false, false, false},
        {TaskState::kCancelling, 128, TaskState::kIdle, LastResult::kCancelled, false, true, false},
        {TaskState::kRunning, 256, TaskState::kIdle, LastResult::kNone, false, true, false},
    };
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE("from " + std::to_string(r.from) + " status " + std::to_string(r.status));
        // Each row has its own task and job, so the manager's memory of started and ended runs
        // from one row cannot affect the next. The first row pairs job 1001 with task 1; n is
        // advanced on the line after.
        const Common::GUID taskJob = Guid(1000 + n);
        const DeployedTask before = DeployIn(n++, r.from, taskJob);
        const size_t raised = sender->Events().size();
        const int64_t now = ZUL::GetCurrentTimeSeconds();
        JobManagement::JobEventData data;
        data.Info.ID = taskJob;
        data.Info.TaskID = before.TaskObject.ID;
        data.Info.Status = r.status;
        // The event is given straight to the handler method, without the event manager, so its
        // effect can be read as soon as the call returns.
        ASSERT_TRUE(manager->OnJobEvent(TaskManagerImpl::JobEvent(data)).IsSuccess());
        const TaskStatistics s = Stored(before.TaskObject.ID).Statistics;
        EXPECT_EQ(s.State, r.state);
        EXPECT_EQ(s.LastResult, r.result);
        // The state change is announced in each row, also where the state stays the same, as with
        // status 2 on a running task.
        std::vector<std::pair<uint32_t, uint32_t>> expected{{5, 4}};
        if (r.starting)
            expected.push_back({5, 11});
        EXPECT_EQ(Raised(raised), expected);
        if (r.finished) {
            EXPECT_GE(s.LastFinishTime, now);
        } else {
            // Compared with the earlier value and not with zero, since bringing the task into its
            // first state may already have set a time.
            EXPECT_EQ(s.LastFinishTime, before.Statistics.LastFinishTime);
        }
        if (r.ran) {
            EXPECT_GE(s.LastRunTime, now);
        } else {
            EXPECT_EQ(s.LastRunTime, before.Statistics.LastRunTime);
        }
    }
    (void)job;
}

TEST_F(TaskManagerTest, StatusEventsLeaveTheEndsToTheJobRecordAndIgnoreUnknownJobsAndStatuses)
{
    const Common::GUID job = Guid(900);
    const DeployedTask task = DeployIn(1, TaskState::kRunning, job);
    const size_t raised = sender->Events().size();
    // The first four are ends of a job, which a (4, 4) event does not apply: the job's own record
    // brings them. 16 and 3 are not in the status table. All six are answered with success and
    // leave the task running.
    for (uint32_t status : {4u, 8u, 128u, 256u, 16u, 3u}) {
        JobManagement::JobSetStatusEventData data;
        data.ID = job;
        data.Status = status;
        EXPECT_TRUE(manager->OnJobSetStatus(TaskManagerImpl::JobSetStatusEvent(data)).IsSuccess());
    }
    JobManagement::JobEventData unknown;
    // Two ways of belonging to no task: job 901 has no record at all, and job 902 has one whose
    // task is zero. Both events carry status 4, which would end a task if it were applied.
    unknown.Info.ID = Guid(901);
    unknown.Info.Status = 4;
    EXPECT_TRUE(manager->OnJobEvent(TaskManagerImpl::JobEvent(unknown)).IsSuccess());
    jobs->AddJob(Guid(902), Common::GUID());
    unknown.Info.ID = Guid(902);
    EXPECT_TRUE(manager->OnJobEvent(TaskManagerImpl::JobEvent(unknown)).IsSuccess());
    // One check for all eight events above: none of them may raise anything.
    EXPECT_EQ(sender->Events().size(), raised);
    EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.State, TaskState::kRunning);

    // A (4, 4) status that is not an end applies.
    JobManagement::JobSetStatusEventData paused;
    paused.ID = job;
    paused.Status = 32;
    EXPECT_TRUE(manager->OnJobSetStatus(TaskManagerImpl::JobSetStatusEvent(paused)).IsSuccess());
    EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.State, TaskState::kPaused);
}

// The event manager delivers job events on its own threads, so the "running" of a job's
// start, or a pause or cancel of it, can come after the run of the job has ended.
TEST_F(TaskManagerTest, AJobEventThatComesAfterItsRunHasEndedChangesTheTaskNoMore)
{
    // Statuses 2, 32 and 64 would make the task running, paused or cancelling. Applied after the
    // run's end, they would leave it active with no run left to finish it.
    struct Row {
        const char* what;
        bool setStatus;  // (4, 4), else (4, 3)
        uint32_t status;
        Common::Error runError;
        uint32_t result;
    } rows[] = {
        {"the start after a success", false, 2, Common::Error(), LastResult::kSucceeded},
        {"the start after a failure", false, 2, Common::Error(1, 0x123, "broken"), LastResult::kFailed},
        {"a pause", true, 32, Common::Error(), LastResult::kSucceeded},
        {"a cancel", true, 64, Common::Error(1, 0x123, "broken"), LastResult::kFailed},
    };
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Common::GUID job = Guid(1000 + n);
        const DeployedTask task = DeployIn(n++, TaskState::kRunning, job);
        // Ends the run directly, with no job event before it. From here on the manager remembers
        // this job as ended for the task.
        manager->FinishRun(task, job, r.runError);
        const TaskStatistics ended = Stored(task.TaskObject.ID).Statistics;
        // The precondition of the row: the task must be idle with its final result before the late
        // event is sent, or the checks afterwards would prove nothing.
        ASSERT_EQ(ended.State, TaskState::kIdle);
        ASSERT_EQ(ended.LastResult, r.result);
        const size_t raised = sender->Events().size();
        if (r.setStatus) {
            JobManagement::JobSetStatusEventData data;
            data.ID = job;
            data.Status = r.status;
            EXPECT_TRUE(manager->OnJobSetStatus(TaskManagerImpl::JobSetStatusEvent(data)).IsSuccess());
        } else {
            JobManagement::JobEventData data;
            data.Info.ID = job;
            data.Info.TaskID = task.TaskObject.ID;
            data.Info.Status = r.status;
            EXPECT_TRUE(manager->OnJobEvent(TaskManagerImpl::JobEvent(data)).IsSuccess());
        }
        const TaskStatistics after = Stored(task.TaskObject.ID).Statistics;
        EXPECT_EQ(after.State, TaskState::kIdle);
        EXPECT_EQ(after.LastResult, r.result);
        // A late event must not wipe the error of a failed run either; after a success both codes
        // are 0.
        EXPECT_EQ(after.LastExecutionError.Code(), r.runError.Code());
        EXPECT_EQ(sender->Events().size(), raised);

        // The task's next job is followed as before.
        const Common::GUID next = Guid(2000 + n);
        // The manager remembers the ended job for the task and not the task alone. An event of
        // another job of the same task is therefore applied, and the task runs again.
        jobs->AddJob(next, task.TaskObject.ID);
        JobManagement::JobEventData started;
        started.Info.ID = next;
        started.Info.TaskID = task.TaskObject.ID;
        started.Info.Status = 2;
        EXPECT_TRUE(manager->OnJobEvent(TaskManagerImpl::JobEvent(started)).IsSuccess());
        EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.State, TaskState::kRunning);
    }
}

// A fast job can end, and its run with it, before the first of its events has come: the
// run's end gives the task the start that event would have given, once, and only for a job
// that the job manager has.
TEST_F(TaskManagerTest, ARunThatEndsBeforeItsJobsFirstEventStillStartsTheTaskOnce)
{
    // In the first row the end of the run has to supply the start itself. In the second the start
    // has been applied, and in the third there is no job that could have started, so nothing is
    // supplied in either.
    struct Row {
        const char* what;
        bool jobKnown;     // the job manager has the job
        bool startCame;    // the job's "running" came while the run went on
        bool starts;       // the end gives (5, 4) and (5, 11) of the start first
    } rows[] = {
        {"the start still on its way", true, false, true},
        {"the start already applied", true, true, false},
        {"a job the job manager never had", false, false, false},
    };
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Common::GUID job = Guid(3000 + n);
        const DeployedTask task = DeployIn(n++, TaskState::kIdle, r.jobKnown ? job : Common::GUID());
        JobManagement::JobEventData started;
        started.Info.ID = job;
        started.Info.TaskID = task.TaskObject.ID;
        started.Info.Status = JobManagement::kJobRunning;
        if (r.startCame) {
            ASSERT_TRUE(manager->OnJobEvent(TaskManagerImpl::JobEvent(started)).IsSuccess());
        }
        const int64_t now = ZUL::GetCurrentTimeSeconds();
        const size_t raised = sender->Events().size();
        // The task is read again for this call, because in the second row the start event has
        // changed it since it was deployed.
        manager->FinishRun(Stored(task.TaskObject.ID), job, Common::Error());

        std::vector<std::pair<uint32_t, uint32_t>> expected;
        if (r.starts)
            expected = {{5, 4}, {5, 11}};
        const std::vector<std::pair<uint32_t, uint32_t>> kinds = Raised(raised);
        // Guards the next line, which takes as many elements as are expected and would run past
        // the end of a shorter list.
        ASSERT_GE(kinds.size(), expected.size());
        const std::vector<std::pair<uint32_t, uint32_t>> first(kinds.begin(), kinds.begin() + expected.size());
        EXPECT_EQ(first, expected);
        // The comparison above looks at the beginning alone and is empty for two rows. Counting
        // the (5, 11) events over the whole list is what catches a start given twice or given
        // wrongly.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), std::make_pair(5u, 11u)), r.starts ? 1 : 0);
        const TaskStatistics ended = Stored(task.TaskObject.ID).Statistics;
        EXPECT_EQ(ended.State, TaskState::kIdle);
        EXPECT_EQ(ended.LastResult, LastResult::kSucceeded);
        if (r.starts || r.startCame) {
            // In the second row the start was applied before now was read, so the clock may have
            // moved on by a second in between; hence the allowance of 1.
            EXPECT_GE(ended.LastRunTime, now - 1);
        } else {
            // Without a known job the run still ends as a success, but the time of its last run
            // stays at the 0 of a new task.
            EXPECT_EQ(ended.LastRunTime, 0);
        }

        // The start that comes late changes nothing.
        const size_t afterEnd = sender->Events().size();
        // In the third row too this event is ignored, although that job was never started: it is
        // the end of its run that counts.
        EXPECT_TRUE(manager->OnJobEvent(TaskManagerImpl::JobEvent(started)).IsSuccess());
        EXPECT_EQ(sender->Events().size(), afterEnd);
        EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.State, TaskState::kIdle);
    }
}

// Components of higher numbers stop after this one and may still call it meanwhile (the log
// view's event pump asks for tasks): they get an error, never the freed store.
TEST_F(TaskManagerTest, CallsAfterTheStopAnswerThatThereIsNoStore)
{
    Deploy(PlainTask(1));
    manager->Deinitialize();
    TaskIdList ids;
    DeployedTaskList tasks;
    // Deinitialize has taken the store out under the lock, so the access to it throws, and each
    // method turns that into its returned error.
    EXPECT_EQ(manager->GetIDs(0, true, ids).Code(), ErrorCode::kNoTaskStore);
    EXPECT_EQ(manager->GetList({Guid(1)}, true, tasks).Code(), ErrorCode::kNoTaskStore);
    EXPECT_TRUE(tasks.empty());
    // Deploy asks for the store before it looks at the task, so a stopped manager gives the same
    // code whatever it is handed. TearDown stops the manager a second time, which does nothing.
    EXPECT_EQ(manager->Deploy(PlainTask(2)).Code(), ErrorCode::kNoTaskStore);
    EXPECT_EQ(manager->RunNow(Guid(1), false).Code(), ErrorCode::kNoTaskStore);
    EXPECT_EQ(manager->Remove(Guid(1)).Code(), ErrorCode::kNoTaskStore);
}

TEST_F(TaskManagerTest, AJobEventThatDoesNotDecodeIsLoggedAndPassedOver)
{
    // Handlers are kept by event type; both job events are of type 4, so the dispatcher's one
    // handler serves them. The assertion also keeps the lookup below from creating an empty entry
    // and calling through it.
    ASSERT_EQ(eventManager->handlers.count(4), 1u);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    auto event = boost::make_shared<EventManagement::Event>();
    event->Type = 4;
    event->SubType = 3;
    // Not XML, so building the typed event throws. The handler logs the error as a warning and
    // answers with success, and the task manager's own method is not reached.
    event->RawData = {'n', 'o', 't', ' ', 'x', 'm', 'l'};
    // Sent through the registered handler and not to the manager's method, because the decoding
    // that is tested happens between the two.
    EXPECT_TRUE(eventManager->handlers[4]->Handle(event).IsSuccess());
    bool warned = false;
    for (const auto& entry : sink->Errors())
        warned = warned || entry.level == Common::Trace::kWarning;
    EXPECT_TRUE(warned);
}

TEST_F(TaskManagerTest, EveryMethodOfAnUnknownTaskAnswersNotFound)
{
    const Common::GUID id = Guid(42);
    Task modified = PlainTask(42);
    const std::string text = "Задание с идентификатором \"" + Common::GuidToString(id) + "\" не существует.";
    // The calls run in the order written, with no context in force, so no rights check can hide
    // the missing task. Stop is tried with both values of its flag, since waiting-only takes a
    // decision of its own.
    for (const Common::Error& e : {manager->Remove(id), manager->Modify(modified), manager->RunNow(id, false),
                                   manager->RunNowInternal(id), manager->Stop(id, false), manager->Stop(id, true)}) {
        EXPECT_EQ(e.Code(), ErrorCode::kTaskNotFound);
        EXPECT_EQ(Text(e), text);
    }
    // Nothing was deployed in this test, so any event here would come from one of the refused
    // calls.
    EXPECT_TRUE(sender->Events().empty());
}

TEST_F(TaskManagerTest, RunningStoppingAndRemovingNeedTheOwnerOrThePrivilege)
{
    {
        // The context is limited to this block. It makes the calling user the task's owner, which
        // the later blocks rely on.
        TasksTesting::ScopedContext owner(u"S-1-22-1-1000", false);
        Deploy(PlainTask(1));
    }
    ASSERT_EQ(Stored(Guid(1)).Statistics.Owner.UID, u"S-1-22-1-1000");
    const size_t raised = sender->Events().size();
    {
        TasksTesting::ScopedContext stranger(u"S-1-22-1-3000", false);
        // RunNowInternal is refused as well, because the rights depend on the caller having a
        // context and not on which method is called; the scheduler's own thread has none.
        for (const Common::Error& e :
             {manager->RunNow(Guid(1), false), manager->RunNowInternal(Guid(1)), manager->Stop(Guid(1), false)}) {
            EXPECT_EQ(e.Code(), ErrorCode::kRunDenied);
            EXPECT_EQ(Text(e), "Недостаточно прав для запуска задания.");
        }
        // A job is needed here so that Remove would have something to cancel. Setting the state is
        // not subject to rights and works while the stranger's context is in force.
        jobs->AddJob(Guid(900), Guid(1));
        manager->SetTaskState(Stored(Guid(1)), TaskState::kRunning, LastResult::kNone);
        // Removal is refused with a code of its own and before any job is touched; cancelling
        // first would let a caller stop a run of a task that it may not remove.
        EXPECT_EQ(manager->Remove(Guid(1)).Code(), ErrorCode::kAccessDenied);
        EXPECT_TRUE(jobs->cancelled.empty()) << "a job was cancelled before the owner check";
    }
    EXPECT_EQ(Stored(Guid(1)).Statistics.LastResult, LastResult::kNone);
    // The single event is that of the state set above: the refused calls have raised none.
    EXPECT_EQ(Raised(raised), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 4}}));
    {
        // The same user as the stranger, now with the privilege, which shows that the privilege is
        // enough without the ownership.
        TasksTesting::ScopedContext administrator(u"S-1-22-1-3000", true);
        EXPECT_TRUE(manager->Stop(Guid(1), false).IsSuccess());
        EXPECT_EQ(jobs->cancelled, std::vector<Common::GUID>{Guid(900)});
    }
}

TEST_F(TaskManagerTest, CancellingTheJobsOfATaskWrapsTheJobManagersFailures)
{
    DeployIn(1, TaskState::kRunning, Guid(900));
    // The expected chain has three links: the failed cancellation of the task's jobs, below it the
    // failed listing, and below that this error as the job manager gave it.
    const Common::Error listFailure(1, 0x8F0001, "cannot list");
    jobs->listFailure = listFailure;
    Common::Error e = manager->Stop(Guid(1), false);
    EXPECT_EQ(e.Code(), ErrorCode::kJobsCancelFailed);
    EXPECT_EQ(Text(e), "Не удалось отменить задачи задания с идентификатором \"" + Common::GuidToString(Guid(1)) + "\".");
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kJobsListFailed);
    EXPECT_EQ(Text(e.Reason()), "Не удалось получить задачи задания с идентификатором \"" +
                                    Common::GuidToString(Guid(1)) + "\".");
    EXPECT_EQ(e.Reason().Reason().Code(), 0x8F0001u);

    jobs->listFailure = Common::Error();
    // The listing works again and a single cancellation fails. The error then names the job and
    // not the task, with the job manager's answer directly below it.
    jobs->cancelFailure = Common::Error(1, 0x8F0002, "not yours");
    e = manager->Stop(Guid(1), false);
    EXPECT_EQ(e.Code(), ErrorCode::kJobCancelFailed);
    EXPECT_EQ(Text(e), "Не удалось отменить задание с идентификатором \"" + Common::GuidToString(Guid(900)) + "\".");
    EXPECT_EQ(e.Reason().Code(), 0x8F0002u);

    // Waiting only: a started run is not stopped.
    EXPECT_EQ(manager->Stop(Guid(1), true).Code(), ErrorCode::kNotWaiting);

    // Removal goes on when the jobs cannot be cancelled, and says so in the log.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const size_t raised = sender->Events().size();
    // cancelFailure is still set, so this removal meets the same refusal as the Stop above. It
    // logs that once and removes the task all the same.
    EXPECT_TRUE(manager->Remove(Guid(1)).IsSuccess());
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kRemoveCancelFailed), 1u);
    TaskIdList ids;
    ASSERT_TRUE(manager->GetIDs(0, true, ids).IsSuccess());
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(Raised(raised), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 3}}));
}

TEST_F(TaskManagerTest, RunsThatNeverReachAJobEndWithTheirResultAndTimes)
{
    // A null error marks the row that succeeds: a task without a script has nothing to do and
    // counts as done. The other two fail at different steps, the type of the script and the
    // connection to the service.
    struct Row {
        const char* what;
        const char* behavior;
        int script;  // 0 none, 1 schedule script, 2 request script
        uint32_t result;
        const char* error;
    } rows[] = {
        {"no script", "QRV", 0, LastResult::kSucceeded, nullptr},
        {"a schedule script", "QRV", 1, LastResult::kFailed, RunErrorText::kUnknownTaskType},
        {"a request under ZDM", "ZDM", 2, LastResult::kFailed, RunErrorText::kCannotConnect},
    };
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource(std::string("<value key=\"components_behavior\">") +
                                                       r.behavior + "</value>"));
        Task t = PlainTask(n++, u"Ночная");
        if (r.script == 1)
            t.Script = boost::make_shared<ScheduleManagement::ScheduleScript>();
        if (r.script == 2)
            t.Script = boost::make_shared<Binding::RequestScript>();
        Deploy(t);
        const size_t raised = sender->Events().size();
        notifier->notices.clear();
        const int64_t now = ZUL::GetCurrentTimeSeconds();
        // The run takes place within this call, so its result, events and notices can be read
        // right after it.
        const Common::Error e = manager->RunNowInternal(t.ID);
        const TaskStatistics s = Stored(t.ID).Statistics;
        EXPECT_EQ(s.State, TaskState::kIdle);
        EXPECT_EQ(s.LastResult, r.result);
        EXPECT_GE(s.LastRunTime, now);
        EXPECT_GE(s.LastFinishTime, s.LastRunTime);
        ASSERT_FALSE(notifier->notices.empty());
        // The last notice is the one about the outcome; earlier ones are allowed.
        const RecordingNotifier::Notice notice = notifier->notices.back();
        // 0x90 is 144, the task manager's component number.
        EXPECT_EQ(notice.component, 0x90u);
        if (!r.error) {
            EXPECT_TRUE(e.IsSuccess()) << Text(e);
            // A run without a job has no (5, 11): the state change and the completion are all
            // there is.
            EXPECT_EQ(Raised(raised), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 4}, {5, 6}}));
            EXPECT_EQ(notice.number, 0x0Cu);
            EXPECT_EQ(notice.severity, 2u);
            EXPECT_EQ(Common::WideToUtf8(notice.text), "Задание \"Ночная\" выполнено успешно.");
            continue;
        }
        EXPECT_EQ(Text(e), r.error);
        EXPECT_EQ(Text(s.LastExecutionError), r.error);
        // For a failure only the last event is fixed, so the number of state changes before it is
        // left open.
        const std::vector<std::pair<uint32_t, uint32_t>> kinds = Raised(raised);
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.back(), std::make_pair(5u, 8u));
        EXPECT_EQ(notice.number, 0x0Eu);
        EXPECT_EQ(notice.severity, 4u);
        // The name replaces the placeholder of the text and the error's long text follows
        // unchanged, so an error text is never searched for placeholders.
        EXPECT_EQ(Common::WideToUtf8(notice.text), std::string("Ошибка при выполнении задания \"Ночная\": ") +
                                                       Common::WideToUtf8(Common::ErrorLongText(s.LastExecutionError)));
        EXPECT_NE(Common::WideToUtf8(notice.text).find(r.error), std::string::npos);
    }
}

// A subscriber told of a task's state change reads the task at once: once its last result
// is "failed", the error of that run is there to read, with or without a job.
TEST_F(TaskManagerTest, EveryStateOfAFailedRunThatCanBeReadCarriesItsError)
{
    struct Row {
        const char* what;
        bool withJob;
    } rows[] = {{"a run of a job", true}, {"a run that never reached a job", false}};
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource("<value key=\"components_behavior\">QRV</value>"));
        const Common::GUID job = Guid(3000 + n);
        Task t = PlainTask(n++);
        // This kind of script cannot be run, so the row without a job fails by itself. The row
        // with a job does not run the script; its failure is passed to FinishRun.
        t.Script = boost::make_shared<ScheduleManagement::ScheduleScript>();
        Deploy(t);
        if (r.withJob) {
            jobs->AddJob(job, t.ID);
            manager->SetTaskState(Stored(t.ID), TaskState::kRunning, LastResult::kNone);
        }
        std::vector<TaskStatistics> seen;
        // Reads the task from inside the event, as a subscriber would. This works while the
        // manager holds its lock, because the lock can be entered again by the same thread.
        sender->Watch([&](const EventManagement::Event& e) {
            if (e.Type == 5 && e.SubType == 4)
                seen.push_back(Stored(t.ID).Statistics);
        });
        const Common::Error failure(1, 0x123, "broken");
        if (r.withJob)
            manager->FinishRun(Stored(t.ID), job, failure);
        else
            EXPECT_TRUE(manager->RunNowInternal(t.ID).IsFailure());
        // The watcher refers to variables of this iteration and must be gone before they are.
        sender->Watch(nullptr);
        const TaskStatistics last = Stored(t.ID).Statistics;
        ASSERT_EQ(last.LastResult, LastResult::kFailed);
        ASSERT_TRUE(last.LastExecutionError.IsFailure());
        // Without this check a run that raised no state change would pass the loop below
        // unexamined.
        ASSERT_FALSE(seen.empty());
        for (const TaskStatistics& s : seen) {
            // States seen before the failure, such as running, need no error. One that already
            // says failed has to carry the final error, so the two must be stored together and
            // before the event is raised.
            if (s.LastResult == LastResult::kFailed) {
                EXPECT_EQ(s.LastExecutionError.Code(), last.LastExecutionError.Code());
            }
        }
    }
}

TEST_F(TaskManagerTest, FinalizeActionsFollowOnlyASuccess)
{
    // Only a plain success is followed by the action: success with warnings and failure are not.
    // Action 7 has no meaning here and is treated like no action.
    struct Row {
        uint32_t action;
        uint32_t result;  // the task's LastResult when the run is reported
        uint32_t message;  // 0: no job message
        bool restart, shutdown;
    } rows[] = {
        {FinalizeAction::kRestart, LastResult::kSucceeded, ErrorCode::kRestartAfterRun, true, false},
        {FinalizeAction::kShutdown, LastResult::kSucceeded, ErrorCode::kShutdownAfterRun, false, true},
        {FinalizeAction::kRestart, LastResult::kSucceededWithWarnings, 0, false, false},
        {FinalizeAction::kShutdown, LastResult::kFailed, 0, false, false},
        {FinalizeAction::kNothing, LastResult::kSucceeded, 0, false, false},
        {7, LastResult::kSucceeded, 0, false, false},
    };
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE("action " + std::to_string(r.action) + " result " + std::to_string(r.result));
        Task t = PlainTask(n++, u"Ночная");
        t.Options.FinalizeAction = r.action;
        Deploy(t);
        // The result is put into the store by hand. ReportRunResult is then called without an
        // error in each row, so it is the stored result that decides about the action.
        manager->SetTaskState(Stored(t.ID), TaskState::kIdle, r.result);
        // Job messages go through the event manager and not through the task event sender, so that
        // is the record to empty and read.
        eventManager->Clear();
        power.clear();
        manager->ReportRunResult(t.ID, Guid(900), Common::Error());
        const std::vector<EventManagement::EventPtr> messages = eventManager->Dispatched();
        if (r.message == 0) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            const JobManagement::JobMessageEvent message(*messages.front());
            EXPECT_EQ(message.Data.Module, 144u);
            EXPECT_EQ(message.Data.ErrorCode, r.message);
            EXPECT_EQ(message.JobID, Guid(900));
            EXPECT_EQ(message.Severity, 2u);
            EXPECT_EQ(Common::WideToUtf8(messages.front()->Message),
                      r.restart ? "Задание \"Ночная\" выполнено. Машина будет перезагружена."
                                : "Задание \"Ночная\" выполнено. Машина будет выключена.");
        }
        size_t restarts = 0, shutdowns = 0;
        for (const auto& p : power) {
            EXPECT_FALSE(p.second) << "forced";
            // Each comparison adds 1 or 0, so the two sums count the requests of either kind.
            restarts += p.first == Common::MachinePowerAction::kRestart;
            shutdowns += p.first == Common::MachinePowerAction::kShutdown;
        }
        EXPECT_EQ(restarts, r.restart ? 1u : 0u);
        EXPECT_EQ(shutdowns, r.shutdown ? 1u : 0u);
    }
}

TEST_F(TaskManagerTest, ARunEndsByItsErrorAndItsJobLog)
{
    // The third row hides the cancellation below an outer error with code 5, so it passes only if
    // the whole chain of the error is searched for 0x8F0003.
    struct Row {
        const char* what;
        Common::Error error;
        bool warned;
        uint32_t result;
        std::pair<uint32_t, uint32_t> completion;
    } rows[] = {
        {"success", Common::Error(), false, LastResult::kSucceeded, {5, 6}},
        {"success with warning rows", Common::Error(), true, LastResult::kSucceededWithWarnings, {5, 7}},
        {"cancelled in the chain", Common::Error(1, 5, "outer").SetCause(Common::Error(2, 0x8F0003, "cancelled")),
         false, LastResult::kCancelled, {5, 10}},
        {"failure", Common::Error(1, 0x123, "broken"), false, LastResult::kFailed, {5, 8}},
    };
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Common::GUID job = Guid(1000 + n);
        const DeployedTask task = DeployIn(n++, TaskState::kRunning, job);
        // Set for each row, because the log is shared by all of them: a zero identifier takes back
        // the warnings of the row before.
        log->warned = r.warned ? job : Common::GUID();
        const size_t raised = sender->Events().size();
        Common::Error finished = manager->FinishRun(task, job, r.error);
        EXPECT_EQ(finished.Code(), r.error.Code());
        if (r.error.IsFailure()) {
            // The error that comes back is made anew by the task manager, with the same code and
            // reason but its own site.
            EXPECT_NE(finished.Site(), r.error.Site()) << "the run's error is not the task manager's own";
            EXPECT_EQ(finished.Reason().Code(), r.error.Reason().Code());
        } else {
            // After a success the completion is announced by this separate call. A failed run has
            // been reported by FinishRun already and must not be reported again.
            manager->ReportRunResult(task.TaskObject.ID, job, Common::Error());
        }
        const TaskStatistics s = Stored(task.TaskObject.ID).Statistics;
        EXPECT_EQ(s.State, TaskState::kIdle);
        EXPECT_EQ(s.LastResult, r.result);
        const std::vector<std::pair<uint32_t, uint32_t>> kinds = Raised(raised);
        bool completed = false;
        for (const auto& k : kinds)
            completed = completed || k == r.completion;
        // Binding for the failure row only, whose (5, 8) may stand anywhere among the events. For
        // the successes the completion has to be the last event, checked below.
        EXPECT_TRUE(completed || r.completion != std::make_pair(5u, 8u)) << "no failure event";
        if (r.error.IsSuccess()) {
            EXPECT_EQ(kinds.back(), r.completion);
        }
    }
}

TEST_F(TaskManagerTest, ModifyKeepsTheRunHistoryAndTheOwner)
{
    {
        TasksTesting::ScopedContext owner(u"S-1-22-1-1000", false);
        Deploy(PlainTask(1));
    }
    // Going to running and then to idle gives the task a run with its times, so there is a history
    // that the modification can keep or lose.
    manager->SetTaskState(Stored(Guid(1)), TaskState::kRunning, LastResult::kFailed);
    manager->SetTaskState(Stored(Guid(1)), TaskState::kIdle, LastResult::kFailed);
    const TaskStatistics before = Stored(Guid(1)).Statistics;
    // The finish time is expected to become 0 below, which shows something only if it was not 0
    // before.
    ASSERT_NE(before.LastFinishTime, 0);
    Task changed = PlainTask(1, u"Другое имя");
    const size_t raised = sender->Events().size();
    {
        TasksTesting::ScopedContext administrator(u"S-1-22-1-3000", true);
        ASSERT_TRUE(manager->Modify(changed).IsSuccess());
    }
    const DeployedTask after = Stored(Guid(1));
    EXPECT_EQ(after.TaskObject.Name, u"Другое имя");
    EXPECT_EQ(after.Statistics.State, before.State);
    EXPECT_EQ(after.Statistics.LastResult, before.LastResult);
    EXPECT_EQ(after.Statistics.LastRunTime, before.LastRunTime);
    EXPECT_EQ(after.Statistics.CreationTime, before.CreationTime);
    // The one part of the history that a modification resets; the state, result, last run and
    // creation time stay.
    EXPECT_EQ(after.Statistics.LastFinishTime, 0);
    // The administrator has made the change, yet the owner is still the user who deployed the
    // task.
    EXPECT_EQ(after.Statistics.Owner.UID, u"S-1-22-1-1000");
    EXPECT_EQ(Raised(raised), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}}));
}

TEST_F(TaskManagerTest, TasksActiveWhenTheServiceStoppedFailAtTheNextStart)
{
    const DeployedTask running = DeployIn(1, TaskState::kRunning);
    DeployIn(2, TaskState::kIdle);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const size_t raised = sender->Events().size();
    // Called on the test's own thread, so it has finished when it returns; in the service the
    // start thread does this.
    manager->RecoverTasksAtStart();
    const TaskStatistics s = Stored(Guid(1)).Statistics;
    EXPECT_EQ(s.State, TaskState::kIdle);
    EXPECT_EQ(s.LastResult, LastResult::kFailed);
    // When the run really ended cannot be known after a stop, so the time it began is taken as its
    // end.
    EXPECT_EQ(s.LastFinishTime, running.Statistics.LastRunTime);
    EXPECT_EQ(s.LastExecutionError.Code(), ErrorCode::kActiveAtStop);
    EXPECT_EQ(Text(s.LastExecutionError), "Задание \"Копия\" было активно в тот момент, когда служба была "
                                          "остановлена. Это привело к ошибке задания.");
    EXPECT_EQ(Raised(raised), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 4}, {5, 8}}));
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kActiveAtStop), 1u);
    EXPECT_EQ(Stored(Guid(2)).Statistics.LastResult, LastResult::kNone);
}

TEST_F(TaskManagerTest, TheStopCancelsRunningJobsAndLeavesActiveTasksCancelledWithoutEvents)
{
    // Three cases for the stop: a running task with a job, a waiting one without, and an idle one.
    // Only the first has anything to cancel, and the first two must end as cancelled.
    DeployIn(1, TaskState::kRunning, Guid(900));
    DeployIn(2, TaskState::kWaiting);
    DeployIn(3, TaskState::kIdle);
    const size_t raised = sender->Events().size();
    manager->Deinitialize();
    EXPECT_EQ(sender->Events().size(), raised);
    EXPECT_EQ(jobs->cancelled, std::vector<Common::GUID>{Guid(900)});
    // Starting the same manager again reads the tasks back from the storage, so what follows
    // checks what was written at the stop and not what was left in memory.
    manager->Initialize(m_components.get());
    for (uint32_t n : {1u, 2u}) {
        const TaskStatistics s = Stored(Guid(n)).Statistics;
        EXPECT_EQ(s.State, TaskState::kIdle);
        EXPECT_EQ(s.LastResult, LastResult::kCancelled);
        EXPECT_NE(s.LastFinishTime, 0);
    }
    EXPECT_EQ(Stored(Guid(3)).Statistics.LastResult, LastResult::kNone);
}

// --- restarts ---

std::string KeptFile(const std::string& name) { return Platform::PathMap::WindowsDirectory() + "/Vornite/" + name; }

// A file that is missing reads as an empty string, so a comparison with expected contents fails
// instead of throwing.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces a file of that name and creates its directory when needed. The stream is a temporary
// and is closed at the end of the statement, so the contents are complete when the function
// returns.
void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(TaskManagerTest, ARestartAskedForByTheJobIsOneMessageOneNoticeAndTheCompletionOfTheJob)
{
    const Common::GUID job = Guid(900);
    const DeployedTask task = DeployIn(1, TaskState::kRunning, job);
    // Emptied after the task has been set up, so the counts of exactly one message and one notice
    // concern the restart alone.
    eventManager->Clear();
    notifier->notices.clear();
    const Common::Error finished = manager->FinishRun(task, job, Common::Error(1, 0x8F0006, "restart"));
    // The code of the request comes back to the caller although the task itself is stored as
    // succeeded: it tells that a restart was asked for.
    EXPECT_EQ(finished.Code(), 0x8F0006u);
    const std::vector<EventManagement::EventPtr> messages = eventManager->Dispatched();
    ASSERT_EQ(messages.size(), 1u);
    const JobManagement::JobMessageEvent message(*messages.front());
    EXPECT_EQ(message.Data.Module, 144u);
    EXPECT_EQ(message.Data.ErrorCode, 5u);
    EXPECT_EQ(message.JobID, job);
    EXPECT_EQ(Common::WideToUtf8(message.Message), "Диспетчер заданий перезагружается.");
    ASSERT_EQ(notifier->notices.size(), 1u);
    EXPECT_EQ(notifier->notices[0].number, 5u);
    // The restart is requested under the job's identifier. With nothing to continue afterwards, no
    // file is handed over and no mark is written.
    EXPECT_EQ(rebootManager->completed, std::vector<Common::GUID>{job});
    EXPECT_TRUE(rebootManager->files.empty());
    EXPECT_TRUE(manager->ReadRebootTask().IsNull());
    EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.LastResult, LastResult::kSucceeded);
}

TEST_F(TaskManagerTest, ARestartToContinueHandsTheTaskOverAndMarksIt)
{
    const Common::GUID job = Guid(900);
    const DeployedTask task = DeployIn(1, TaskState::kRunning, job);
    const Common::Error finished = manager->FinishRun(task, job, Common::Error(1, 0x8F0004, "restart, go on"));
    EXPECT_EQ(finished.Code(), 0x8F0004u);
    ASSERT_EQ(rebootManager->files.size(), 1u);
    const RecordingRebootManager::File& file = rebootManager->files[0];
    // The file and the completion below carry the same identifier, that of the job, which ties the
    // handed-over task to the restart.
    EXPECT_EQ(file.id, job);
    EXPECT_EQ(file.name, u"/etc/task_from_live_os");
    EXPECT_EQ(BindingTesting::XPath(file.contents, "string(/XML_SERIALIZER/Task/Name)").value, "Копия");
    EXPECT_EQ(BindingTesting::XPath(file.contents, "string(/XML_SERIALIZER/Task/ID)").value,
              Common::GuidToString(task.TaskObject.ID));
    EXPECT_EQ(rebootManager->completed, std::vector<Common::GUID>{job});
    // The mark: the GUID text, 36 bytes, no more, laid out by hand.
    EXPECT_EQ(Common::GuidToString(task.TaskObject.ID), "00000001-0000-0000-0000-000000000000");
    // Compared as raw bytes, so a trailing newline or terminator would be noticed.
    EXPECT_EQ(ReadWhole(KeptFile("reboot_task")), "00000001-0000-0000-0000-000000000000");
    EXPECT_EQ(manager->ReadRebootTask(), task.TaskObject.ID);
    // The run has no result yet: the task stays as it was for its completion.
    EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.State, TaskState::kRunning);

    // The service stops: the marked task keeps its state, another running task ends cancelled.
    DeployIn(2, TaskState::kRunning);
    manager->Deinitialize();
    manager->Initialize(m_components.get());
    // Initialize does not complete the marked task; that is the work of the recovery, which is not
    // called here. So the stored state is still running, and the stop has passed over it.
    EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.State, TaskState::kRunning);
    EXPECT_EQ(Stored(Guid(2)).Statistics.LastResult, LastResult::kCancelled);
}

TEST_F(TaskManagerTest, ARestartThatCannotBeHadFailsTheRunAndLeavesNoMark)
{
    const Common::GUID job = Guid(900);
    const DeployedTask task = DeployIn(1, TaskState::kRunning, job);
    // Handing over the file still succeeds and the restart itself is refused, so this is a failure
    // in the middle of the sequence.
    rebootManager->completeFailure = Common::Error(1, 0x5AB, "no restart now");
    Common::Error finished = manager->FinishRun(task, job, Common::Error(1, 0x8F0004, "restart, go on"));
    // The refusal becomes the run's error and the job's request its reason, so both remain
    // readable.
    EXPECT_EQ(finished.Code(), 0x5ABu);
    EXPECT_EQ(finished.Reason().Code(), 0x8F0004u);
    // A mark left behind would have the next start complete a restart that never took place.
    EXPECT_FALSE(std::filesystem::exists(KeptFile("reboot_task")));
    const TaskStatistics s = Stored(task.TaskObject.ID).Statistics;
    EXPECT_EQ(s.State, TaskState::kIdle);
    EXPECT_EQ(s.LastResult, LastResult::kFailed);
    EXPECT_EQ(s.LastExecutionError.Code(), 0x5ABu);
}

TEST_F(TaskManagerTest, WithoutARebootManagerARestartFailsTheRun)
{
    Close();
    withRebootManager = false;
    Open();
    const Common::GUID job = Guid(900);
    for (uint32_t code : {0x8F0006u, 0x8F0004u}) {
        // The last digit of the code, 6 or 4, serves as the task's number. Both tasks use job 900,
        // whose record is moved to the second task when that is deployed.
        const DeployedTask task = DeployIn(code & 0xF, TaskState::kRunning, job);
        Common::Error finished = manager->FinishRun(task, job, Common::Error(1, code, "restart"));
        EXPECT_EQ(finished.Code(), 0x900004u);
        EXPECT_EQ(Text(finished), "Диспетчер перезагрузки не найден.");
        EXPECT_EQ(finished.Reason().Code(), code);
        EXPECT_EQ(Stored(task.TaskObject.ID).Statistics.LastResult, LastResult::kFailed);
    }
}

TEST_F(TaskManagerTest, AJobLogIsKeptThroughAPendingRestart)
{
    const Common::GUID job = Guid(900);
    const DeployedTask task = DeployIn(1, TaskState::kRunning, job);
    // The result and log are handed over only when a restart is already pending, for whatever
    // reason; the run itself has not asked for one here.
    rebootManager->pending = true;
    // The log double gives its rows for the warned job alone, so this is what makes the row below
    // part of the kept result.
    log->warned = job;
    LogViewManagement::LogRow row;
    row.Message = u"a row of the run";
    log->rows = {row};
    manager->SaveJobLogForRestart(task, job, Common::Error(1, 0x123, "broken"));
    ASSERT_EQ(rebootManager->files.size(), 1u);
    EXPECT_EQ(rebootManager->files[0].name, u"Vornite/task_result_file");
    // The completion must use the identifier under which the file was added; the test takes it
    // from the file and does not fix its value.
    EXPECT_EQ(rebootManager->completed, std::vector<Common::GUID>{rebootManager->files[0].id});
    const TaskResult kept = UnpackTaskResult(rebootManager->files[0].contents);
    EXPECT_EQ(kept.Error.Code(), 0x123u);
    ASSERT_EQ(kept.Logs.size(), 1u);
    EXPECT_EQ(kept.Logs.front().Message, u"a row of the run");

    // Nothing is kept while no restart is pending.
    rebootManager->pending = false;
    manager->SaveJobLogForRestart(task, job, Common::Error());
    // Still the one file from the first call.
    EXPECT_EQ(rebootManager->files.size(), 1u);
}

TEST_F(TaskManagerTest, TheMarkedTaskIsCompletedFromItsKeptResultAtTheNextStart)
{
    // The first two rows differ in the kept error alone, and the task takes it over as its result.
    // In the third the mark is there but no result, which is a failure with an error of its own.
    struct Row {
        const char* what;
        bool kept;
        Common::Error error;
        uint32_t result;
        uint32_t failure;  // the LastExecutionError's code
        uint32_t level, code;  // the log message; 0: an error logged instead
    } rows[] = {
        {"a kept success", true, Common::Error(), LastResult::kSucceeded, 0, 2, 0x19},
        {"a kept failure", true, Common::Error(1, 0x123, "broken"), LastResult::kFailed, 0x123, 4, 0x18},
        {"no kept result", false, Common::Error(), LastResult::kFailed, ErrorCode::kRestartReportsMissing, 0, 0},
    };
    uint32_t n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const DeployedTask task = DeployIn(n++, TaskState::kRunning);
        const std::string mark = Common::GuidToString(task.TaskObject.ID);
        // The two files are written by hand, as a run before the restart would have left them.
        WriteWhole(KeptFile("reboot_task"), std::vector<uint8_t>(mark.begin(), mark.end()));
        if (r.kept) {
            TaskResult result;
            result.Error = r.error;
            LogViewManagement::LogRow row;
            row.Message = u"kept";
            result.Logs = {row};
            WriteWhole(KeptFile("task_result_file"), PackTaskResult(result));
        }
        log->added.clear();
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        const size_t raised = sender->Events().size();
        manager->RecoverTasksAtStart();
        const TaskStatistics s = Stored(task.TaskObject.ID).Statistics;
        EXPECT_EQ(s.State, TaskState::kIdle);
        EXPECT_EQ(s.LastResult, r.result);
        EXPECT_EQ(s.LastExecutionError.Code(), r.failure);
        const std::vector<std::pair<uint32_t, uint32_t>> kinds = Raised(raised);
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), std::make_pair(5u, 4u));
        // A failed task is announced exactly once, although both the completion and the general
        // recovery of active tasks run within the same call.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), std::make_pair(5u, 8u)), r.result == LastResult::kFailed ? 1 : 0);
        if (r.level != 0) {
            size_t logged = 0;
            for (const auto& m : sink->Messages())
                logged += m.level == r.level && m.source == 144 && m.code == r.code;
            EXPECT_EQ(logged, 1u);
            ASSERT_EQ(log->added.size(), 1u);
            // The kept row had only a message. The task's identifier and name, its creator as
            // PolicyID and a time are filled in when the row is added to the log.
            EXPECT_EQ(log->added.front().TaskID, task.TaskObject.ID);
            EXPECT_EQ(log->added.front().TaskName, task.TaskObject.Name);
            EXPECT_EQ(log->added.front().PolicyID, task.TaskObject.CreatorID);
            EXPECT_NE(log->added.front().Time, 0);
        } else {
            EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kRestartReportsMissing), 1u);
            // The marked task was still running in the store, so the recovery has to leave it out
            // once it has been completed; otherwise it would fail again with the second error.
            EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kActiveAtStop), 0u) << "failed twice";
        }
        // Both entries are used up in each row, also after a failure, so a further start finds
        // nothing to complete.
        EXPECT_FALSE(std::filesystem::exists(KeptFile("reboot_task")));
        EXPECT_FALSE(std::filesystem::exists(KeptFile("task_result_file")));
    }
}

TEST_F(TaskManagerTest, AMarkThatIsNoTaskOfOursIsDroppedAtStart)
{
    // Three marks that must lead to no task: a well-formed identifier that is not stored, one that
    // is a character short of 36, and one of the right length that does not parse.
    struct Row {
        const char* what;
        std::string mark;
    } rows[] = {
        {"a removed task", Common::GuidToString(Guid(77))},
        {"a short mark", Common::GuidToString(Guid(1)).substr(0, 35)},
        {"not a GUID", std::string(36, 'x')},
    };
    // The short mark is the beginning of this task's own identifier, so a comparison by prefix
    // would complete it by mistake.
    const DeployedTask running = DeployIn(1, TaskState::kRunning);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteWhole(KeptFile("reboot_task"), std::vector<uint8_t>(r.mark.begin(), r.mark.end()));
        EXPECT_TRUE(manager->CompleteRestartedTask().IsNull());
        // The mark is removed even though nothing was completed, so it is not tried again at each
        // start.
        EXPECT_FALSE(std::filesystem::exists(KeptFile("reboot_task")));
        EXPECT_EQ(Stored(running.TaskObject.ID).Statistics.State, TaskState::kRunning);
    }
}

}  // namespace
