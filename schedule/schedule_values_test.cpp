// The value records of schedules: their fields and where their version marks stand.
#include "binding/testing/xml_query.h"
#include "schedule/schedule_values.h"
#include "schedule/testing/packets.h"

#include <gtest/gtest.h>

namespace {

using namespace ScheduleManagement;
using namespace ScheduleTesting;
using BindingTesting::XPath;

TEST(ScheduleValues, TimeOfDayIsSecondMinuteHour)
{
    std::vector<uint8_t> packet = Write([](Serialization::Serializer& s) {
        SaveNestedRecord(s, "StartTime", TimeOfDay{0, 30, 13}, SaveTimeOfDay);
    });
    EXPECT_EQ(Text(packet), Crlf(R"(<XML_SERIALIZER>
  <StartTime version="1">
    <Second>0</Second>
    <Minute>30</Minute>
    <Hour>13</Hour>
  </StartTime>
</XML_SERIALIZER>
)"));
}

TEST(ScheduleValues, AVersionIsMarkedOnlyWhereItChanges)
{
    RepeatAtDay repeat{3600, {0, 0, 18}};
    struct Case {
        uint64_t flags;
        const char* versionOfOuter;  // "" when none
    } cases[] = {{0, "1"}, {1, ""}, {3, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        uint64_t flagsAfter = 99;
        std::vector<uint8_t> packet = Write(
            [&](Serialization::Serializer& s) {
                SaveNestedRecord(s, "RepeatAtDay", repeat, SaveRepeatAtDay);
                flagsAfter = s.GetFlags();
            },
            c.flags);
        EXPECT_EQ(XPath(packet, "string(/XML_SERIALIZER/RepeatAtDay/@version)").value, c.versionOfOuter);
        // The end time lies in a record of the same version.
        EXPECT_EQ(XPath(packet, "count(//EndTime/@version)").value, "0");
        EXPECT_EQ(XPath(packet, "string(//EndTime/Hour)").value, "18");
        EXPECT_EQ(flagsAfter, c.flags);
    }
}

TEST(ScheduleValues, EveryRecordReadsBack)
{
    const Date date{0, 12, 65535};
    const RepeatAtDay repeat{4294967295u, {59, 59, 23}};
    const Distribution distribution{true, 600, 2};
    std::vector<uint8_t> packet = Write([&](Serialization::Serializer& s) {
        SaveNestedRecord(s, "Date", date, SaveDate);
        SaveNestedRecord(s, "RepeatAtDay", repeat, SaveRepeatAtDay);
        SaveNestedRecord(s, "Distribution", distribution, SaveRepeat);
    });
    EXPECT_EQ(XPath(packet, R"(concat(//Enabled, "/", //Interval, "/", //Method))").value, "1/600/2");
    Date d2;
    RepeatAtDay r2;
    Distribution x2;
    auto d = Reader(packet, 1);
    LoadNestedRecord(*d, "Date", d2, LoadDate);
    LoadNestedRecord(*d, "RepeatAtDay", r2, LoadRepeatAtDay);
    LoadNestedRecord(*d, "Distribution", x2, LoadRepeat);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(r2, repeat);
    EXPECT_EQ(x2, distribution);
}

}  // namespace
