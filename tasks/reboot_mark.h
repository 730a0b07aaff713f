#pragma once
// The mark of the task that a restart of the machine interrupts and that the task manager
// completes when the agent starts again: the entry "reboot_task" of the task result storage
// (tasks/task_result.h), holding the task's GUID as text (upper-case hexadecimal, no braces,
// no terminator): exactly 36 bytes.
#include "common/guid.h"

#include <cstdint>
#include <vector>

namespace TaskManagement {

extern const char16_t kRebootTaskKey[];  // "reboot_task"

// The entry's bytes for the task.
std::vector<uint8_t> MakeRebootMark(const Common::GUID& id);
// The task the bytes name; the all-zero GUID for any other length or text that is no GUID.
Common::GUID ParseRebootMark(const std::vector<uint8_t>& bytes);

}  // namespace TaskManagement
