#pragma once
// Error codes and catalogue texts of the task manager (component 144), and the errors that
// name a task by its identifier.
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>
#include <string>

namespace TaskManagement {

namespace ErrorCode {
enum : uint32_t {
    // The caller may not change or remove the task (catalogue text 1389).
    kAccessDenied = 0x900001,
    // The caller may not run the task (catalogue text 2317).
    kRunDenied = 0x900003,
    // The notice of a restart asked for by a task's job (catalogue text 2306).
    kRestarting = 0x900005,
    // A job of a task being removed could not be cancelled (catalogue text 1387).
    kRemoveCancelFailed = 0x90000A,
    // The task was active when the service stopped (catalogue text 2320).
    kActiveAtStop = 0x90000B,
    // Notices of a run's result (catalogue texts 2319, 2315, 2318 and 2314).
    kRunSucceeded = 0x90000C,
    kRunSucceededWithWarnings = 0x90000D,
    kRunFailed = 0x90000E,
    kRunCancelled = 0x90001D,
    // Job messages before the finalize action (catalogue texts 2304 and 2305).
    kRestartAfterRun = 0x90000F,
    kShutdownAfterRun = 0x900010,
    // The task store is missing (catalogue text 1390).
    kNoTaskStore = 0x900007,
    // No task has the identifier (catalogue text 2316).
    kTaskNotFound = 0x900011,
    // A task has the identifier already (catalogue text 2313).
    kTaskExists = 0x900012,
    // The task is not waiting to run (catalogue text 2303).
    kNotWaiting = 0x900013,
    // A job of the task could not be cancelled (catalogue text 2299).
    kJobCancelFailed = 0x900014,
    // The task's jobs could not be cancelled (2300), and listed (2301).
    kJobsCancelFailed = 0x900015,
    kJobsListFailed = 0x900016,
    // The caller may not deploy a task that acts on the machine (catalogue text 2307).
    kDeployDenied = 0x900017,
    // The result of a task to be completed after a restart was not received (2310).
    kRestartReportsMissing = 0x90001A,
    // No policy has the identifier (catalogue text 2308).
    kPolicyNotFound = 0x90001E,
    // A task start that failed on the scheduler's worker.
    kStartFailed = 0x9005B,
    // A flush of the statistics cache failed for one task or more (catalogue text 36).
    kNotFlushed = 0x7F0002,
    // No token of the service's user.
    kNoServiceToken = 0xAF0011,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kNotFlushed = 36,
    kRemoveCancelFailed = 1387,
    kAccessDenied = 1389,
    kNoTaskStore = 1390,
    kJobCancelFailed = 2299,
    kJobsCancelFailed = 2300,
    kJobsListFailed = 2301,
    kNotWaiting = 2303,
    kRestartAfterRun = 2304,
    kShutdownAfterRun = 2305,
    kRestarting = 2306,
    kDeployDenied = 2307,
    kPolicyNotFound = 2308,
    kFailedAfterRestart = 2309,
    kRestartReportsMissing = 2310,
    kSucceededAfterRestart = 2311,
    kTaskExists = 2313,
    kRunCancelled = 2314,
    kRunSucceededWithWarnings = 2315,
    kTaskNotFound = 2316,
    kRunDenied = 2317,
    kRunFailed = 2318,
    kRunSucceeded = 2319,
    kActiveAtStop = 2320,
};
}  // namespace CatalogueText

// The error of the code with catalogue text `number`, "{0}" replaced by the identifier's
// text (upper-case, no braces). The build's own text stands in when no catalogue is loaded.
Common::Error IdentifiedError(uint64_t site, uint32_t code, uint32_t number, const Common::GUID& id);

// The catalogue text of the number ("{0}" and "{1}" as they stand), the build's own text
// when no catalogue is loaded.
std::u16string TaskText(uint32_t number);

// The error of the code with catalogue text `number`, "{0}" replaced by `value` (a task's
// name).
Common::Error NamedError(uint64_t site, uint32_t code, uint32_t number, const std::u16string& value);

// 0x900011 for the identifier.
Common::Error TaskNotFound(uint64_t site, const Common::GUID& id);

}  // namespace TaskManagement
