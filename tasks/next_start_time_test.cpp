// Next start times over real schedules at a fixed clock, their order and equality, the
// schedule script, and the owners the user resolvers choose.
#include "tasks/next_start_time.h"

#include "common/testing/recording_sink.h"
#include "platform/clock.h"
#include "schedule/alarm.h"
#include "schedule/calendar.h"
#include "tasks/task_error.h"
#include "tasks/task_schedule_script.h"
#include "tasks/testing/fakes.h"
#include "tasks/testing/records.h"
#include "tasks/user_resolver.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace TaskManagement;
using namespace ScheduleManagement;
using TasksTesting::Guid;

// A whole hour keeps the expected values easy to work out: an alarm at 03:00 UTC lies 3600 seconds
// ahead.
const int64_t kNow = 1718416800;  // 2024-06-15 02:00:00 UTC

// The hours count in UTC, so the results do not depend on the time zone of the machine. The begin
// date lies before the fixed clock, so the alarm is already in force.
AlarmPtr DailyAt(uint8_t hour, uint8_t minute = 0)
{
    auto alarm = boost::make_shared<TimeAlarm>();
    alarm->UtcBasedSettings = true;
    alarm->StartTime.Hour = hour;
    alarm->StartTime.Minute = minute;
    alarm->Calendar = boost::make_shared<DailyCalendar>();
    alarm->BeginDate = {1, 1, 2024};
    return alarm;
}

// The date structure takes day, month, year, the reverse of the parameters. No UTC setting is
// made, so use dates far enough from the fixed clock that the time zone cannot matter.
AlarmPtr OnceOn(uint16_t year, uint8_t month, uint8_t day)
{
    auto alarm = boost::make_shared<OnceAlarm>();
    alarm->StartDate = {day, month, year};
    alarm->StartTime.Hour = 1;
    return alarm;
}

// Tests that depend on the current time must use this fixture, because ComputeNextStartTime reads
// the clock itself.
class FixedClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock source gives milliseconds, hence the factor 1000 on the seconds of kNow.
        Platform::SetClockSource([] { return kNow * 1000; });
    }
    // Hands back an empty source, so that the fixed time does not outlast the test.
    void TearDown() override { Platform::SetClockSource(Platform::ClockSource()); }
};

TEST_F(FixedClock, NextStartTimesOfSchedules)
{
    struct Case {
        const char* name;
        std::vector<AlarmPtr> alarms;
        uint32_t trigger;
        int64_t time;  // 0: none
    };
    // The clock stands at 02:00. A daily 01:00 has passed by one hour, so the next is 24 - 1 = 23
    // hours away; 03:30 is 90 minutes or 5400 seconds ahead and beats 06:00. A past once alarm
    // alone gives no start, but with a logon alarm beside it the task waits for an event.
    std::vector<Case> cases = {
        {"no alarms", {}, NextStartTrigger::kNotScheduled, 0},
        {"daily", {DailyAt(3)}, NextStartTrigger::kAtTime, kNow + 3600},
        {"daily, the time passed today", {DailyAt(1)}, NextStartTrigger::kAtTime, kNow + 23 * 3600},
        {"past once", {OnceOn(2020, 1, 1)}, NextStartTrigger::kNotScheduled, 0},
        {"past once and logon", {OnceOn(2020, 1, 1), boost::make_shared<LogonAlarm>()},
         NextStartTrigger::kWaitsForEvent, 0},
        {"startup and future time", {boost::make_shared<StartupAlarm>(), DailyAt(4)}, NextStartTrigger::kAtTime,
         kNow + 2 * 3600},
        {"the same second twice", {DailyAt(5), DailyAt(5)}, NextStartTrigger::kAtTime, kNow + 3 * 3600},
        {"the earlier of two", {DailyAt(6), DailyAt(3, 30)}, NextStartTrigger::kAtTime, kNow + 5400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeployedTask task;
        task.TaskObject.Schedule.Alarms.assign(c.alarms.begin(), c.alarms.end());
        NextStartTime next = ComputeNextStartTime(task);
        EXPECT_EQ(next.Trigger, c.trigger);
        EXPECT_EQ(next.Time.IsNull(), c.time == 0);
        // Value is read only when there is one; a missing time has already been reported by the
        // check above.
        if (c.time != 0 && !next.Time.IsNull()) {
            EXPECT_EQ(next.Time.Value(), c.time);
        }
    }
}

// A time of 0 leaves Time null, so At(3) is a start at a time whose time is not set.
NextStartTime At(uint32_t trigger, int64_t time = 0)
{
    NextStartTime n;
    n.Trigger = trigger;
    if (time)
        n.Time.Set(time);
    return n;
}

// The kinds sort from 3 down to 1, and the time decides only between two of kind 3.
TEST(NextStartTimeOrder, AtATimeFirstThenEventsThenNotScheduled)
{
    EXPECT_TRUE(NextStartTime::Less(At(3, 10), At(3, 20)));
    EXPECT_FALSE(NextStartTime::Less(At(3, 20), At(3, 10)));
    EXPECT_TRUE(NextStartTime::Less(At(3, 99), At(2)));
    EXPECT_TRUE(NextStartTime::Less(At(2), At(1)));
    EXPECT_FALSE(NextStartTime::Less(At(1), At(2)));
    // An element must not be less than its equal, as the standard sorting algorithms require of a
    // comparison.
    EXPECT_FALSE(NextStartTime::Less(At(2), At(2)));
    EXPECT_TRUE(NextStartTime::Equal(At(2), At(2)));
    EXPECT_TRUE(NextStartTime::Equal(At(3, 5), At(3, 5)));
    EXPECT_FALSE(NextStartTime::Equal(At(3, 5), At(3, 6)));
    // A set time differs from a null one, while two null times, as in the next check, are equal.
    EXPECT_FALSE(NextStartTime::Equal(At(3, 5), At(3)));
    EXPECT_TRUE(NextStartTime::Equal(At(3), At(3)));
    EXPECT_FALSE(NextStartTime::Equal(At(1), At(2)));
}

TEST(TaskScheduleScript, NamesTheTaskAndTheBehaviourAndLeavesTheTaskAlone)
{
    // The script is made from the behaviour in this resource, so it has to be loaded before the
    // first call.
    ASSERT_TRUE(TasksTesting::LoadBehaviorResource());
    Task task = TasksTesting::FullTask();
    // Kept to show later that the task still holds the same script object and that only the copy
    // received another.
    const Core::ScriptPtr own = task.Script;
    task.ID = Common::GUID();
    auto first = MakeTaskScheduleScript(task);
    EXPECT_EQ(first->ExecCmd, u"/script:00000000-0000-0000-0000-000000000000 /QRV");
    EXPECT_EQ(first->ExecApp, u"*Activator*");
    task.ID = Common::Guid::ParseOrThrow("6b29fc40-ca47-1067-b31d-00dd010662da");
    // The identifier was parsed from lower case and is written in upper case.
    EXPECT_EQ(MakeTaskScheduleScript(task)->ExecCmd, u"/script:6B29FC40-CA47-1067-B31D-00DD010662DA /QRV");
    // Compares pointers: each call makes an object of its own.
    EXPECT_NE(MakeTaskScheduleScript(task), MakeTaskScheduleScript(task));
    Task copy = MakeSchedulerCopy(task);
    EXPECT_EQ(task.Script, own);
    EXPECT_NE(copy.Script, own);
    EXPECT_EQ(copy.StartAs, task.StartAs);

    // This resource holds only another key, so looking up the behaviour fails.
    ASSERT_TRUE(TasksTesting::LoadBehaviorResource("<value key=\"other\">x</value>"));
    try {
        MakeTaskScheduleScript(task);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 1u);
        EXPECT_EQ(e.Text(), u"Components behavior not defined in resource");
    }
    // The resource is shared state and would otherwise reach later tests. ADD_FAILURE does not
    // return, so this runs even when no error came.
    Common::Resource::Reset();
}

// Knows the single policy Guid(5) and leaves the owner untouched for others.
class PolicyOwners : public PolicyOwnerLookup {
public:
    bool GetOwner(const Common::GUID& policy, Core::User& owner) override
    {
        if (policy != Guid(5))
            return false;
        owner = {u"S-1-22-1-1500", u"policy-owner"};
        return true;
    }
};

TEST(UserResolvers, TheContextThenThePolicyThenTheService)
{
    auto lookup = boost::make_shared<PolicyOwners>();
    Core::User service = ServiceUserResolver().Resolve();
    // A prefix test: rfind from position 0 can match only at the start. The rest of the identifier
    // is left open.
    EXPECT_EQ(service.UID.rfind(u"S-1-22-1-", 0), 0u);
    EXPECT_FALSE(service.Name.empty());
    struct Case {
        const char* name;
        bool context;
        bool withLookup;
        uint32_t creator;
        Core::User expected;
        bool logsUnknownPolicy;
    };
    // The rows follow the order of precedence. With a lookup in place, an unknown policy gives an
    // empty user and a warning and does not fall back to the service; the service is used only
    // without a lookup or without a creator.
    std::vector<Case> cases = {
        {"context wins over a policy", true, true, 5, {u"S-1-22-1-1000", u""}, false},
        {"policy", false, true, 5, {u"S-1-22-1-1500", u"policy-owner"}, false},
        {"unknown policy", false, true, 6, {}, true},
        {"no lookup", false, false, 5, service, false},
        {"zero creator", false, true, 0, service, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that only the rows that ask for a context have one, and it ends with
        // its row.
        std::unique_ptr<TasksTesting::ScopedContext> context;
        if (c.context)
            context.reset(new TasksTesting::ScopedContext(u"S-1-22-1-1000", false));
        // Made anew for each row, so the count of warnings starts from zero.
        CommonTesting::ScopedSink sink;
        SetPolicyOwnerLookup(c.withLookup ? lookup : boost::shared_ptr<PolicyOwnerLookup>());
        // Creator 0 becomes the null identifier, which stands for a task without a creating
        // policy.
        Common::GUID creator = c.creator ? Guid(c.creator) : Common::GUID();
        EXPECT_EQ(MakeUserResolver(creator)->Resolve(), c.expected);
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kPolicyNotFound), c.logsUnknownPolicy ? 1u : 0u);
        // The lookup is set globally, so it is cleared before the next row or test can see it.
        SetPolicyOwnerLookup(boost::shared_ptr<PolicyOwnerLookup>());
    }
}

}  // namespace
