/*
 * Tests a deployed task against a client's filter and carries filters and capability records
 * through the serializer. The order of the calls is the order of the fields in the data, so lines
 * in the load and save functions cannot be swapped freely.
 */
#include "tasks/task_query.h"

#include "tasks/record_fields.h"

#include <algorithm>

namespace TaskManagement {

using Detail::ReadValue;

bool TaskFilter::Passes(const DeployedTask& task) const
{
    const Task& t = task.TaskObject;
    const TaskStatistics& statistics = task.Statistics;
    if (!IDs.empty() && std::find(IDs.begin(), IDs.end(), t.ID) == IDs.end())
        return false;
    if (!MachineID.IsNull() && statistics.MachineID != MachineID)
        return false;
    // Bitwise tests: a State mask of 6 passes the states 2 and 4 but not 1. A state or last result
    // of 0 shares no bit with a mask, so such a task fails even when all mask bits are set.
    if ((statistics.State & State) == 0 || (statistics.LastResult & LastResult) == 0)
        return false;
    if (!Description.empty() && t.Description != Description)
        return false;
    if (!Categories.empty() && std::find(Categories.begin(), Categories.end(), t.Category) == Categories.end())
        return false;
    return true;
}

Serialization::Deserializer& LoadTaskFilter(Serialization::Deserializer& d, TaskFilter& filter)
{
    ReadValue(d, kAddedInVersion3, "IDs", filter.IDs);
    ReadValue(d, kAddedInVersion3, "MachineID", filter.MachineID);
    Detail::ReadNumberField(d, kAddedInVersion3, "State", filter.State);
    Detail::ReadNumberField(d, kAddedInVersion3, "LastResult", filter.LastResult);
    ReadValue(d, kAddedInVersion3, "Description", filter.Description);
    ReadValue(d, kAddedInVersion3, "Categories", filter.Categories);
    return d;
}

Serialization::Serializer& SaveCapabilities(Serialization::Serializer& s, const Capabilities& capabilities)
{
    // LoadCapabilities reads the same names in the same order; a field added or moved here needs
    // the same change there.
    Serialization::SaveField(s, "AlarmTypes", capabilities.AlarmTypes);
    Serialization::SaveField(s, "ConditionTypes", capabilities.ConditionTypes);
    s.Write("Quantum", capabilities.Quantum);
    return s;
}

Serialization::Deserializer& LoadCapabilities(Serialization::Deserializer& d, Capabilities& capabilities)
{
    ReadValue(d, 1, "AlarmTypes", capabilities.AlarmTypes);
    ReadValue(d, 1, "ConditionTypes", capabilities.ConditionTypes);
    ReadValue(d, 1, "Quantum", capabilities.Quantum);
    return d;
}

}  // namespace TaskManagement
