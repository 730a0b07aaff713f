#include "tasks/task_event_data.h"

#include "core/records/owner.h"
#include "tasks/record_fields.h"

namespace TaskManagement {

using Detail::ReadValue;

namespace Events {
bool operator==(const TaskStateChanged& a, const TaskStateChanged& b)
{
    return a.ID == b.ID && a.TaskName == b.TaskName && a.Policy == b.Policy && a.OldState == b.OldState &&
           a.State == b.State && a.LastRunResult == b.LastRunResult && a.LastRunTime == b.LastRunTime &&
           a.LastFinishTime == b.LastFinishTime && a.NextStart == b.NextStart;
}
}  // namespace Events

Serialization::Serializer& SaveTaskStateChanged(Serialization::Serializer& s, const Events::TaskStateChanged& data)
{
    s.Write("ID", data.ID);
    s.Write("TaskName", data.TaskName);
    s.Write("Policy", data.Policy);
    Detail::WriteNumberField(s, "OldState", data.OldState);
    Detail::WriteNumberField(s, "State", data.State);
    Detail::WriteNumberField(s, "LastRunResult", data.LastRunResult);
    s.Write("LastRunTime", data.LastRunTime);
    s.Write("LastFinishTime", data.LastFinishTime);
    Detail::WriteRecord(s, "NextStartTime", kTaskRecordVersion, SaveNextStartTime, data.NextStart);
    return s;
}

Serialization::Deserializer& LoadTaskStateChanged(Serialization::Deserializer& d, Events::TaskStateChanged& data)
{
    ReadValue(d, 1, "ID", data.ID);
    ReadValue(d, 1, "TaskName", data.TaskName);
    ReadValue(d, 1, "Policy", data.Policy);
    Detail::ReadNumberField(d, 1, "OldState", data.OldState);
    Detail::ReadNumberField(d, 1, "State", data.State);
    Detail::ReadNumberField(d, 1, "LastRunResult", data.LastRunResult);
    ReadValue(d, 1, "LastRunTime", data.LastRunTime);
    ReadValue(d, 1, "LastFinishTime", data.LastFinishTime);
    Detail::ReadRecord(d, kAddedInVersion3, "NextStartTime", LoadNextStartTime, data.NextStart);
    return d;
}

Serialization::Serializer& SaveTaskProgress(Serialization::Serializer& s, const Events::TaskProgress& data)
{
    s.Write("ID", data.ID);
    Detail::WriteRecord(s, "Progress", 0, Core::SaveProgress, data.Progress);
    return s;
}

Serialization::Serializer& SaveTaskCompleted(Serialization::Serializer& s, const Events::TaskCompleted& data)
{
    s.Write("ID", data.ID);
    s.Write("TaskName", data.TaskName);
    s.Write("Category", data.Category);
    s.Write("CreatorID", data.CreatorID);
    Detail::WriteRecord(s, "Owner", kOwnerRecordVersion, SaveOwner, data.Owner);
    s.Write("MachineID", data.MachineID);
    return s;
}

Serialization::Serializer& SaveTaskCompletedWithError(Serialization::Serializer& s,
                                                      const Events::TaskCompletedWithError& data)
{
    SaveTaskCompleted(s, data);
    s.Write("ErrorMessage", data.ErrorMessage);
    return s;
}

Serialization::Serializer& SaveTaskStartingData(Serialization::Serializer& s, const Events::TaskStartingData& data)
{
    s.Write("ID", data.ID);
    s.Write("TaskName", data.TaskName);
    return s;
}

}  // namespace TaskManagement
