#pragma once
// The events that have a message of their own: for each (Type, SubType) the catalogue text
// that its creator holds, or none (an empty text), in the order in which the registry
// registers them: machines (Type 1), jobs (4), tasks (5), backup policies and plans (6),
// management objects (3), groups (2). The task-state change (5, 4) always gets the
// task-state creator; every other row a creator of the dump setting's kind.
#include <cstdint>
#include <vector>

namespace LogViewManagement {

struct MessageTableRow {
    uint32_t Type;
    uint32_t SubType;
    // The catalogue text of the creator; kNoText for an empty text.
    uint32_t Text;
};

constexpr uint32_t kNoText = 0xFFFFFFFFu;

// The rows in registration order; each key appears once.
const std::vector<MessageTableRow>& MessageTable();

}  // namespace LogViewManagement
