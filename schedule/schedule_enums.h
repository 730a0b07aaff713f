#pragma once
// The enumerations of the schedule triggers, stored by name. Each is held as a 32-bit
// number; its holder opens a field of its own ("Criteria", "SessType", "EventType") and
// the enumeration writes one narrow-string field inside it, named after the enumeration
// ("TaskResultCriteria", "SessionType", "EventLogMessageType"), holding the member's name.
//
// Neither side fails on a value without a name: a number that is no member is written as
// its signed decimal text, and a text that is no name (compared exactly) is read as the
// signed decimal number it begins with, 0 without one; each such case is logged at level 3
// with code 0x9c0008. A missing field fails with the deserializer's error.
#include "serialization/serializer.h"

#include <cstdint>

namespace ScheduleManagement {

// Which result of a watched task counts.
enum TaskResultCriteria : uint32_t {
    TASK_RESULT_SUCCESS = 1,
    TASK_RESULT_FAILURE = 2,
    TASK_RESULT_NOT_SIGNIFICANT = 4,
};

// Whose logon or logoff counts.
enum SessionType : uint32_t {
    ST_ONE_USER = 1,
    ST_ANY_USER = 2,
    ST_GROUP = 4,
};

// The type of an event-log entry.
enum EventLogMessageType : uint32_t {
    EL_SUCCESS = 0,
    EL_ERROR = 1,
    EL_WARNING = 2,
    EL_INFORMATION = 4,
    EL_AUDIT_SUCCESS = 8,
    EL_AUDIT_FAILURE = 16,
};

Serialization::Serializer& SaveTaskResultCriteria(Serialization::Serializer& s, TaskResultCriteria value);
Serialization::Deserializer& LoadTaskResultCriteria(Serialization::Deserializer& d, TaskResultCriteria& value);
Serialization::Serializer& SaveSessionType(Serialization::Serializer& s, SessionType value);
Serialization::Deserializer& LoadSessionType(Serialization::Deserializer& d, SessionType& value);
Serialization::Serializer& SaveEventLogMessageType(Serialization::Serializer& s, EventLogMessageType value);
Serialization::Deserializer& LoadEventLogMessageType(Serialization::Deserializer& d, EventLogMessageType& value);

}  // namespace ScheduleManagement
