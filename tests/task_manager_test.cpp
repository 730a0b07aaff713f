// The task manager (144) of the agent's module served by the real host on a fresh state
// directory, with the task plugin beside the module (tests/task_plugin/task_plugin.cpp),
// and this process as its client over the local socket: a task deployed, listed, run,
// stopped and removed, with the task events of a remote queue and the named values the
// called component sees; the task kept across a restart of the host; the job-status table
// and the finalize actions driven by a scripted job manager through the real event
// manager. The machine is never restarted: the host's power requests go to a file.
#include "binding/request.h"
#include "binding/request_script.h"
#include "binding/testing/xml_query.h"
#include "common/computer_name.h"
#include "common/registry.h"
#include "common/text.h"
#include "core/zul/time_helpers.h"
#include "events/event_manager.h"
#include "jobs/job_events.h"
#include "serialization/credential_pair.h"
#include "tasks/task_error.h"
#include "tasks/task_manager.h"
#include "tasks/task_result.h"
#include "tasks/task_statistics.h"
#include "tests/harness/call_client.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/host_process.h"
#include "tests/harness/served_host_test.h"
#include "tests/harness/task_manager_calls.h"
#include "tests/task_plugin/task_target_component.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace {

using EndToEnd::CallClient;
using namespace TaskManagement;
using namespace TaskPluginTesting;

std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Common::GUID Id(uint32_t n)
{
    Common::GUID g;
    g.Data1 = 0x7A5C0000 + n;
    g.Data2 = 0x144;
    return g;
}

Binding::Detail::MethodDescriptor Method(uint32_t id, const char* name) { return EndToEnd::TaskCall(id, name); }

// A task whose recorded request calls Fast with the tag, or Slow for `limit` ms.
Task TargetTask(uint32_t n, uint32_t method, const std::u16string& tag = u"", uint32_t limit = 60000)
{
    Task t;
    t.ID = Id(n);
    t.Name = u"Задание " + Common::Utf8ToWide(std::to_string(n));
    t.Category = "File backup";
    t.StartAs = {u"backup", u"Start-As p4ss"};
    t.CreatorID = Id(100 + n);
    t.InstanceID = Id(200 + n);
    std::u16string tagValue = tag;
    uint32_t limitValue = limit;
    std::unique_ptr<Binding::Request> request =
        method == kFastMethod
            ? Binding::Detail::MakeRequest<std::u16string&>(TargetMethod(kFastMethod), {tagValue, "tag", 0})
            : Binding::Detail::MakeRequest<uint32_t&>(TargetMethod(kSlowMethod), {limitValue, "limit", 0});
    t.Script = boost::shared_ptr<Binding::RequestScript>(Binding::RequestScript::FromRequest(*request).release());
    return t;
}

class TaskManagerServedBase : public EndToEnd::ServedHostTest {
protected:
    std::map<std::string, std::string> Environment() const override
    {
        return {{"AGENT_MACHINE_POWER_LOG", PowerLog()}};
    }
    std::string PowerLog() const { return m_host.State() + "-power.log"; }
    std::vector<std::string> PowerRequests() const
    {
        std::ifstream in(PowerLog());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    void SetUp() override
    {
        EndToEnd::ServedHostTest::SetUp();
        if (HasFatalFailure())
            return;
        client = Client();
        ASSERT_TRUE(client);
    }
    void TearDown() override
    {
        client.reset();
        EndToEnd::ServedHostTest::TearDown();
    }

    Common::Error Deploy(const Task& task) { return EndToEnd::DeployTask(*client, task); }
    Common::Error Call1(uint32_t method, const char* name, const Common::GUID& id)
    {
        auto request = Binding::Detail::MakeRequest<const Common::GUID&>(Method(method, name), {id, "id", 0});
        return client->Call(*request);
    }
    Common::Error RunNow(const Common::GUID& id) { return EndToEnd::RunTaskNow(*client, id); }
    Common::Error Stop(const Common::GUID& id, bool waitingOnly)
    {
        auto request = Binding::Detail::MakeRequest<const Common::GUID&, bool>(Method(kStop, "Stop"), {id, "id", 0},
                                                                                 {waitingOnly, "waitingOnly", 0});
        return client->Call(*request);
    }
    TaskIdList GetIDs()
    {
        TaskIdList ids;
        auto request = Binding::Detail::MakeRequest<uint32_t, bool, TaskIdList&>(
            Method(kGetIDs, "GetIDs"), {0, "stamp", 0}, {true, "activeTasks", 0}, {ids, "result", 0});
        Common::Error e = client->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Text(e);
        return ids;
    }
    DeployedTask Listed(const Common::GUID& id) { return EndToEnd::ListedTask(*client, id); }
    // Waits (bounded) until the listed task passes the check.
    DeployedTask ListedWhen(const Common::GUID& id, const std::function<bool(const TaskStatistics&)>& check)
    {
        return EndToEnd::ListedTaskWhen(*client, id, check);
    }

    uint32_t CreateQueue(uint32_t type)
    {
        uint32_t id = 0;
        auto request = EventManagement::MakeCreateQueueRequest(type, id);
        Common::Error e = client->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Text(e);
        return id;
    }
    // Absorbs the queue (bounded) until `done` holds for what came so far; what came.
    EventManagement::EventList AbsorbUntil(uint32_t queue,
                                           const std::function<bool(const EventManagement::EventList&)>& done)
    {
        EventManagement::EventList all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done(all) && std::chrono::steady_clock::now() < end) {
            EventManagement::EventList more;
            auto request = EventManagement::MakeAbsorbQueueRequest(queue, more);
            Common::Error e = client->Call(*request, std::chrono::seconds(20));
            if (e.IsFailure()) {
                ADD_FAILURE() << Text(e);
                break;
            }
            all.insert(all.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(done(all)) << "the awaited events did not come";
        return all;
    }
    static std::function<bool(const EventManagement::EventList&)> Has(uint32_t type, uint32_t subType,
                                                                       const Common::GUID& task)
    {
        const std::u16string text = Common::GuidToWString(task);
        return [=](const EventManagement::EventList& events) {
            for (const auto& e : events)
                if (e.Type == type && e.SubType == subType) {
                    auto it = e.Context.find("TaskID");
                    if (it != e.Context.end() && it->second == text)
                        return true;
                }
            return false;
        };
    }
    // The (Type 5) events of the task, as SubTypes in their order.
    static std::vector<uint32_t> SubTypesOf(const EventManagement::EventList& events, const Common::GUID& task)
    {
        const std::u16string text = Common::GuidToWString(task);
        std::vector<uint32_t> kinds;
        for (const auto& e : events) {
            auto it = e.Context.find("TaskID");
            if (e.Type == 5 && it != e.Context.end() && it->second == text)
                kinds.push_back(e.SubType);
        }
        return kinds;
    }

    // The host once more on the test's state directory, with a client over its pipe (one
    // HostProcess runs one host), and its stop. The fixture's own host must have stopped.
    void StartAgain(EndToEnd::HostProcess& host)
    {
        EndToEnd::HostOptions options;
        options.module = m_host.Module();
        options.stateOption = m_host.State();
        options.environment = Environment();
        ASSERT_TRUE(host.Start(options) && host.WaitForLine("QRV Bundle started.")) << host.Errors();
        client = Client();
        ASSERT_TRUE(client);
    }
    void StopAgain(EndToEnd::HostProcess& host)
    {
        client.reset();
        host.Signal(SIGTERM);
        EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
        EXPECT_EQ(EndToEnd::SanitizerReport(host.Errors()), "");
    }

    std::unique_ptr<CallClient> client;
};

class TaskManagerServed : public TaskManagerServedBase {
protected:
    void Install() override { m_host.UseModuleWithPlugin(EndToEnd::AgentModule(), EndToEnd::TaskPlugin()); }
};

TEST_F(TaskManagerServed, ATaskIsDeployedRunStoppedAndRemovedWithItsEvents)
{
    const uint32_t tasks = CreateQueue(5);
    const uint32_t seen = CreateQueue(kSeenType);

    const Task fast = TargetTask(1, kFastMethod, u"first");
    const int64_t before = ZUL::GetCurrentTimeSeconds();
    ASSERT_TRUE(Deploy(fast).IsSuccess());
    EXPECT_EQ(GetIDs(), TaskIdList{fast.ID});
    const DeployedTask listed = Listed(fast.ID);
    EXPECT_EQ(listed.TaskObject.Name, fast.Name);
    EXPECT_EQ(listed.Statistics.State, TaskState::kIdle);
    EXPECT_EQ(listed.Statistics.LastResult, LastResult::kNone);
    EXPECT_GE(listed.Statistics.CreationTime, before);
    EXPECT_LE(listed.Statistics.CreationTime, ZUL::GetCurrentTimeSeconds());
    std::u16string machineText;
    Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\PlateMarshal\\Settings\\MachineManager", 0,
                          u"CurrentMachineID", machineText);
    EXPECT_EQ(Common::GuidToWString(listed.Statistics.MachineID), machineText);

    EventManagement::EventList events = AbsorbUntil(tasks, Has(5, 2, fast.ID));
    for (const auto& e : events)
        if (e.SubType == 2) {
            // The task the event carries has its StartAs password emptied.
            const std::string field =
                BindingTesting::XPath(e.RawData, "string(//Item/TaskObject/StartAs/Password)").value;
            EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(field)), u"");
            EXPECT_EQ(BindingTesting::XPath(e.RawData, "string(//Item/TaskObject/StartAs/UserName)").value, "backup");
        }

    // A run: the called component sees the named values; the task succeeds.
    ASSERT_TRUE(RunNow(fast.ID).IsSuccess());
    const EventManagement::EventList values = AbsorbUntil(seen, [](const EventManagement::EventList& e) {
        return !e.empty();
    });
    ASSERT_EQ(values.size(), 1u);
    const Serialization::ParametersMap& v = values.front().Context;
    EXPECT_EQ(v.at("{5CCE890E-606B-43f3-8A4F-953C7AE64E2F}"), Common::GuidToWString(fast.CreatorID));
    EXPECT_EQ(v.at("{567C35BC-AF7B-408c-8C39-158D65EE0478}"), machineText);
    EXPECT_EQ(v.at("{ABD33027-EF4E-487e-83C3-E632AD9F8B4B}"), Network::GetComputerName());
    EXPECT_EQ(v.at("{6E4CED88-A5C0-4b0e-93A2-F720B3E3D759}"), Common::GuidToWString(fast.ID));
    EXPECT_EQ(v.at("{A9559D30-2BED-462a-9005-DE1DCA7E847D}"), Common::GuidToWString(fast.InstanceID));
    EXPECT_EQ(v.at("{FD575C6D-AA49-4e13-A969-5D3B0FAE2C7C}"), u"1");
    EXPECT_EQ(v.at("Tag"), u"first");

    events = AbsorbUntil(tasks, Has(5, 6, fast.ID));
    std::vector<uint32_t> kinds = SubTypesOf(events, fast.ID);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 11u), 1);
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), 4u), 2);
    EXPECT_EQ(kinds.back(), 6u);
    const DeployedTask ran = ListedWhen(fast.ID, [](const TaskStatistics& s) {
        return s.LastResult == LastResult::kSucceeded && s.State == TaskState::kIdle;
    });
    EXPECT_GE(ran.Statistics.LastRunTime, before);
    EXPECT_GE(ran.Statistics.LastFinishTime, ran.Statistics.LastRunTime);

    // A slow run, stopped: its job is cancelled and the task ends cancelled.
    const Task slow = TargetTask(2, kSlowMethod);
    ASSERT_TRUE(Deploy(slow).IsSuccess());
    ASSERT_TRUE(RunNow(slow.ID).IsSuccess());
    AbsorbUntil(tasks, Has(5, 11, slow.ID));
    EXPECT_EQ(Stop(slow.ID, true).Code(), ErrorCode::kNotWaiting) << "a started run is not waiting";
    Common::Error stopped = Stop(slow.ID, false);
    EXPECT_TRUE(stopped.IsSuccess()) << Text(stopped);
    events = AbsorbUntil(tasks, Has(5, 10, slow.ID));
    ListedWhen(slow.ID, [](const TaskStatistics& s) {
        return s.LastResult == LastResult::kCancelled && s.State == TaskState::kIdle;
    });

    // Errors reach the client: an unknown task.
    Common::Error unknown = RunNow(Id(99));
    EXPECT_EQ(unknown.Code(), ErrorCode::kTaskNotFound);

    // Removal: the event, and the task is gone.
    ASSERT_TRUE(Call1(kRemove, "Remove", fast.ID).IsSuccess());
    AbsorbUntil(tasks, Has(5, 3, fast.ID));
    EXPECT_EQ(GetIDs(), TaskIdList{slow.ID});
    EXPECT_TRUE(PowerRequests().empty());
}

TEST_F(TaskManagerServed, AStoredTaskOutlivesTheHostAndCanBeRemovedAfterwards)
{
    const Task task = TargetTask(3, kFastMethod, u"kept");
    ASSERT_TRUE(Deploy(task).IsSuccess());
    client.reset();
    m_started = false;
    EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();

    // The host again, on the same state directory.
    EndToEnd::HostProcess again;
    ASSERT_NO_FATAL_FAILURE(StartAgain(again));
    EXPECT_EQ(GetIDs(), TaskIdList{task.ID});
    EXPECT_EQ(Listed(task.ID).TaskObject.Name, task.Name);
    // The reloaded task is the scheduler's too: it runs.
    const uint32_t tasks = CreateQueue(5);
    ASSERT_TRUE(RunNow(task.ID).IsSuccess());
    AbsorbUntil(tasks, Has(5, 6, task.ID));
    ASSERT_TRUE(Call1(kRemove, "Remove", task.ID).IsSuccess());
    EXPECT_TRUE(GetIDs().empty());
    StopAgain(again);
}

class ScriptedJobsServed : public TaskManagerServedBase {
protected:
    void Install() override
    {
        m_host.UseModuleWithPlugin(EndToEnd::AgentModule(), EndToEnd::ScriptedJobsTaskPlugin());
    }
    Common::Error Raise(const Common::GUID& job, const Common::GUID& task, uint32_t status)
    {
        auto request = Binding::Detail::MakeRequest<const Common::GUID&, const Common::GUID&, uint32_t>(
            RaiseMethod(), {job, "job", 0}, {task, "task", 0}, {status, "status", 0});
        return client->Call(*request);
    }
};

TEST_F(ScriptedJobsServed, JobEventsMoveTheTaskByTheStatusTable)
{
    const uint32_t tasks = CreateQueue(5);
    const Task task = TargetTask(4, kFastMethod);
    ASSERT_TRUE(Deploy(task).IsSuccess());
    const Common::GUID job = Id(500);
    struct Step {
        uint32_t status;
        uint32_t state, result;
    } steps[] = {
        {1, TaskState::kWaiting, LastResult::kNone},
        {2, TaskState::kRunning, LastResult::kNone},
        {32, TaskState::kPaused, LastResult::kNone},
        {64, TaskState::kCancelling, LastResult::kNone},
        {4, TaskState::kIdle, LastResult::kCancelled},
        {2, TaskState::kRunning, LastResult::kCancelled},
        {8, TaskState::kIdle, LastResult::kFailed},
        {2, TaskState::kRunning, LastResult::kFailed},
        {128, TaskState::kIdle, LastResult::kCancelled},
        {2, TaskState::kRunning, LastResult::kCancelled},
        {4, TaskState::kIdle, LastResult::kSucceeded},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("status " + std::to_string(s.status));
        ASSERT_TRUE(Raise(job, task.ID, s.status).IsSuccess());
        ListedWhen(task.ID, [&](const TaskStatistics& now) { return now.State == s.state && now.LastResult == s.result; });
    }
    // Every status raised (5, 4); each start from idle or waiting (5, 11) as well.
    const EventManagement::EventList events = AbsorbUntil(tasks, [&](const EventManagement::EventList& e) {
        const std::vector<uint32_t> kinds = SubTypesOf(e, task.ID);
        return std::count(kinds.begin(), kinds.end(), 4u) >= 11;
    });
    const std::vector<uint32_t> kinds = SubTypesOf(events, task.ID);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 4u), 11);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 11u), 4);
    // A job of no task, and a job of a task that is not stored, change nothing.
    ASSERT_TRUE(Raise(Id(501), Common::GUID(), 8).IsSuccess());
    ASSERT_TRUE(Raise(Id(502), Id(98), 8).IsSuccess());
    ASSERT_TRUE(Raise(job, task.ID, 1).IsSuccess());
    ListedWhen(task.ID, [](const TaskStatistics& now) { return now.State == TaskState::kWaiting; });
    EXPECT_EQ(Listed(task.ID).Statistics.LastResult, LastResult::kSucceeded);
}

TEST_F(ScriptedJobsServed, OnlyASuccessfulRunRestartsOrShutsDownTheMachine)
{
    // Only a privileged caller may deploy a task that acts on the machine.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the client must hold the privilege";
    const uint32_t tasks = CreateQueue(5);
    const uint32_t jobEvents = CreateQueue(4);
    struct Row {
        uint32_t n, action;
        const char16_t* tag;
        uint32_t completion;
    } quiet[] = {
        {10, FinalizeAction::kNothing, u"", 6},
        {11, FinalizeAction::kRestart, u"fail", 8},
        {12, FinalizeAction::kShutdown, u"fail", 8},
    };
    for (const Row& r : quiet) {
        Task t = TargetTask(r.n, kFastMethod, r.tag);
        t.Options.FinalizeAction = r.action;
        ASSERT_TRUE(Deploy(t).IsSuccess());
        ASSERT_TRUE(RunNow(t.ID).IsSuccess());
        AbsorbUntil(tasks, Has(5, r.completion, t.ID));
    }
    EXPECT_TRUE(PowerRequests().empty());

    for (uint32_t action : {FinalizeAction::kRestart, FinalizeAction::kShutdown}) {
        Task t = TargetTask(20 + action, kFastMethod);
        t.Options.FinalizeAction = action;
        ASSERT_TRUE(Deploy(t).IsSuccess());
        ASSERT_TRUE(RunNow(t.ID).IsSuccess());
        AbsorbUntil(tasks, Has(5, 6, t.ID));
    }
    const EventManagement::EventList messages = AbsorbUntil(jobEvents, [](const EventManagement::EventList& e) {
        size_t n = 0;
        for (const auto& event : e)
            n += event.SubType == 5;
        return n >= 2;
    });
    std::vector<uint32_t> codes;
    for (const auto& event : messages)
        if (event.SubType == 5) {
            const JobManagement::JobMessageEvent message(event);
            EXPECT_EQ(message.Data.Module, 144u);
            EXPECT_FALSE(message.JobID.IsNull());
            codes.push_back(message.Data.ErrorCode);
        }
    EXPECT_EQ(codes, (std::vector<uint32_t>{ErrorCode::kRestartAfterRun, ErrorCode::kShutdownAfterRun}));
    // The power requests follow their messages; each is asked once, not forced.
    std::vector<std::string> requests;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((requests = PowerRequests()).size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(requests, (std::vector<std::string>{"restart force=0", "shutdown force=0"}));
}

TEST_F(ScriptedJobsServed, RestartsGoThroughTheRebootManagerAndTheMarkedTaskIsCompletedAtTheNextStart)
{
    const uint32_t jobEvents = CreateQueue(4);
    const uint32_t reboots = CreateQueue(kRebootType);
    const std::string kept = m_host.State() + "/windows/Vornite/";

    // A restart: one job message, the job completed at the reboot manager, no mark.
    const Task restart = TargetTask(30, kFastMethod, u"restart");
    ASSERT_TRUE(Deploy(restart).IsSuccess());
    ASSERT_TRUE(RunNow(restart.ID).IsSuccess());
    EventManagement::EventList absorbed = AbsorbUntil(reboots, [](const EventManagement::EventList& e) {
        return !e.empty();
    });
    std::vector<EventManagement::Event> asked(absorbed.begin(), absorbed.end());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].SubType, 3u);
    const EventManagement::EventList messages = AbsorbUntil(jobEvents, [](const EventManagement::EventList& e) {
        for (const auto& event : e)
            if (event.SubType == 5)
                return true;
        return false;
    });
    size_t restartMessages = 0;
    for (const auto& event : messages)
        if (event.SubType == 5) {
            const JobManagement::JobMessageEvent message(event);
            EXPECT_EQ(message.Data.ErrorCode, 5u);
            EXPECT_EQ(Common::GuidToWString(message.JobID), asked[0].Context.at("Id"));
            ++restartMessages;
        }
    EXPECT_EQ(restartMessages, 1u);
    // The run counts as done; what it answers is the restart request.
    ListedWhen(restart.ID, [](const TaskStatistics& s) { return s.LastResult == LastResult::kSucceeded; });
    EXPECT_FALSE(std::ifstream(kept + "reboot_task").good());

    // A restart to continue after: the task handed over, then the job completed; the mark.
    const Task resume = TargetTask(31, kFastMethod, u"resume");
    ASSERT_TRUE(Deploy(resume).IsSuccess());
    ASSERT_TRUE(RunNow(resume.ID).IsSuccess());
    absorbed = AbsorbUntil(reboots, [](const EventManagement::EventList& e) { return e.size() >= 2; });
    asked.assign(absorbed.begin(), absorbed.end());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].SubType, 1u);
    EXPECT_EQ(asked[0].Context.at("Name"), u"/etc/task_from_live_os");
    EXPECT_NE(asked[0].Context.at("Size"), u"0");
    EXPECT_EQ(asked[1].SubType, 3u);
    EXPECT_EQ(asked[1].Context.at("Id"), asked[0].Context.at("Id"));
    std::string mark;
    for (int i = 0; i < 2000 && mark.size() != 36; ++i) {
        std::ifstream in(kept + "reboot_task", std::ios::binary);
        mark.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (mark.size() != 36)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(mark, Common::GuidToString(resume.ID));

    // The machine restarts: the reboot manager has put the kept result in place. A kept
    // success completes the task; then a mark without a result fails its task.
    client.reset();
    m_started = false;
    EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
    struct Restart {
        Common::GUID marked;
        bool withResult;
        uint32_t result, error;
    } restarts[] = {
        {resume.ID, true, LastResult::kSucceeded, 0},
        {restart.ID, false, LastResult::kFailed, ErrorCode::kRestartReportsMissing},
    };
    for (const Restart& r : restarts) {
        const std::string text = Common::GuidToString(r.marked);
        std::ofstream(kept + "reboot_task", std::ios::binary) << text;
        if (r.withResult) {
            const std::vector<uint8_t> packed = PackTaskResult(TaskManagement::TaskResult());
            std::ofstream(kept + "task_result_file", std::ios::binary)
                .write(reinterpret_cast<const char*>(packed.data()), packed.size());
        }
        EndToEnd::HostProcess again;
        ASSERT_NO_FATAL_FAILURE(StartAgain(again));
        const DeployedTask done = ListedWhen(r.marked, [&](const TaskStatistics& s) { return s.LastResult == r.result; });
        EXPECT_EQ(done.Statistics.LastExecutionError.Code(), r.error);
        StopAgain(again);
        EXPECT_FALSE(std::ifstream(kept + "reboot_task").good());
        EXPECT_FALSE(std::ifstream(kept + "task_result_file").good());
    }
    EXPECT_TRUE(PowerRequests().empty());
}

}  // namespace
