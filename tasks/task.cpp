#include "tasks/task.h"

#include "tasks/record_fields.h"

namespace TaskManagement {

using Detail::ReadRecord;
using Detail::ReadValue;
using Detail::WriteRecord;
namespace Config = ConfigurationManagement;

bool operator==(const TaskOptions& a, const TaskOptions& b)
{
    return a.NotificationOptions == b.NotificationOptions && a.TraceOptions == b.TraceOptions &&
           a.SnmpNotifications == b.SnmpNotifications && a.CommandOptions == b.CommandOptions &&
           a.FinalizeAction == b.FinalizeAction;
}

Serialization::Serializer& SaveTaskOptions(Serialization::Serializer& s, const TaskOptions& options)
{
    WriteRecord(s, "NotificationOptions", kTaskRecordVersion, Config::SaveNotification, options.NotificationOptions);
    WriteRecord(s, "TraceOptions", kTaskRecordVersion, Config::SaveEventTrace, options.TraceOptions);
    WriteRecord(s, "SnmpNotifications", kTaskRecordVersion, Config::SaveSnmpNotification, options.SnmpNotifications);
    WriteRecord(s, "CommandOptions", kTaskRecordVersion, Config::SavePrePostCommands, options.CommandOptions);
    Detail::WriteNumberField(s, "FinalizeAction", options.FinalizeAction);
    return s;
}

Serialization::Deserializer& LoadTaskOptions(Serialization::Deserializer& d, TaskOptions& options)
{
    ReadRecord(d, 1, "NotificationOptions", Config::LoadNotification, options.NotificationOptions);
    ReadRecord(d, 1, "TraceOptions", Config::LoadEventTrace, options.TraceOptions);
    ReadRecord(d, 1, "SnmpNotifications", Config::LoadSnmpNotification, options.SnmpNotifications);
    ReadRecord(d, 1, "CommandOptions", Config::LoadPrePostCommands, options.CommandOptions);
    Detail::ReadNumberField(d, 1, "FinalizeAction", options.FinalizeAction);
    return d;
}

Serialization::Serializer& SaveTask(Serialization::Serializer& s, const Task& task)
{
    s.Write("ID", task.ID);
    s.Write("Name", task.Name);
    s.Write("Category", task.Category);
    s.Write("Description", task.Description);
    Serialization::SaveField(s, "StartAs", task.StartAs);
    WriteRecord(s, "Script", 0, Core::SaveScriptPtr, task.Script);
    WriteRecord(s, "Schedule", ScheduleManagement::kScheduleRecordVersion, ScheduleManagement::SaveSchedule,
                task.Schedule);
    s.Write("CreatorID", task.CreatorID);
    s.Write("InstanceID", task.InstanceID);
    WriteRecord(s, "Options", kTaskRecordVersion, SaveTaskOptions, task.Options);
    Serialization::SaveField(s, "Attributes", task.Attributes);
    return s;
}

Serialization::Deserializer& LoadTask(Serialization::Deserializer& d, Task& task)
{
    ReadValue(d, 1, "ID", task.ID);
    ReadValue(d, 1, "Name", task.Name);
    ReadValue(d, 1, "Category", task.Category);
    ReadValue(d, 1, "Description", task.Description);
    ReadValue(d, 1, "StartAs", task.StartAs);
    ReadRecord(d, 1, "Script", Core::LoadScriptPtr, task.Script);
    ReadRecord(d, 1, "Schedule", ScheduleManagement::LoadSchedule, task.Schedule);
    ReadValue(d, 1, "CreatorID", task.CreatorID);
    ReadValue(d, 1, "InstanceID", task.InstanceID);
    ReadRecord(d, 1, "Options", LoadTaskOptions, task.Options);
    ReadValue(d, 1, "Attributes", task.Attributes);
    return d;
}

Serialization::Serializer& SaveDeployedTask(Serialization::Serializer& s, const DeployedTask& task)
{
    WriteRecord(s, "TaskObject", kTaskRecordVersion, SaveTask, task.TaskObject);
    WriteRecord(s, "Statistics", kTaskRecordVersion, SaveTaskStatistics, task.Statistics);
    return s;
}

Serialization::Deserializer& LoadDeployedTask(Serialization::Deserializer& d, DeployedTask& task)
{
    ReadRecord(d, 1, "TaskObject", LoadTask, task.TaskObject);
    ReadRecord(d, 1, "Statistics", LoadTaskStatistics, task.Statistics);
    return d;
}

Serialization::Serializer& SaveTaskModify(Serialization::Serializer& s, const Events::TaskModify& data)
{
    WriteRecord(s, "Item", kTaskRecordVersion, SaveDeployedTask, data.Item);
    return s;
}

DeployedTask WithoutStartAsPassword(const DeployedTask& task)
{
    DeployedTask copy = task;
    copy.TaskObject.StartAs.Password.clear();
    return copy;
}

}  // namespace TaskManagement
