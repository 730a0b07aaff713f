#pragma once
// The data of the task events (events/typed_event.h packs them into the event's RawData),
// copied from the task at the moment of the event: its Name as TaskName, its statistics'
// State and LastResult as State and LastRunResult, their Owner and MachineID.
//
//   TaskStateChanged        (5, 4)   "ID", "TaskName", "Policy" (the task's CreatorID),
//                                    "OldState", "State", "LastRunResult" (fields holding an
//                                    unnamed u32), "LastRunTime", "LastFinishTime" (i64),
//                                    "NextStartTime" (record version 3)
//   TaskProgress            (5, 5)   "ID", "Progress"
//   TaskCompleted           (5, 6), (5, 7), (5, 10)
//                                    "ID", "TaskName", "Category" (narrow), "CreatorID",
//                                    "Owner" (record version 1), "MachineID"
//   TaskCompletedWithError  (5, 8)   the six fields of TaskCompleted, then "ErrorMessage"
//   TaskStartingData        (5, 11)  "ID", "TaskName"
// Only TaskStateChanged is read back (thresholds 1, and 3 for "NextStartTime"); the others
// are only written.
#include "binding/user.h"
#include "common/guid.h"
#include "core/records/progress.h"
#include "events/typed_event.h"
#include "serialization/generic_forms.h"
#include "tasks/task_statistics.h"

#include <cstdint>
#include <string>

namespace TaskManagement {
namespace Events {

struct TaskStateChanged {
    Common::GUID ID;
    std::u16string TaskName;
    Common::GUID Policy;
    uint32_t OldState = 0;
    uint32_t State = 0;
    uint32_t LastRunResult = 0;
    int64_t LastRunTime = 0;
    int64_t LastFinishTime = 0;
    NextStartTime NextStart;
};

bool operator==(const TaskStateChanged& a, const TaskStateChanged& b);
inline bool operator!=(const TaskStateChanged& a, const TaskStateChanged& b) { return !(a == b); }

struct TaskProgress {
    Common::GUID ID;
    Core::Progress Progress;
};

struct TaskCompleted {
    Common::GUID ID;
    std::u16string TaskName;
    std::string Category;
    Common::GUID CreatorID;
    Core::User Owner;
    Common::GUID MachineID;
};

struct TaskCompletedWithError : TaskCompleted {
    std::u16string ErrorMessage;
};

struct TaskStartingData {
    Common::GUID ID;
    std::u16string TaskName;
};

}  // namespace Events

Serialization::Serializer& SaveTaskStateChanged(Serialization::Serializer& s, const Events::TaskStateChanged& data);
Serialization::Deserializer& LoadTaskStateChanged(Serialization::Deserializer& d, Events::TaskStateChanged& data);
Serialization::Serializer& SaveTaskProgress(Serialization::Serializer& s, const Events::TaskProgress& data);
Serialization::Serializer& SaveTaskCompleted(Serialization::Serializer& s, const Events::TaskCompleted& data);
Serialization::Serializer& SaveTaskCompletedWithError(Serialization::Serializer& s,
                                                      const Events::TaskCompletedWithError& data);
Serialization::Serializer& SaveTaskStartingData(Serialization::Serializer& s, const Events::TaskStartingData& data);

}  // namespace TaskManagement

namespace Serialization {
template <>
struct Form<TaskManagement::Events::TaskStateChanged>
    : FunctionForm<TaskManagement::Events::TaskStateChanged, 0, TaskManagement::SaveTaskStateChanged,
                   TaskManagement::LoadTaskStateChanged> {};
template <>
struct Form<TaskManagement::Events::TaskProgress>
    : WrittenForm<TaskManagement::Events::TaskProgress, 0, TaskManagement::SaveTaskProgress> {};
template <>
struct Form<TaskManagement::Events::TaskCompleted>
    : WrittenForm<TaskManagement::Events::TaskCompleted, 0, TaskManagement::SaveTaskCompleted> {};
template <>
struct Form<TaskManagement::Events::TaskCompletedWithError>
    : WrittenForm<TaskManagement::Events::TaskCompletedWithError, 0, TaskManagement::SaveTaskCompletedWithError> {};
template <>
struct Form<TaskManagement::Events::TaskStartingData>
    : WrittenForm<TaskManagement::Events::TaskStartingData, 0, TaskManagement::SaveTaskStartingData> {};
}  // namespace Serialization

namespace TaskManagement {
// The task-state event as its receivers (the log view among them) rebuild it.
typedef EventManagement::TypedEvent<5, 4, Events::TaskStateChanged> TaskStateChangedEvent;
}  // namespace TaskManagement
