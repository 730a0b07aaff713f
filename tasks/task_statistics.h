#pragma once
// The life of a task beside its definition: TaskManagement::TaskStatistics (its run
// history and state, kept with the task in the task store) and TaskManagement::NextStartTime
// (when it starts next; core/records/next_start_time.h). Plain values; copies share the
// Common::Error of the last failed run.
//
// Times are seconds since 1970-01-01 00:00 UTC, 0 meaning never. State and LastResult are
// single bits (TaskState, LastResult), so that a filter names a set of them as a mask; like
// the next-start kind they travel as plain numbers.
//
// Statistics, in this order (field version 0 unless given):
//   "LastRunTime", "LastFinishTime", "CreationTime"  i64
//   "State", "LastResult"                            fields holding an unnamed u32
//   "Progress"                                       Core::Progress (core/records/progress.h)
//   "Owner"                                          Core::User, record version 1
//   "MachineID"                                      GUID
//   "Stamp"                                          u32
//   "NextStartTime"                                  record version 3
//   "LastExecutionError"                             Common::Error (its byte form, Base64)
// The next start: "Trigger" (u32), then "Time" holding the optional form ("optional_type"
// with "is_null" and, when not null, "value").
//
// Readers follow tasks/record_fields.h: "NextStartTime" and "LastExecutionError" of the
// statistics and both fields of the next start have threshold 3, every other field 1.
#include "binding/user.h"
#include "common/error.h"
#include "common/guid.h"
#include "core/records/next_start_time.h"
#include "core/records/progress.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>

namespace TaskManagement {

// The record version of the task options, the deployed task's parts and the next start.
constexpr uint64_t kTaskRecordVersion = 3;

namespace TaskState {
enum : uint32_t {
    kIdle = 1,
    kWaiting = 2,
    kRunning = 4,
    kPaused = 8,
    kCancelling = 16,
    kAny = 31,
};
}  // namespace TaskState

namespace LastResult {
enum : uint32_t {
    kNone = 1,
    kSucceeded = 2,
    kSucceededWithWarnings = 4,
    kFailed = 8,
    kCancelled = 16,
    kAny = 31,
};
}  // namespace LastResult

struct TaskStatistics {
    int64_t LastRunTime = 0;
    int64_t LastFinishTime = 0;
    // Set by the task manager when the task is deployed.
    int64_t CreationTime = 0;
    uint32_t State = TaskState::kIdle;
    uint32_t LastResult = TaskManagement::LastResult::kNone;
    Core::Progress Progress;
    // Its UID is whom the task store lets change or remove the task.
    Core::User Owner;
    Common::GUID MachineID;
    uint32_t Stamp = 0;
    NextStartTime NextStart;
    Common::Error LastExecutionError;
};

Serialization::Serializer& SaveTaskStatistics(Serialization::Serializer& s, const TaskStatistics& statistics);
Serialization::Deserializer& LoadTaskStatistics(Serialization::Deserializer& d, TaskStatistics& statistics);

}  // namespace TaskManagement
