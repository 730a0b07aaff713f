#pragma once
// What clients ask the task manager with and what it answers of itself:
// TaskManagement::TaskFilter, the selection of GetIDsByFilter, and
// TaskManagement::Capabilities, the reply of GetCapabilities.
//
// A task passes a filter when it passes every condition: its ID is one of IDs (when IDs is
// not empty), its statistics carry MachineID (when not all zero), its state bit is in the
// State mask and its last-result bit in the LastResult mask (both always applied, so a mask
// of 0 passes nothing), its Description equals Description (when not empty) and its
// Category is one of Categories (when not empty). A new filter passes every task.
//
// Filter, only read, in this order, every field of threshold 3 (data older than version 3
// may lack any of them; tasks/record_fields.h): "IDs" (list of GUIDs), "MachineID" (GUID),
// "State", "LastResult" (fields holding an unnamed u32), "Description" (wide), "Categories"
// ("vector" of narrow strings).
// Capabilities, in this order, threshold 1: "AlarmTypes", "ConditionTypes" ("vector" of
// u32), "Quantum" (u32).
#include "common/guid.h"
#include "serialization/generic_forms.h"
#include "tasks/task.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace TaskManagement {

struct TaskFilter {
    std::list<Common::GUID> IDs;
    Common::GUID MachineID;
    uint32_t State = TaskState::kAny;
    uint32_t LastResult = TaskManagement::LastResult::kAny;
    std::u16string Description;
    std::vector<std::string> Categories;

    bool Passes(const DeployedTask& task) const;
};

struct Capabilities {
    std::vector<uint32_t> AlarmTypes;
    std::vector<uint32_t> ConditionTypes;
    uint32_t Quantum = 0;
};

inline bool operator==(const Capabilities& a, const Capabilities& b)
{
    return a.AlarmTypes == b.AlarmTypes && a.ConditionTypes == b.ConditionTypes && a.Quantum == b.Quantum;
}

Serialization::Deserializer& LoadTaskFilter(Serialization::Deserializer& d, TaskFilter& filter);
Serialization::Serializer& SaveCapabilities(Serialization::Serializer& s, const Capabilities& capabilities);
Serialization::Deserializer& LoadCapabilities(Serialization::Deserializer& d, Capabilities& capabilities);

}  // namespace TaskManagement

namespace Serialization {
// The filter is only ever received; its Form has a reader alone.
template <>
struct Form<TaskManagement::TaskFilter> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Load(Deserializer& d, TaskManagement::TaskFilter& v) { TaskManagement::LoadTaskFilter(d, v); }
};
template <>
struct Form<TaskManagement::Capabilities>
    : FunctionForm<TaskManagement::Capabilities, 0, TaskManagement::SaveCapabilities,
                   TaskManagement::LoadCapabilities> {};
}  // namespace Serialization
