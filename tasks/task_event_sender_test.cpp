// The task event sender over a recording event sender: one table over the ten operations
// (Type and SubType, Severity, JobID, the context entries and the packed data record), the
// texts of the entries, the emptied StartAs password, and a failing sender.
#include "tasks/task_event_sender.h"

#include "common/text.h"
#include "core/zul/machine_id.h"
#include "events/event_manager_impl.h"
#include "events/testing/list_components.h"
#include "events/testing/manager_support.h"
#include "events/testing/recording_event_sender.h"
#include "events/typed_event.h"
#include "tasks/task_event_data.h"
#include "tasks/testing/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace TaskManagement;
using namespace TasksTesting;
using EventsTesting::RecordingEventSender;

// State is forced to kRunning, whatever FullStatistics holds, because the tests below count on it:
// against a previous state of kWaiting it gives a real change, and against the task's own
// statistics it gives kRunning on both sides.
DeployedTask FullDeployed()
{
    DeployedTask task;
    task.TaskObject = FullTask();
    task.Statistics = FullStatistics();
    task.Statistics.State = TaskState::kRunning;
    return task;
}

// Packs an expected record with EventManagement::PackObject, so a test can compare the whole data
// block with an event's RawData instead of picking out fields.
template <class Data>
std::vector<uint8_t> Packed(const Data& data)
{
    std::vector<uint8_t> bytes;
    EventManagement::PackObject(data, bytes);
    return bytes;
}

// The values of FullTask and FullStatistics, as the completion events carry them.
Events::TaskCompleted ExpectedCompleted()
{
    // The values are spelled out here rather than read from the task, so a sender that put one
    // field in another's place would not match.
    Events::TaskCompleted c;
    c.ID = TheGuid();
    c.TaskName = u"Ночная копия";
    c.Category = "File backup";
    c.CreatorID = Guid(7);
    c.Owner.Name = u"anna";
    c.Owner.UID = u"S-1-22-1-1000";
    // This machine belongs to the record's data. The event's own MachineID is a separate field,
    // which the sender leaves null.
    c.MachineID = OtherGuid();
    return c;
}

// Puts the sender under test in front of a recorder. m_recording must stay declared before sender:
// members are initialised in declaration order, and the constructor builds sender's unique_ptr
// from that pointer. With the two swapped, sender would take an uninitialised pointer.
class TaskEvents : public ::testing::Test {
protected:
    // Ownership goes to the unique_ptr handed to sender. m_recording is a plain second pointer for
    // looking at the recorder; it must not be deleted here and is valid as long as sender keeps
    // the object.
    TaskEvents() : m_recording(new RecordingEventSender), sender(std::unique_ptr<EventManagement::EventSender>(m_recording))
    {
    }
    // Hands back a copy of the list, so a result taken before an operation does not grow with it.
    std::vector<EventManagement::Event> Sent() { return m_recording->Events(); }
    RecordingEventSender& Recording() { return *m_recording; }

private:
    RecordingEventSender* m_recording;

protected:
    TaskEventSender sender;
    // Const, so a test that needs a different task has to change a copy.
    const DeployedTask task = FullDeployed();
    // Not null, so an event that carries the job can be told from one that leaves JobID at zero.
    const Common::GUID job = Guid(0x10b);
};

TEST_F(TaskEvents, EachOperationRaisesItsOneEvent)
{
    // Differs from the task's statistics in State alone, so the expected change is kWaiting to
    // kRunning and OldState can come from nowhere but this argument.
    TaskStatistics previous = task.Statistics;
    previous.State = TaskState::kWaiting;
    const Common::Error failure(1, 0x900042, "the copy failed");

    // The created, removed and modified events are expected to pack this copy, not the task as the
    // caller passed it.
    const DeployedTask stored = WithoutStartAsPassword(task);
    Events::TaskStateChanged changed;
    changed.ID = task.TaskObject.ID;
    changed.TaskName = task.TaskObject.Name;
    changed.Policy = task.TaskObject.CreatorID;
    changed.OldState = TaskState::kWaiting;
    changed.State = TaskState::kRunning;
    changed.LastRunResult = task.Statistics.LastResult;
    changed.LastRunTime = task.Statistics.LastRunTime;
    changed.LastFinishTime = task.Statistics.LastFinishTime;
    changed.NextStart = task.Statistics.NextStart;
    Events::TaskProgress progress;
    progress.ID = task.TaskObject.ID;
    progress.Progress = task.Statistics.Progress;
    Events::TaskCompletedWithError failed;
    // The cast assigns the part shared with TaskCompleted in one step and leaves ErrorMessage for
    // the next line.
    static_cast<Events::TaskCompleted&>(failed) = ExpectedCompleted();
    failed.ErrorMessage = Common::ErrorLongText(failure);
    Events::TaskStartingData starting;
    starting.ID = task.TaskObject.ID;
    starting.TaskName = task.TaskObject.Name;

    // Severity is 2 except for OnTaskFailed, which has 4. The first five rows take no job and
    // expect a null JobID; OnTaskProgress is the one row that expects no context entries. The
    // SubTypes run from 1 to 11 without 9.
    const struct {
        const char* operation;
        std::function<void()> raise;
        uint32_t subType;
        uint32_t severity;
        bool withJob;
        bool named;
        std::vector<uint8_t> data;
    } cases[] = {
        {"OnTaskCreated", [&] { sender.OnTaskCreated(task); }, 2, 2, false, true, Packed(Events::TaskModify{stored})},
        {"OnTaskRemoved", [&] { sender.OnTaskRemoved(task); }, 3, 2, false, true, Packed(Events::TaskModify{stored})},
        {"OnTaskStateChanged", [&] { sender.OnTaskStateChanged(task, previous); }, 4, 2, false, true, Packed(changed)},
        {"OnTaskModified", [&] { sender.OnTaskModified(task); }, 1, 2, false, true, Packed(Events::TaskModify{stored})},
        {"OnTaskProgress", [&] { sender.OnTaskProgress(task); }, 5, 2, false, false, Packed(progress)},
        {"OnTaskSucceeded", [&] { sender.OnTaskSucceeded(task, job); }, 6, 2, true, true,
         Packed(ExpectedCompleted())},
        {"OnTaskSucceededWithWarnings", [&] { sender.OnTaskSucceededWithWarnings(task, job); }, 7, 2, true, true,
         Packed(ExpectedCompleted())},
        {"OnTaskFailed", [&] { sender.OnTaskFailed(task, failure, job); }, 8, 4, true, true, Packed(failed)},
        {"OnTaskCancelled", [&] { sender.OnTaskCancelled(task, job); }, 10, 2, true, true,
         Packed(ExpectedCompleted())},
        {"OnTaskStarting", [&] { sender.OnTaskStarting(task, job); }, 11, 2, true, true, Packed(starting)},
    };
    // The rows share one recorder, so the events pile up: the first row goes from 0 to 1, the
    // tenth from 9 to 10. Hence the count is compared with the one before the call, and the last
    // event is the one checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const size_t before = Sent().size();
        c.raise();
        const std::vector<EventManagement::Event> sent = Sent();
        // Has to stop the test on failure: with nothing sent, back() below would read an empty
        // list or judge the previous row's event.
        ASSERT_EQ(sent.size(), before + 1);
        const EventManagement::Event& e = sent.back();
        EXPECT_EQ(e.Category, 1u);
        EXPECT_EQ(e.Type, 5u);
        EXPECT_EQ(e.SubType, c.subType);
        EXPECT_EQ(e.Severity, c.severity);
        EXPECT_EQ(Common::GuidToString(e.JobID), Common::GuidToString(c.withJob ? job : Common::GUID()));
        // Left for the event manager to stamp.
        EXPECT_EQ(Common::GuidToString(e.MachineID), Common::GuidToString(Common::GUID()));
        EXPECT_EQ(e.Time, 0);
        EXPECT_TRUE(e.Message.empty());
        if (c.named) {
            // The whole map is compared, so a surplus entry fails as well as a missing one.
            const Serialization::ParametersMap expected = {
                {"TaskCategory", u"File backup"}, {"TaskID", u"6B29FC40-CA47-1067-B31D-00DD010662DA"},
                {"TaskName", u"Ночная копия"}};
            EXPECT_EQ(e.Context, expected);
        } else {
            EXPECT_TRUE(e.Context.empty());
        }
        EXPECT_EQ(Text(e.RawData), Text(c.data));
    }
    // Every event is a new one.
    const std::vector<EventManagement::Event> sent = Sent();
    EXPECT_NE(Common::GuidToString(sent[0].ID), Common::GuidToString(sent[1].ID));
}

TEST_F(TaskEvents, TheStateChangeReadsBackWithTheOldStateFromThePreviousStatistics)
{
    // Called after every state update, also when the number did not change.
    sender.OnTaskStateChanged(task, task.Statistics);
    // 5 and 4 are the Type and SubType the table above expects of OnTaskStateChanged. With nothing
    // recorded, at() throws instead of reading past the end.
    const EventManagement::TypedEvent<5, 4, Events::TaskStateChanged> back(Sent().at(0));
    EXPECT_EQ(back.Data.OldState, TaskState::kRunning);
    EXPECT_EQ(back.Data.State, TaskState::kRunning);
    EXPECT_EQ(back.Data.TaskName, task.TaskObject.Name);
    EXPECT_EQ(back.Data.LastRunTime, task.Statistics.LastRunTime);
    EXPECT_EQ(back.Data.NextStart, task.Statistics.NextStart);
}

TEST_F(TaskEvents, TheEntriesNameTheTaskByteForByte)
{
    // The category is widened byte by byte, without UTF-8 decoding: 0xE9 becomes U+00E9 and 0xFF
    // becomes U+00FF. The explicit length 10 (5 + 1 + 4) keeps the zero byte inside the
    // std::string; without it the string would already end after "front", and the cut would not be
    // tested.
    const struct {
        const char* what;
        Common::GUID id;
        std::string category;
        std::u16string taskId, taskCategory;
    } cases[] = {
        {"zero id", Common::GUID(), "Disk backup", u"00000000-0000-0000-0000-000000000000", u"Disk backup"},
        {"bytes above 127", TheGuid(), "Copie\xE9\xFF", u"6B29FC40-CA47-1067-B31D-00DD010662DA", u"Copie\u00E9\u00FF"},
        {"a zero byte", TheGuid(), std::string("front\0back", 10), u"6B29FC40-CA47-1067-B31D-00DD010662DA", u"front"},
        {"empty", TheGuid(), "", u"6B29FC40-CA47-1067-B31D-00DD010662DA", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeployedTask named = task;
        named.TaskObject.ID = c.id;
        named.TaskObject.Category = c.category;
        // The starting event's data holds no category: a zero byte could not be packed
        // as XML text, only cut from the entry.
        sender.OnTaskStarting(named, job);
        const EventManagement::Event e = Sent().back();
        EXPECT_EQ(e.Context.at("TaskID"), c.taskId);
        // 32 hexadecimal digits and 4 hyphens, without braces.
        EXPECT_EQ(e.Context.at("TaskID").size(), 36u);
        EXPECT_EQ(e.Context.at("TaskCategory"), c.taskCategory);
    }
}

TEST_F(TaskEvents, TheTaskChangeEventsCarryNoStartAsPassword)
{
    sender.OnTaskCreated(task);
    sender.OnTaskModified(task);
    sender.OnTaskRemoved(task);
    for (const EventManagement::Event& e : Sent()) {
        const std::string raw = Text(e.RawData);
        // The password is looked for in its encoded form and, on the next line, by a piece of its
        // plain form, since it could get into the data either way.
        EXPECT_EQ(raw.find(Common::WideToUtf8(Serialization::EncodePassword(kStartAsPassword))), std::string::npos);
        EXPECT_EQ(raw.find("p4ss"), std::string::npos);
        const DeployedTask back = UnpackModifiedTask(e.RawData);
        EXPECT_TRUE(back.TaskObject.StartAs.Password.empty());
        EXPECT_EQ(back.TaskObject.StartAs.UserName, u"backup");
        // Apart from the password the record must come back whole, so a sender that dropped the
        // entire StartAs account would fail here.
        EXPECT_EQ(DeployedText(back), DeployedText(WithoutStartAsPassword(task)));
    }
    // The caller's task keeps its password.
    EXPECT_EQ(task.TaskObject.StartAs.Password, kStartAsPassword);
}

TEST_F(TaskEvents, AFailingSenderPassesItsErrorOn)
{
    Recording().FailWith(Common::Error(1, 0x840008, "no event manager"));
    // Covers an operation that packs the whole task, one without context entries and one that is
    // itself given an error. That error has code 5, so finding 0x840008 below shows that the
    // sender's failure came out and not the task's.
    const std::vector<std::function<void()>> operations = {
        [&] { sender.OnTaskCreated(task); },
        [&] { sender.OnTaskProgress(task); },
        [&] { sender.OnTaskFailed(task, Common::Error(1, 5, "x"), job); },
    };
    for (const auto& op : operations) {
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x840008u);
        }
    }
    EXPECT_TRUE(Sent().empty());
}

// Through the component manager: the sender finds the event manager, whose queues of
// Type 5 get the stamped events; without an event manager every operation fails.
TEST(TaskEventsThroughTheManager, TheEventsReachAQueueOfTypeFiveStamped)
{
    EventsTesting::ListedEventManager events;
    EventManagement::EventManagerImpl* manager = events.manager;
    uint32_t queue = 0;
    // The queue is made before the operations run, so that both events can land in it.
    ASSERT_TRUE(manager->CreateQueue(5, queue).IsSuccess());

    TaskEventSender sender(events.components);
    const DeployedTask task = FullDeployed();
    sender.OnTaskCreated(task);
    sender.OnTaskProgress(task);
    EventManagement::EventList queued;
    ASSERT_TRUE(manager->AbsorbQueue(queue, queued).IsSuccess());
    // The events are in the local list by now, so the manager can be ended before they are
    // checked.
    events.End();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued.front().SubType, 2u);
    // The machine and the time are null and 0 when they leave the task event sender, as the table
    // test checks; here the event manager has filled them in.
    EXPECT_EQ(queued.front().MachineID, ZUL::GetCurrentMachineId());
    EXPECT_NE(queued.front().Time, 0);
    EXPECT_EQ(queued.front().Context.at("TaskName"), task.TaskObject.Name);
    EXPECT_EQ(queued.back().SubType, 5u);
    EXPECT_TRUE(queued.back().Context.empty());

    Core::ComponentList none;
    EventsTesting::ListComponents nothing(none);
    // Built outside the try block: construction over an empty component list is expected to
    // succeed, and the lack of an event manager to show when an operation is called.
    TaskEventSender alone(nothing);
    try {
        alone.OnTaskCreated(task);
        ADD_FAILURE() << "no event manager, no failure";
    } catch (const Common::Error& e) {
        EXPECT_EQ(Common::WideToUtf8(e.Text()), "Cannot get event manager.");
    }
}

}  // namespace
