#pragma once
// The task records: TaskManagement::Task (what to run, when, as whom, with which
// notifications, traces and commands), its TaskManagement::TaskOptions,
// TaskManagement::DeployedTask (a task with its statistics, as the task store keeps it) and
// TaskManagement::Events::TaskModify (the data of the events (5, 1) to (5, 3)). One writer
// and one reader per record serve every place where a task travels or is stored: call
// packets, the record store, cards and event data.
//
// Plain values. A copy of a task shares its script and the alarm and condition objects of
// its schedule (all held by shared pointer); everything else is copied.
//
// Task, in this order (field version 0 unless given):
//   "ID" (GUID), "Name" (wide), "Category" (narrow), "Description" (wide)
//   "StartAs"      "UserName" and "Password", the password in the password-field form
//   "Script"       the script pointer form (binding/script.h): an empty "shared_ptr" for none
//   "Schedule"     ScheduleManagement::Schedule, record version 1
//   "CreatorID", "InstanceID" (GUID)
//   "Options"      record version 3: "NotificationOptions", "TraceOptions",
//                  "SnmpNotifications", "CommandOptions" (each under version 3, so marked only
//                  when the word in force is not 3 already), then "FinalizeAction" (a field
//                  holding an unnamed u32)
//   "Attributes"   the map form, wide keys to wide values
// DeployedTask: "TaskObject" and "Statistics" (tasks/task_statistics.h), each under record
// version 3. TaskModify: "Item" holding the deployed task under record version 3; it is
// only written.
//
// Readers follow tasks/record_fields.h with threshold 1 for every field: data without a
// version may lack any of them (a missing field keeps its value), data of version 1 or more
// must be complete. A reader fills the record it is given; whoever wants defaults for what
// is missing reads into a new one. Writers put the serializer's word back, also when an
// error passes.
#include "binding/script.h"
#include "common/credentials.h"
#include "common/guid.h"
#include "configuration/records/notification.h"
#include "configuration/records/option_parts.h"
#include "configuration/records/trace_settings.h"
#include "schedule/schedule.h"
#include "serialization/generic_forms.h"
#include "tasks/task_statistics.h"

#include <cstdint>
#include <map>
#include <string>

namespace TaskManagement {

// What the machine does after a run of the task.
namespace FinalizeAction {
enum : uint32_t {
    kNothing = 0,
    kRestart = 1,
    kShutdown = 2,
};
}  // namespace FinalizeAction

struct TaskOptions {
    ConfigurationManagement::Notification NotificationOptions;
    ConfigurationManagement::TraceSettings TraceOptions;
    ConfigurationManagement::SnmpNotification SnmpNotifications;
    ConfigurationManagement::PrePostCommands CommandOptions;
    uint32_t FinalizeAction = FinalizeAction::kNothing;
};

bool operator==(const TaskOptions& a, const TaskOptions& b);
inline bool operator!=(const TaskOptions& a, const TaskOptions& b) { return !(a == b); }

typedef std::map<std::u16string, std::u16string> TaskAttributes;

struct Task {
    Common::GUID ID;
    std::u16string Name;
    // "File backup", "Disk backup", ...: no meaning to the task manager; filters select by it.
    std::string Category;
    std::u16string Description;
    Common::Credentials StartAs;
    Core::ScriptPtr Script;
    ScheduleManagement::Schedule Schedule;
    // For a task built from a policy, the policy's identifier.
    Common::GUID CreatorID;
    Common::GUID InstanceID;
    TaskOptions Options;
    TaskAttributes Attributes;
};

struct DeployedTask {
    Task TaskObject;
    TaskStatistics Statistics;
};

namespace Events {
struct TaskModify {
    DeployedTask Item;
};
}  // namespace Events

Serialization::Serializer& SaveTaskOptions(Serialization::Serializer& s, const TaskOptions& options);
Serialization::Deserializer& LoadTaskOptions(Serialization::Deserializer& d, TaskOptions& options);
Serialization::Serializer& SaveTask(Serialization::Serializer& s, const Task& task);
Serialization::Deserializer& LoadTask(Serialization::Deserializer& d, Task& task);
Serialization::Serializer& SaveDeployedTask(Serialization::Serializer& s, const DeployedTask& task);
Serialization::Deserializer& LoadDeployedTask(Serialization::Deserializer& d, DeployedTask& task);
Serialization::Serializer& SaveTaskModify(Serialization::Serializer& s, const Events::TaskModify& data);

// A copy of the task whose StartAs password is empty: the form in which a task is stored
// and sent anywhere but to the scheduler.
DeployedTask WithoutStartAsPassword(const DeployedTask& task);

}  // namespace TaskManagement

namespace Serialization {
// A task as a call argument; a deployed task as a list item (version 3); TaskModify as
// packed event data.
template <>
struct Form<TaskManagement::Task>
    : FunctionForm<TaskManagement::Task, 0, TaskManagement::SaveTask, TaskManagement::LoadTask> {};
template <>
struct Form<TaskManagement::DeployedTask>
    : FunctionForm<TaskManagement::DeployedTask, TaskManagement::kTaskRecordVersion, TaskManagement::SaveDeployedTask,
                   TaskManagement::LoadDeployedTask> {};
template <>
struct Form<TaskManagement::Events::TaskModify>
    : WrittenForm<TaskManagement::Events::TaskModify, 0, TaskManagement::SaveTaskModify> {};
}  // namespace Serialization
