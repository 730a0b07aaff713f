/*
 * Stores three enumerations by name. Each has one table of values and names, which its save and
 * load functions both hand to the generic enum helpers, so that whatever name is written can be
 * found again on reading.
 */
#include "schedule/schedule_enums.h"

#include "serialization/generic_forms.h"

namespace ScheduleManagement {

namespace {

// The texts are the stored form: changing one makes records that hold the old text unreadable by
// name. Values are matched whole, not bit by bit, so 3 (success and failure together) has no row
// and is written as "3".
const Serialization::EnumName kTaskResultCriteriaNames[] = {
    {TASK_RESULT_SUCCESS, "TASK_RESULT_SUCCESS"},
    {TASK_RESULT_FAILURE, "TASK_RESULT_FAILURE"},
    {TASK_RESULT_NOT_SIGNIFICANT, "TASK_RESULT_NOT_SIGNIFICANT"},
};

const Serialization::EnumName kSessionTypeNames[] = {
    {ST_ONE_USER, "ST_ONE_USER"},
    {ST_ANY_USER, "ST_ANY_USER"},
    {ST_GROUP, "ST_GROUP"},
};

// EL_SUCCESS is 0, so a text that is neither a name here nor starts with a number is read as
// EL_SUCCESS.
const Serialization::EnumName kEventLogMessageTypeNames[] = {
    {EL_SUCCESS, "EL_SUCCESS"},
    {EL_ERROR, "EL_ERROR"},
    {EL_WARNING, "EL_WARNING"},
    {EL_INFORMATION, "EL_INFORMATION"},
    {EL_AUDIT_SUCCESS, "EL_AUDIT_SUCCESS"},
    {EL_AUDIT_FAILURE, "EL_AUDIT_FAILURE"},
};

}  // namespace

Serialization::Serializer& SaveTaskResultCriteria(Serialization::Serializer& s, TaskResultCriteria value)
{
    Serialization::SaveEnum(s, "TaskResultCriteria", value, kTaskResultCriteriaNames);
    return s;
}

Serialization::Deserializer& LoadTaskResultCriteria(Serialization::Deserializer& d, TaskResultCriteria& value)
{
    Serialization::LoadEnum(d, "TaskResultCriteria", value, kTaskResultCriteriaNames);
    return d;
}

Serialization::Serializer& SaveSessionType(Serialization::Serializer& s, SessionType value)
{
    Serialization::SaveEnum(s, "SessionType", value, kSessionTypeNames);
    return s;
}

Serialization::Deserializer& LoadSessionType(Serialization::Deserializer& d, SessionType& value)
{
    Serialization::LoadEnum(d, "SessionType", value, kSessionTypeNames);
    return d;
}

Serialization::Serializer& SaveEventLogMessageType(Serialization::Serializer& s, EventLogMessageType value)
{
    Serialization::SaveEnum(s, "EventLogMessageType", value, kEventLogMessageTypeNames);
    return s;
}

Serialization::Deserializer& LoadEventLogMessageType(Serialization::Deserializer& d, EventLogMessageType& value)
{
    Serialization::LoadEnum(d, "EventLogMessageType", value, kEventLogMessageTypeNames);
    return d;
}

}  // namespace ScheduleManagement
