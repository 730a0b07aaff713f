// The schedule enumerations by name: members, numbers without a name, texts that are no
// name, and the level-3 entries that each of those leaves in the trace log.
#include "common/testing/recording_sink.h"
#include "schedule/schedule_enums.h"
#include "schedule/testing/packets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ScheduleManagement;
using namespace ScheduleTesting;

enum Which { kCriteria, kSession, kEventType };

const char* FieldOf(Which which)
{
    switch (which) {
    case kCriteria: return "TaskResultCriteria";
    case kSession: return "SessionType";
    default: return "EventLogMessageType";
    }
}

std::vector<uint8_t> SaveValue(Which which, uint32_t value)
{
    return Write([&](Serialization::Serializer& s) {
        switch (which) {
        case kCriteria: SaveTaskResultCriteria(s, static_cast<TaskResultCriteria>(value)); break;
        case kSession: SaveSessionType(s, static_cast<SessionType>(value)); break;
        case kEventType: SaveEventLogMessageType(s, static_cast<EventLogMessageType>(value)); break;
        }
    });
}

// The text is the content of the enumeration's field; the value starts at 77.
uint32_t LoadText(Which which, const std::string& text)
{
    auto d = Body(std::string("<") + FieldOf(which) + ">" + text + "</" + FieldOf(which) + ">");
    switch (which) {
    case kCriteria: {
        auto v = static_cast<TaskResultCriteria>(77);
        LoadTaskResultCriteria(*d, v);
        return v;
    }
    case kSession: {
        auto v = static_cast<SessionType>(77);
        LoadSessionType(*d, v);
        return v;
    }
    default: {
        auto v = static_cast<EventLogMessageType>(77);
        LoadEventLogMessageType(*d, v);
        return v;
    }
    }
}

std::string Saved(const std::vector<uint8_t>& packet, Which which)
{
    const std::string text = Text(packet);
    const std::string open = std::string("<") + FieldOf(which) + ">";
    size_t at = text.find(open);
    if (at == std::string::npos)
        return "(none)";
    at += open.size();
    return text.substr(at, text.find('<', at) - at);
}

TEST(ScheduleEnums, ValuesAndTextsBothWays)
{
    struct Case {
        Which which;
        uint32_t value;
        const char* text;
        size_t entries;  // level-3 entries of code 0x9c0008 on each side
    } cases[] = {
        {kCriteria, 1, "TASK_RESULT_SUCCESS", 0},
        {kCriteria, 2, "TASK_RESULT_FAILURE", 0},
        {kCriteria, 4, "TASK_RESULT_NOT_SIGNIFICANT", 0},
        {kCriteria, 3, "3", 1},
        {kCriteria, 0, "0", 1},
        {kCriteria, 4294967295u, "-1", 1},
        {kSession, 1, "ST_ONE_USER", 0},
        {kSession, 2, "ST_ANY_USER", 0},
        {kSession, 4, "ST_GROUP", 0},
        {kSession, 0, "0", 1},
        {kEventType, 0, "EL_SUCCESS", 0},
        {kEventType, 1, "EL_ERROR", 0},
        {kEventType, 2, "EL_WARNING", 0},
        {kEventType, 4, "EL_INFORMATION", 0},
        {kEventType, 8, "EL_AUDIT_SUCCESS", 0},
        {kEventType, 16, "EL_AUDIT_FAILURE", 0},
        {kEventType, 3, "3", 1},
        {kEventType, 2147483648u, "-2147483648", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FieldOf(c.which)) + " " + std::to_string(c.value));
        CommonTesting::ScopedSink saving(Common::Trace::kDebug);
        std::vector<uint8_t> packet = SaveValue(c.which, c.value);
        EXPECT_EQ(Saved(packet, c.which), c.text);
        EXPECT_EQ(saving->Count(Common::Trace::kWarning, 0x9c0008), c.entries);
        EXPECT_EQ(saving->Errors().size(), c.entries);
        if (c.entries) {
            EXPECT_TRUE(saving->LoggedText("Invalid enum value: " + std::string(c.text)));
        }

        CommonTesting::ScopedSink loading(Common::Trace::kDebug);
        EXPECT_EQ(LoadText(c.which, c.text), c.value);
        EXPECT_EQ(loading->Count(Common::Trace::kWarning, 0x9c0008), c.entries);
        EXPECT_EQ(loading->Errors().size(), c.entries);
        if (c.entries) {
            EXPECT_TRUE(loading->LoggedText("SERIALIZER_ERROR_INVALID_ENUM_VALUE"));
        }
    }
}

TEST(ScheduleEnums, TextsThatAreNoNameReadAsTheNumberTheyBeginWith)
{
    struct Case {
        Which which;
        const char* text;
        uint32_t value;
    } cases[] = {
        {kSession, "st_any_user", 0},
        {kSession, "ST_ANY_USER ", 0},
        {kEventType, " 16abc", 16},
        {kEventType, "", 0},
        {kCriteria, "-2", 4294967294u},
        {kCriteria, "4294967296", 0},
        {kCriteria, "2147483648", 0},
        {kCriteria, "TASK_RESULT_SUCCESS2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        EXPECT_EQ(LoadText(c.which, c.text), c.value);
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0x9c0008), 1u);
    }
}

TEST(ScheduleEnums, AMissingFieldFailsAndKeepsTheValue)
{
    auto d = Body("<Other>ST_GROUP</Other>");
    SessionType v = ST_ONE_USER;
    EXPECT_THROW(LoadSessionType(*d, v), Common::Error);
    EXPECT_EQ(v, ST_ONE_USER);
}

}  // namespace
