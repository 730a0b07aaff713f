// The schedule record: its packet laid out by hand at both record versions, its lists
// replaced on reading, its scalars' tolerance, and copies that share their objects.
#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "schedule/schedule.h"
#include "schedule/testing/packets.h"

#include <gtest/gtest.h>

namespace {

using namespace ScheduleManagement;
using namespace ScheduleTesting;
using BindingTesting::WellFormed;
using BindingTesting::XPath;
using CommonTesting::CodeOf;

// The schedule of a task that runs every second day at 13:30 UTC, hourly until 18:00.
Schedule EverySecondDay()
{
    auto calendar = boost::make_shared<DailyCalendar>();
    calendar->DayInterval = 2;
    auto alarm = boost::make_shared<TimeAlarm>();
    alarm->UtcBasedSettings = true;
    alarm->BeginDate = {1, 2, 2024};
    alarm->EndDate = {31, 12, 2025};
    alarm->Calendar = calendar;
    alarm->StartTime = {0, 30, 13};
    alarm->RepeatAtDay = {3600, {0, 0, 18}};
    alarm->StartTimeDelay = 60;
    alarm->Distribution = {true, 600, 0};
    Schedule schedule;
    schedule.Alarms.push_back(alarm);
    return schedule;
}

// Written at flags 0, so each value record marks its version.
const char kEverySecondDay[] = R"(<XML_SERIALIZER>
  <Schedule>
    <Alarms>
      <list>
        <item>
          <Alarm>
            <polyType>1</polyType>
            <OnceADayFlag>0</OnceADayFlag>
            <impl>
              <MachineWake>0</MachineWake>
              <RunLater>1</RunLater>
              <UtcBasedSettings>1</UtcBasedSettings>
              <BeginDate version="1">
                <Day>1</Day>
                <Month>2</Month>
                <Year>2024</Year>
              </BeginDate>
              <EndDate version="1">
                <Day>31</Day>
                <Month>12</Month>
                <Year>2025</Year>
              </EndDate>
              <Calendar>
                <Calendar>
                  <polyType>1</polyType>
                  <impl>
                    <DayInterval>2</DayInterval>
                  </impl>
                </Calendar>
              </Calendar>
              <StartTime version="1">
                <Second>0</Second>
                <Minute>30</Minute>
                <Hour>13</Hour>
              </StartTime>
              <RepeatAtDay version="1">
                <TimeInterval>3600</TimeInterval>
                <EndTime>
                  <Second>0</Second>
                  <Minute>0</Minute>
                  <Hour>18</Hour>
                </EndTime>
              </RepeatAtDay>
              <StartTimeDelay>60</StartTimeDelay>
              <SkipOccurrences>0</SkipOccurrences>
              <Distribution version="1">
                <Enabled>1</Enabled>
                <Interval>600</Interval>
                <Method>0</Method>
              </Distribution>
            </impl>
          </Alarm>
        </item>
      </list>
    </Alarms>
    <Conditions>
      <list/>
    </Conditions>
    <MaxDelayPeriod>-1</MaxDelayPeriod>
    <RetryPeriod>0</RetryPeriod>
    <MaxRetries>0</MaxRetries>
    <WaitActionType>2</WaitActionType>
    <Unique>0</Unique>
  </Schedule>
</XML_SERIALIZER>
)";

const char kDefault[] = R"(<XML_SERIALIZER>
  <Schedule version="1">
    <Alarms>
      <list/>
    </Alarms>
    <Conditions>
      <list/>
    </Conditions>
    <MaxDelayPeriod>-1</MaxDelayPeriod>
    <RetryPeriod>0</RetryPeriod>
    <MaxRetries>0</MaxRetries>
    <WaitActionType>2</WaitActionType>
    <Unique>0</Unique>
  </Schedule>
</XML_SERIALIZER>
)";

std::string Without(std::string text, const std::string& part)
{
    for (size_t at; (at = text.find(part)) != std::string::npos;)
        text.erase(at, part.size());
    return text;
}

// As a task writes it: "Schedule" under record version 1.
std::vector<uint8_t> WriteAsTask(const Schedule& schedule, uint64_t flags = 0)
{
    return Write(
        [&](Serialization::Serializer& s) {
            Serialization::SerializerRecordScope field(s, "Schedule", kScheduleRecordVersion);
            SaveSchedule(s, schedule);
            field.Close();
        },
        flags);
}

Schedule ReadSchedule(const std::vector<uint8_t>& packet, Schedule schedule = Schedule())
{
    auto d = Reader(packet);
    ReadIn(*d, "Schedule", [&](Serialization::Deserializer& in) { LoadSchedule(in, schedule); });
    return schedule;
}

TEST(Schedule, IsLaidOutAsDocumentedAtEitherRecordVersion)
{
    const Schedule schedule = EverySecondDay();
    std::vector<uint8_t> atZero = WriteIn("Schedule", [&](Serialization::Serializer& s) { SaveSchedule(s, schedule); });
    EXPECT_EQ(Text(atZero), Crlf(kEverySecondDay));
    EXPECT_TRUE(WellFormed(atZero));
    EXPECT_EQ(XPath(atZero, "count(//*[@version])").value, "5");
    EXPECT_EQ(XPath(atZero, "string(//Alarm/impl/Calendar/Calendar/impl/DayInterval)").value, "2");
    EXPECT_EQ(XPath(atZero, "count(//RepeatAtDay/EndTime/@version)").value, "0");

    // Inside a field whose writer set the flags to 1, nothing below it carries a version.
    std::vector<uint8_t> atOne = WriteAsTask(schedule);
    std::string expected = Without(kEverySecondDay, " version=\"1\"");
    expected.replace(expected.find("<Schedule>"), 10, "<Schedule version=\"1\">");
    EXPECT_EQ(Text(atOne), Crlf(expected));
    EXPECT_EQ(XPath(atOne, "count(/XML_SERIALIZER/Schedule//*/@version)").value, "0");
    EXPECT_EQ(Text(WriteAsTask(schedule, 1)), Crlf(Without(kEverySecondDay, " version=\"1\"")));
}

TEST(Schedule, ADefaultScheduleHasItsDefaults)
{
    std::vector<uint8_t> packet = WriteAsTask(Schedule());
    EXPECT_EQ(Text(packet), Crlf(kDefault));
    EXPECT_TRUE(WellFormed(packet));
}

TEST(Schedule, ReadsBackWhatItWrote)
{
    Schedule schedule = EverySecondDay();
    auto finished = boost::make_shared<TimeSinceTaskFinishedAlarm>();
    finished->TID = TheGuid();
    finished->Criteria = TASK_RESULT_FAILURE;
    schedule.Alarms.push_back(finished);
    schedule.Alarms.push_back(AlarmPtr());
    schedule.Conditions.push_back(boost::make_shared<AllUsersIdleCondition>());
    schedule.MaxDelayPeriod = -9223372036854775807ll - 1;
    schedule.RetryPeriod = 9223372036854775807ll;
    schedule.MaxRetries = 4294967295u;
    schedule.WaitActionType = 0;
    schedule.Unique = true;

    std::vector<uint8_t> packet = WriteAsTask(schedule);
    Schedule read = ReadSchedule(packet);
    ASSERT_EQ(read.Alarms.size(), 3u);
    auto alarm = read.Alarms.begin();
    const auto& time = dynamic_cast<const TimeAlarm&>(**alarm);
    EXPECT_EQ(time.StartTime, (TimeOfDay{0, 30, 13}));
    ASSERT_TRUE(time.Calendar);
    EXPECT_EQ(dynamic_cast<const DailyCalendar&>(*time.Calendar).DayInterval, 2u);
    const auto& task = dynamic_cast<const TimeSinceTaskFinishedAlarm&>(**++alarm);
    EXPECT_EQ(task.TID, TheGuid());
    EXPECT_EQ(task.Criteria, TASK_RESULT_FAILURE);
    EXPECT_FALSE(*++alarm);
    ASSERT_EQ(read.Conditions.size(), 1u);
    EXPECT_EQ(read.Conditions.front()->GetType(), AllUsersIdleCondition::kType);
    EXPECT_EQ(read.MaxDelayPeriod, schedule.MaxDelayPeriod);
    EXPECT_EQ(read.RetryPeriod, schedule.RetryPeriod);
    EXPECT_EQ(read.MaxRetries, schedule.MaxRetries);
    EXPECT_EQ(read.WaitActionType, 0u);
    EXPECT_TRUE(read.Unique);
    // An empty holder in the list is an item with an empty alarm field.
    EXPECT_EQ(XPath(packet, "count(//Alarms/list/item[3]/Alarm/node())").value, "0");
    EXPECT_EQ(Text(WriteAsTask(read)), Text(packet));
}

TEST(Schedule, AListThatIsPresentReplacesTheOldOne)
{
    Schedule target = EverySecondDay();
    target.Alarms.push_back(boost::make_shared<StartupAlarm>());
    target.Conditions.push_back(boost::make_shared<OnceInLifeCondition>());

    Schedule one;
    one.Alarms.push_back(boost::make_shared<RebootAlarm>());
    Schedule read = ReadSchedule(WriteAsTask(one), target);
    ASSERT_EQ(read.Alarms.size(), 1u);
    EXPECT_EQ(read.Alarms.front()->GetType(), RebootAlarm::kType);
    EXPECT_TRUE(read.Conditions.empty());

    // Without the lists (data of an older writer, no version mark), they stay as they were.
    auto d = Body("<Schedule><MaxDelayPeriod>5</MaxDelayPeriod></Schedule>");
    Schedule kept = target;
    ReadIn(*d, "Schedule", [&](Serialization::Deserializer& in) { LoadSchedule(in, kept); });
    EXPECT_EQ(kept.Alarms, target.Alarms);
    EXPECT_EQ(kept.Conditions, target.Conditions);
}

TEST(Schedule, FieldsMissingFromOldDataKeepTheirValues)
{
    const std::string withoutUnique =
        "<Schedule><Alarms><list/></Alarms><Conditions><list/></Conditions><MaxDelayPeriod>7</MaxDelayPeriod>"
        "<RetryPeriod>8</RetryPeriod><MaxRetries>9</MaxRetries><WaitActionType>1</WaitActionType></Schedule>";
    struct Case {
        std::string body;
        uint64_t version;
        uint32_t code;
    } cases[] = {
        {withoutUnique, 0, 0},
        {withoutUnique, 1, 0x9c0002},
        {"<Schedule version=\"1\">" + withoutUnique.substr(10), 0, 0x9c0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Schedule schedule;
        auto d = Body(c.body, c.version);
        EXPECT_EQ(CodeOf([&] { ReadIn(*d, "Schedule", [&](Serialization::Deserializer& in) { LoadSchedule(in, schedule); }); }),
                  c.code);
        EXPECT_EQ(schedule.MaxDelayPeriod, 7);
        EXPECT_EQ(schedule.WaitActionType, 1u);
        EXPECT_FALSE(schedule.Unique);
    }
}

TEST(Schedule, CopiesShareTheirObjects)
{
    Schedule source = EverySecondDay();
    source.Conditions.push_back(boost::make_shared<TimeIntervalCondition>());
    source.MaxRetries = 3;

    Schedule copy(source);
    Schedule assigned;
    assigned.Alarms.push_back(boost::make_shared<StartupAlarm>());
    assigned = source;
    for (const Schedule* target : {&copy, &assigned}) {
        ASSERT_EQ(target->Alarms.size(), 1u);
        EXPECT_EQ(target->Alarms.front(), source.Alarms.front());
        EXPECT_EQ(target->Conditions.front(), source.Conditions.front());
        EXPECT_EQ(target->MaxRetries, 3u);
    }
    // A change made through the source is seen through the copies; a list change is not.
    dynamic_cast<TimeAlarm&>(*source.Alarms.front()).StartTimeDelay = 999;
    EXPECT_EQ(dynamic_cast<const TimeAlarm&>(*copy.Alarms.front()).StartTimeDelay, 999u);
    source.Alarms.clear();
    EXPECT_EQ(copy.Alarms.size(), 1u);
    EXPECT_EQ(assigned.Alarms.size(), 1u);

    Schedule& self = copy;
    const AlarmPtr before = copy.Alarms.front();
    copy = self;
    ASSERT_EQ(copy.Alarms.size(), 1u);
    EXPECT_EQ(copy.Alarms.front(), before);
    EXPECT_EQ(copy.Conditions.size(), 1u);
    EXPECT_EQ(copy.MaxRetries, 3u);
}

}  // namespace
