// The task records: packets laid out by hand and read by xmllint, the record versions each
// writer sets, what readers make of older and damaged data, round trips of every record,
// copies that share, and a password that never shows.
#include "tasks/task.h"

#include "binding/argument.h"
#include "binding/request_script.h"
#include "binding/testing/xml_query.h"
#include "common/text.h"
#include "core/records/owner.h"
#include "events/event_manager.h"
#include "events/typed_event.h"
#include "serialization/testing/state_fixture.h"
#include "tasks/task_event_data.h"
#include "tasks/task_manager.h"
#include "tasks/task_query.h"
#include "tasks/testing/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace TaskManagement;
using namespace TasksTesting;
using BindingTesting::XPath;

const std::string kGolden = TASKS_GOLDEN_DIR;

class TaskRecords : public SerializationTesting::StateFixture {
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        ScheduleManagement::RegisterScheduleScriptFactory();
        Binding::RegisterRequestScriptFactory();
    }
};

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

std::vector<uint8_t> WriteTask(const Task& t, uint64_t word = 0)
{
    return WriteIn("task", [&](Serialization::Serializer& s) { SaveTask(s, t); }, word);
}

DeployedTask Deployed()
{
    DeployedTask d;
    d.TaskObject.ID = TheGuid();
    d.TaskObject.Name = u"Ночная копия";
    d.Statistics = FullStatistics();
    return d;
}

// An empty password is the password field of the prefix alone (under the built-in key,
// "E2apxx8Ojst4GyjxVL6oQrrNyd/vxZbI18a/ZBXcDNw=", docs/formats.md).
TEST_F(TaskRecords, PacketsLaidOutByHand)
{
    const std::vector<uint8_t> task = WriteTask(Task());
    EXPECT_EQ(Text(task), Golden(kGolden, "task_default.xml"));
    EXPECT_EQ(XPath(task, "string(/XML_SERIALIZER/task/Schedule/MaxDelayPeriod)").value, "-1");
    EXPECT_EQ(XPath(task, "string(//Email/OutgoingServerPort)").value, "25");
    EXPECT_EQ(XPath(task, "count(/XML_SERIALIZER/task/Script/shared_ptr/node())").value, "0");

    const std::vector<uint8_t> list = WriteIn("result", [&](Serialization::Serializer& s) {
        SaveDeployedTaskList(s, {Deployed()});
    });
    EXPECT_EQ(Text(list), Golden(kGolden, "deployed_task_list.xml"));
    EXPECT_EQ(XPath(list, "string(/XML_SERIALIZER/result/list/item/@version)").value, "3");
    EXPECT_EQ(XPath(list, "string(//Statistics/Owner/UID)").value, "S-1-22-1-1000");
    // The error of the last run: the byte form of no error, version 1 and zeros.
    TestShell::Result decoded = TestShell::Run(
        "printf %s '" + XPath(list, "string(//LastExecutionError)").value + "' | base64 -d | od -An -tx1");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_NE(decoded.output.find("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), std::string::npos)
        << decoded.output;

    DeployedTaskList back;
    EXPECT_EQ(ReadIn(list, "result", 0, [&](Serialization::Deserializer& d) { LoadDeployedTaskList(d, back); }), 0u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(DeployedText(back.front()), DeployedText(Deployed()));
}

// The version each writer gives the fields of nested records, by the word in force.
TEST_F(TaskRecords, RecordVersionsByTheWordInForce)
{
    const Task task = FullTask();
    const DeployedTask deployed = Deployed();
    const auto writeTask = [&](uint64_t w) { return WriteTask(task, w); };
    const auto writeStatistics = [&](uint64_t w) {
        return WriteIn("Statistics", [&](Serialization::Serializer& s) { SaveTaskStatistics(s, deployed.Statistics); }, w);
    };
    const auto writeDeployed = [&](uint64_t w) {
        return WriteIn("item", [&](Serialization::Serializer& s) { SaveDeployedTask(s, deployed); }, w);
    };
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>(uint64_t)> write;
        uint64_t word;
        const char* query;
        const char* expected;
    } rows[] = {
        {"options at 0", writeTask, 0, "string(/XML_SERIALIZER/task/Options/@version)", "3"},
        {"option members at 0", writeTask, 0, "count(/XML_SERIALIZER/task/Options/*[@version])", "0"},
        {"schedule at 0", writeTask, 0, "string(/XML_SERIALIZER/task/Schedule/@version)", "1"},
        {"options at 3", writeTask, 3, "count(/XML_SERIALIZER/task/Options/@version)", "0"},
        {"option members at 3", writeTask, 3, "count(/XML_SERIALIZER/task/Options/*[@version])", "0"},
        {"schedule at 3", writeTask, 3, "string(/XML_SERIALIZER/task/Schedule/@version)", "1"},
        {"schedule at 1", writeTask, 1, "count(/XML_SERIALIZER/task/Schedule/@version)", "0"},
        {"options at 1", writeTask, 1, "string(/XML_SERIALIZER/task/Options/@version)", "3"},
        {"nothing else marked at 0", writeTask, 0, "count(/XML_SERIALIZER/task//*[@version])", "2"},
        {"owner at 0", writeStatistics, 0, "string(/XML_SERIALIZER/Statistics/Owner/@version)", "1"},
        {"next start at 0", writeStatistics, 0, "string(/XML_SERIALIZER/Statistics/NextStartTime/@version)", "3"},
        {"owner at 3", writeStatistics, 3, "string(/XML_SERIALIZER/Statistics/Owner/@version)", "1"},
        {"next start at 3", writeStatistics, 3, "count(/XML_SERIALIZER/Statistics/NextStartTime/@version)", "0"},
        {"owner at 1", writeStatistics, 1, "count(/XML_SERIALIZER/Statistics/Owner/@version)", "0"},
        {"task object at 0", writeDeployed, 0, "string(/XML_SERIALIZER/item/TaskObject/@version)", "3"},
        {"statistics at 0", writeDeployed, 0, "string(/XML_SERIALIZER/item/Statistics/@version)", "3"},
        {"inside them at 0", writeDeployed, 0, "count(/XML_SERIALIZER/item/*/Options/@version)", "0"},
        {"task object at 3", writeDeployed, 3, "count(/XML_SERIALIZER/item/TaskObject/@version)", "0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(XPath(row.write(row.word), row.query).value, row.expected) << row.what;
    // Each writer puts the word back.
    for (uint64_t word : {0, 1, 3}) {
        auto s = Serialization::CreateXMLPacketSerializer(0);
        s->SetFlags(word);
        Serialization::SerializerFieldScope field(*s, "item");
        SaveDeployedTask(*s, deployed);
        SaveTaskStatistics(*s, deployed.Statistics);
        SaveTask(*s, task);
        field.Close();
        EXPECT_EQ(s->GetFlags(), word);
    }
}

// What the readers make of data written by older writers, or cut short.
TEST_F(TaskRecords, OlderAndIncompleteData)
{
    // Statistics of version 2: no "NextStartTime" and no "LastExecutionError".
    const std::string statistics2 =
        "<Statistics version=\"2\"><LastRunTime>5</LastRunTime><LastFinishTime>6</LastFinishTime>"
        "<CreationTime>7</CreationTime><State>4</State><LastResult>2</LastResult>"
        "<Progress><Total>0</Total><Current>1</Current><Message/><ApplicationData/><Timestamp>3</Timestamp></Progress>"
        "<Owner><Name>bob</Name><UID>S-1-22-1-7</UID></Owner>"
        "<MachineID>00000000-0000-0000-0000-000000000000</MachineID><Stamp>9</Stamp></Statistics>";
    const Common::Error lastError(1, 0x900011);
    const auto readStatistics = [&](const std::string& body, uint64_t base) {
        TaskStatistics s = FullStatistics();
        s.LastExecutionError = lastError;
        const uint32_t code =
            ReadIn(Packet(body), "Statistics", base, [&](Serialization::Deserializer& d) { LoadTaskStatistics(d, s); });
        return std::make_pair(code, s);
    };
    {
        auto [code, s] = readStatistics(statistics2, 0);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(s.LastRunTime, 5);
        EXPECT_EQ(s.State, TaskState::kRunning);
        EXPECT_EQ(s.Owner.Name, u"bob");
        EXPECT_EQ(s.Stamp, 9u);
        // The two fields of version 3 keep what the record held.
        EXPECT_EQ(s.NextStart, FullStatistics().NextStart);
        EXPECT_EQ(s.LastExecutionError.Code(), 0x900011u);
    }
    {
        // The same data claiming version 3 fail at "NextStartTime".
        std::string statistics3 = statistics2;
        statistics3.replace(statistics3.find("version=\"2\""), 11, "version=\"3\"");
        auto [code, s] = readStatistics(statistics3, 0);
        EXPECT_EQ(code, 0x9c0002u);
        EXPECT_EQ(s.Stamp, 9u);
        EXPECT_EQ(s.NextStart, FullStatistics().NextStart);
    }

    // A filter of version 1 without "IDs" and "Categories" reads the other fields.
    const std::vector<uint8_t> filter1 = Bytes(CommonTesting::ReadFile(kGolden + "/filter_version1.xml"));
    TaskFilter filter;
    EXPECT_EQ(ReadIn(filter1, "filter", 0, [&](Serialization::Deserializer& d) { LoadTaskFilter(d, filter); }), 0u);
    EXPECT_TRUE(filter.IDs.empty());
    EXPECT_TRUE(filter.Categories.empty());
    EXPECT_EQ(filter.MachineID, OtherGuid());
    EXPECT_EQ(filter.State, 6u);
    EXPECT_EQ(filter.LastResult, 8u);
    EXPECT_EQ(filter.Description, u"nightly");
    // Claiming version 3, the same filter fails at once.
    TaskFilter strict;
    EXPECT_EQ(ReadIn(filter1, "filter", 3, [&](Serialization::Deserializer& d) {
                  d.BeginField("filter");
                  LoadTaskFilter(d, strict);
              }),
              0x9c0002u)
        << "the field's own version 1 holds";
    std::string filter3 = CommonTesting::ReadFile(kGolden + "/filter_version1.xml");
    filter3.replace(filter3.find("version=\"1\""), 11, "version=\"3\"");
    EXPECT_EQ(ReadIn(Bytes(filter3), "filter", 0, [&](Serialization::Deserializer& d) { LoadTaskFilter(d, strict); }),
              0x9c0002u);
    const std::vector<uint8_t> full3 = Bytes(CommonTesting::ReadFile(kGolden + "/filter_version3.xml"));
    TaskFilter complete;
    EXPECT_EQ(ReadIn(full3, "filter", 0, [&](Serialization::Deserializer& d) { LoadTaskFilter(d, complete); }), 0u);
    EXPECT_EQ(complete.IDs, (std::list<Common::GUID>{TheGuid()}));
    EXPECT_EQ(complete.Categories, (std::vector<std::string>{"File backup", "Disk backup"}));

    // A task without version information that ends before "Options" keeps its options and
    // attributes; marked version 1 it fails at "Options".
    std::string text = TaskText(FullTask());
    const std::string cut = text.substr(0, text.find("<Options")) + "</task></XML_SERIALIZER>";
    for (uint64_t base : {0, 1}) {
        Task t = FullTask();
        t.Name = u"before";
        const uint32_t code = ReadIn(Bytes(cut), "task", base, [&](Serialization::Deserializer& d) { LoadTask(d, t); });
        EXPECT_EQ(code, base == 0 ? 0u : 0x9c0002u) << base;
        EXPECT_EQ(t.Name, FullTask().Name) << base;
        EXPECT_EQ(t.Options, FullTask().Options) << base;
        EXPECT_EQ(t.Attributes, FullTask().Attributes) << base;
    }

    // An owner with only "Name" reads at version 0.
    Core::User owner;
    owner.UID = u"kept";
    EXPECT_EQ(ReadIn(Packet("<Owner><Name>bob</Name></Owner>"), "Owner", 0,
                     [&](Serialization::Deserializer& d) { LoadOwner(d, owner); }),
              0u);
    EXPECT_EQ(owner.Name, u"bob");
    EXPECT_EQ(owner.UID, u"kept");
}

TEST_F(TaskRecords, RoundTrips)
{
    // A task whose script is a recorded call.
    Task recorded = FullTask();
    recorded.Script.reset(Binding::RequestScript::FromRequest(*EventManagement::MakeDestroyQueueRequest(5)).release());
    const struct {
        const char* what;
        Task task;
    } tasks[] = {{"default", Task()}, {"full", FullTask()}, {"recorded call", recorded}};
    for (const auto& c : tasks) {
        for (uint64_t word : {0, 3}) {
            const std::vector<uint8_t> out = WriteTask(c.task, word);
            Task back;
            EXPECT_EQ(ReadIn(out, "task", word, [&](Serialization::Deserializer& d) { LoadTask(d, back); }), 0u)
                << c.what;
            EXPECT_EQ(TaskText(back), TaskText(c.task)) << c.what << " at " << word;
        }
    }
    Task back;
    ReadIn(WriteTask(FullTask()), "task", 0, [&](Serialization::Deserializer& d) { LoadTask(d, back); });
    EXPECT_EQ(back.StartAs.Password, kStartAsPassword);
    EXPECT_EQ(back.Options, FullTask().Options);
    ASSERT_EQ(back.Schedule.Alarms.size(), 1u);
    auto alarm = boost::dynamic_pointer_cast<ScheduleManagement::TimeSinceTaskFinishedAlarm>(back.Schedule.Alarms.front());
    ASSERT_TRUE(alarm);
    EXPECT_EQ(alarm->TID, OtherGuid());
    auto script = boost::dynamic_pointer_cast<ScheduleManagement::ScheduleScript>(back.Script);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->ExecCmd, u"--task 6B29FC40");

    for (const DeployedTask& d : {DeployedTask(), Deployed()}) {
        DeployedTask read;
        EXPECT_EQ(ReadIn(Bytes(DeployedText(d)), "item", 0,
                         [&](Serialization::Deserializer& r) { LoadDeployedTask(r, read); }),
                  0u);
        EXPECT_EQ(DeployedText(read), DeployedText(d));
    }

    Events::TaskStateChanged changed;
    changed.ID = TheGuid();
    changed.TaskName = u"Ночная копия";
    changed.Policy = Guid(7);
    changed.OldState = TaskState::kIdle;
    changed.State = TaskState::kRunning;
    changed.LastRunResult = LastResult::kSucceededWithWarnings;
    changed.LastRunTime = 10;
    changed.LastFinishTime = 20;
    changed.NextStart.Trigger = NextStartTrigger::kWaitsForEvent;
    for (const Events::TaskStateChanged& c : {Events::TaskStateChanged(), changed}) {
        Events::TaskStateChanged read;
        const std::vector<uint8_t> out = WriteIn("Data", [&](Serialization::Serializer& s) { SaveTaskStateChanged(s, c); });
        EXPECT_EQ(ReadIn(out, "Data", 0, [&](Serialization::Deserializer& d) { LoadTaskStateChanged(d, read); }), 0u);
        EXPECT_EQ(read, c);
    }

    Capabilities caps;
    caps.AlarmTypes = {1, 256, 1024};
    caps.ConditionTypes = {4};
    caps.Quantum = 60;
    for (const Capabilities& c : {Capabilities(), caps}) {
        Capabilities read;
        read.AlarmTypes = {9};
        const std::vector<uint8_t> out = WriteIn("caps", [&](Serialization::Serializer& s) { SaveCapabilities(s, c); });
        EXPECT_EQ(ReadIn(out, "caps", 1, [&](Serialization::Deserializer& d) { LoadCapabilities(d, read); }), 0u);
        EXPECT_EQ(read, c);
    }
}

TEST_F(TaskRecords, ANullTimeIsNullOnTheWire)
{
    NextStartTime next;
    next.Trigger = NextStartTrigger::kNotScheduled;
    const std::vector<uint8_t> out = Write(
        [&](Serialization::Serializer& s) {
            Serialization::SerializerFieldScope field(s, "NextStartTime");
            SaveNextStartTime(s, next);
            field.Close();
        },
        0, Serialization::kXmlNoIndent);
    EXPECT_EQ(Text(out), "<XML_SERIALIZER><NextStartTime><Trigger>1</Trigger><Time><optional_type><is_null>1</is_null>"
                         "</optional_type></Time></NextStartTime></XML_SERIALIZER>\r\n");
    NextStartTime back;
    back.Time.Set(5);
    EXPECT_EQ(ReadIn(out, "NextStartTime", 3, [&](Serialization::Deserializer& d) { LoadNextStartTime(d, back); }), 0u);
    EXPECT_EQ(back, next);
    EXPECT_TRUE(back.Time.IsNull());

    // A new task's statistics.
    const TaskStatistics fresh;
    EXPECT_EQ(fresh.State, TaskState::kIdle);
    EXPECT_EQ(fresh.LastResult, LastResult::kNone);
    EXPECT_EQ(fresh.NextStart.Trigger, NextStartTrigger::kUnknown);
    EXPECT_TRUE(fresh.NextStart.Time.IsNull());
    EXPECT_TRUE(fresh.LastExecutionError.IsSuccess());
}

// The event data that are only written, laid out by hand in the order of their fields.
TEST_F(TaskRecords, WrittenEventData)
{
    Core::Progress progress;
    progress.SetTotal(10);
    progress.SetCurrent(4);
    progress.SetMessage(u"m");
    progress.SetTimestamp(99);
    Events::TaskCompleted completed;
    completed.ID = TheGuid();
    completed.TaskName = u"t";
    completed.Category = "Clean up";
    completed.CreatorID = OtherGuid();
    completed.Owner.Name = u"anna";
    completed.Owner.UID = u"S-1-22-1-1000";
    completed.MachineID = Guid(2);
    Events::TaskCompletedWithError failed;
    static_cast<Events::TaskCompleted&>(failed) = completed;
    failed.ErrorMessage = u"Нет места";
    const std::string id = "<ID>6B29FC40-CA47-1067-B31D-00DD010662DA</ID>";
    const std::string completedFields =
        id + "<TaskName>t</TaskName><Category>Clean up</Category>"
             "<CreatorID>00000001-0002-0003-0405-060708090A0B</CreatorID>"
             "<Owner version=\"1\"><Name>anna</Name><UID>S-1-22-1-1000</UID></Owner>"
             "<MachineID>00000002-0000-0000-0000-000000000000</MachineID>";
    const struct {
        const char* what;
        std::function<void(Serialization::Serializer&)> write;
        std::string expected;
    } cases[] = {
        {"progress", [&](Serialization::Serializer& s) { SaveTaskProgress(s, Events::TaskProgress{TheGuid(), progress}); },
         id + "<Progress><Total>10</Total><Current>4</Current><Message>m</Message><ApplicationData/>"
              "<Timestamp>99</Timestamp></Progress>"},
        {"completed", [&](Serialization::Serializer& s) { SaveTaskCompleted(s, completed); }, completedFields},
        {"completed with error", [&](Serialization::Serializer& s) { SaveTaskCompletedWithError(s, failed); },
         completedFields + "<ErrorMessage>\xD0\x9D\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB5\xD1\x81\xD1\x82\xD0\xB0</ErrorMessage>"},
        {"starting", [&](Serialization::Serializer& s) { SaveTaskStartingData(s, Events::TaskStartingData{TheGuid(), u"t"}); },
         id + "<TaskName>t</TaskName>"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> out = Write(
            [&](Serialization::Serializer& s) {
                Serialization::SerializerFieldScope field(s, "PackedObject");
                c.write(s);
                field.Close();
            },
            0, Serialization::kXmlNoIndent);
        EXPECT_EQ(Text(out), "<XML_SERIALIZER><PackedObject>" + c.expected + "</PackedObject></XML_SERIALIZER>\r\n")
            << c.what;
    }
}

TEST_F(TaskRecords, ACopySharesItsScriptAndAlarms)
{
    const Task source = FullTask();
    Task copy = source;
    EXPECT_EQ(copy.Script.get(), source.Script.get());
    EXPECT_EQ(source.Script.use_count(), 2);
    EXPECT_EQ(copy.Schedule.Alarms.front().get(), source.Schedule.Alarms.front().get());
    EXPECT_EQ(copy.Schedule.Conditions.front().get(), source.Schedule.Conditions.front().get());
    copy.Name = u"changed";
    copy.Attributes.clear();
    EXPECT_EQ(source.Name, u"Ночная копия");
    EXPECT_EQ(source.Attributes.size(), 2u);

    DeployedTask deployed;
    deployed.TaskObject = source;
    deployed.Statistics = FullStatistics();
    DeployedTask assigned;
    assigned = deployed;
    EXPECT_EQ(assigned.TaskObject.Script.get(), source.Script.get());
    EXPECT_EQ(DeployedText(assigned), DeployedText(deployed));
}

TEST_F(TaskRecords, PasswordsNeverStandInTheClear)
{
    DeployedTask deployed;
    deployed.TaskObject = FullTask();
    const EventManagement::TypedEvent<5, 2, Events::TaskModify> modified(Events::TaskModify{deployed});
    const std::vector<std::vector<uint8_t>> written = {
        WriteTask(FullTask()),
        WriteTask(FullTask(), 3),
        WriteIn("result", [&](Serialization::Serializer& s) { SaveDeployedTaskList(s, {deployed}); }),
        modified.RawData,
        WriteIn("Event", [&](Serialization::Serializer& s) { EventManagement::SaveEvent(s, modified); }),
    };
    for (const std::vector<uint8_t>& out : written) {
        EXPECT_FALSE(Contains(out, "p4ss"));
        EXPECT_FALSE(Contains(out, Common::WideToUtf8(kStartAsPassword)));
        EXPECT_FALSE(Contains(out, Common::WideToUtf8(kMailPassword)));
    }
    EXPECT_TRUE(Contains(written[0], "<UserName>backup</UserName>"));
    EXPECT_EQ(XPath(written[0], "string(/XML_SERIALIZER/task/StartAs/Password)").value,
              Common::WideToUtf8(Serialization::EncodePassword(kStartAsPassword)));
}

TEST_F(TaskRecords, ATaskModifyEventCarriesTheDeployedTask)
{
    DeployedTask deployed = Deployed();
    deployed.TaskObject = FullTask();
    const EventManagement::TypedEvent<5, 2, Events::TaskModify> event(Events::TaskModify{deployed});
    EXPECT_EQ(event.Type, 5u);
    EXPECT_EQ(event.SubType, 2u);
    EXPECT_EQ(event.Severity, 2u);
    EXPECT_EQ(XPath(event.RawData, "string(/XML_SERIALIZER/PackedObject/Item/@version)").value, "3");
    // Read back through the deployed task's reader.
    const DeployedTask back = UnpackModifiedTask(event.RawData);
    EXPECT_EQ(DeployedText(back), DeployedText(deployed));
}

TEST_F(TaskRecords, ATaskAsACallArgument)
{
    const std::vector<uint8_t> good = WriteTask(FullTask());
    const std::vector<uint8_t> broken = Packet("<task><ID>x</ID></task>");
    const struct {
        const char* what;
        std::vector<uint8_t> packet;
        Binding::Detail::ArgumentMode mode;
        bool read;
    } cases[] = {
        {"kind 0", good, 0, true},
        {"kind 3", good, 3, true},
        {"kind 4", good, 4, false},
        {"kind 7", good, 7, false},
        // Under the call's version 1 the broken task fails, and is dropped.
        {"a broken task", broken, 0, false},
    };
    for (const auto& c : cases) {
        Task t;
        t.Name = u"kept";
        auto d = Reader(c.packet, 1);
        const bool read = Binding::Detail::ReadArgument(*d, t, "task", c.mode);
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(t.Name, c.read ? FullTask().Name : u"kept") << c.what;
    }
}

TEST_F(TaskRecords, AFilterPassesTasksThatMeetEveryCondition)
{
    DeployedTask task = Deployed();
    task.TaskObject.Category = "File backup";
    task.TaskObject.Description = u"nightly";
    const auto with = [](std::function<void(TaskFilter&)> change) {
        TaskFilter f;
        change(f);
        return f;
    };
    const struct {
        const char* what;
        TaskFilter filter;
        bool passes;
    } cases[] = {
        {"a new filter", TaskFilter(), true},
        {"no state", with([](TaskFilter& f) { f.State = 0; }), false},
        {"no result", with([](TaskFilter& f) { f.LastResult = 0; }), false},
        {"idle only", with([](TaskFilter& f) { f.State = TaskState::kIdle; }), true},
        {"running only", with([](TaskFilter& f) { f.State = TaskState::kRunning; }), false},
        {"failed only", with([](TaskFilter& f) { f.LastResult = LastResult::kFailed; }), true},
        {"its id", with([](TaskFilter& f) { f.IDs = {Guid(1), TheGuid()}; }), true},
        {"other ids", with([](TaskFilter& f) { f.IDs = {Guid(1)}; }), false},
        {"its machine", with([](TaskFilter& f) { f.MachineID = OtherGuid(); }), true},
        {"another machine", with([](TaskFilter& f) { f.MachineID = Guid(1); }), false},
        {"its description", with([](TaskFilter& f) { f.Description = u"nightly"; }), true},
        {"another description", with([](TaskFilter& f) { f.Description = u"Nightly"; }), false},
        {"its category", with([](TaskFilter& f) { f.Categories = {"Disk backup", "File backup"}; }), true},
        {"other categories", with([](TaskFilter& f) { f.Categories = {"Clean up"}; }), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.filter.Passes(task), c.passes) << c.what;
}

}  // namespace
