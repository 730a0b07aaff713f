#pragma once
// Error codes and catalogue texts of the task manager (component 144), and the errors that
// name a task by its identifier.
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>

namespace TaskManagement {

namespace ErrorCode {
enum : uint32_t {
    // The caller may not change or remove the task (catalogue text 1389).
    kAccessDenied = 0x900001,
    // The task store is missing (catalogue text 1390).
    kNoTaskStore = 0x900007,
    // No task has the identifier (catalogue text 2316).
    kTaskNotFound = 0x900011,
    // A task has the identifier already (catalogue text 2313).
    kTaskExists = 0x900012,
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
    kAccessDenied = 1389,
    kNoTaskStore = 1390,
    kPolicyNotFound = 2308,
    kTaskExists = 2313,
    kTaskNotFound = 2316,
};
}  // namespace CatalogueText

// The error of the code with catalogue text `number`, "{0}" replaced by the identifier's
// text (upper-case, no braces). The build's own text stands in when no catalogue is loaded.
Common::Error IdentifiedError(uint64_t site, uint32_t code, uint32_t number, const Common::GUID& id);

// 0x900011 for the identifier.
Common::Error TaskNotFound(uint64_t site, const Common::GUID& id);

}  // namespace TaskManagement
