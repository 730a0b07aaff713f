#include "tasks/task_statistics.h"

#include "core/records/owner.h"
#include "tasks/record_fields.h"

namespace TaskManagement {

using Detail::ReadValue;

Serialization::Serializer& SaveTaskStatistics(Serialization::Serializer& s, const TaskStatistics& statistics)
{
    s.Write("LastRunTime", statistics.LastRunTime);
    s.Write("LastFinishTime", statistics.LastFinishTime);
    s.Write("CreationTime", statistics.CreationTime);
    Detail::WriteNumberField(s, "State", statistics.State);
    Detail::WriteNumberField(s, "LastResult", statistics.LastResult);
    Detail::WriteRecord(s, "Progress", 0, Core::SaveProgress, statistics.Progress);
    Detail::WriteRecord(s, "Owner", kOwnerRecordVersion, SaveOwner, statistics.Owner);
    s.Write("MachineID", statistics.MachineID);
    s.Write("Stamp", statistics.Stamp);
    Detail::WriteRecord(s, "NextStartTime", kTaskRecordVersion, SaveNextStartTime, statistics.NextStart);
    s.Write("LastExecutionError", statistics.LastExecutionError);
    return s;
}

Serialization::Deserializer& LoadTaskStatistics(Serialization::Deserializer& d, TaskStatistics& statistics)
{
    ReadValue(d, 1, "LastRunTime", statistics.LastRunTime);
    ReadValue(d, 1, "LastFinishTime", statistics.LastFinishTime);
    ReadValue(d, 1, "CreationTime", statistics.CreationTime);
    Detail::ReadNumberField(d, 1, "State", statistics.State);
    Detail::ReadNumberField(d, 1, "LastResult", statistics.LastResult);
    Detail::ReadRecord(d, 1, "Progress", Core::LoadProgress, statistics.Progress);
    Detail::ReadRecord(d, 1, "Owner", LoadOwner, statistics.Owner);
    ReadValue(d, 1, "MachineID", statistics.MachineID);
    ReadValue(d, 1, "Stamp", statistics.Stamp);
    Detail::ReadRecord(d, kAddedInVersion3, "NextStartTime", LoadNextStartTime, statistics.NextStart);
    ReadValue(d, kAddedInVersion3, "LastExecutionError", statistics.LastExecutionError);
    return d;
}

}  // namespace TaskManagement
