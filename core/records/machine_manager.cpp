/*
 * Compares machine records by value, from the innermost structs outward: a Machine compares its
 * MachineInfo, which in turn compares the system, hardware, management server and agents. Every
 * field declared in these structs takes part, and the header's != operators rest on these
 * functions. A new field must be added to its comparison, or records differing only there count as
 * equal.
 */
#include "core/records/machine_manager.h"

namespace MachineManagement {

bool operator==(const OSInfo& a, const OSInfo& b)
{
    return a.Name == b.Name && a.OSType == b.OSType && a.OSCaps == b.OSCaps && a.VersionMajor == b.VersionMajor &&
           a.VersionMinor == b.VersionMinor && a.ServicePack == b.ServicePack &&
           a.ArchitectureEdition == b.ArchitectureEdition && a.SuiteMask == b.SuiteMask &&
           a.ProductType == b.ProductType;
}

bool operator==(const HardwareInfo& a, const HardwareInfo& b)
{
    return a.ProcessorName == b.ProcessorName && a.ProcessorFrequency == b.ProcessorFrequency &&
           a.MemorySize == b.MemorySize && a.MacAddresses == b.MacAddresses;
}

bool operator==(const CentralizedInfo& a, const CentralizedInfo& b)
{
    return a.ZdmID == b.ZdmID && a.ZdmHost == b.ZdmHost && a.LastZdmConnectionTime == b.LastZdmConnectionTime;
}

bool operator==(const AgentInfo& a, const AgentInfo& b)
{
    return a.Name == b.Name && a.Version == b.Version && a.Capabilities == b.Capabilities;
}

// Agents, addresses and interfaces compare in sequence, so the same entries in another order make
// the records unequal.
bool operator==(const MachineInfo& a, const MachineInfo& b)
{
    return a.Name == b.Name && a.OriginalName == b.OriginalName && a.OS == b.OS && a.Architecture == b.Architecture &&
           a.Role == b.Role && a.Hardware == b.Hardware && a.CentralizedInfo == b.CentralizedInfo &&
           a.Agents == b.Agents && a.ResidentialAddresses == b.ResidentialAddresses && a.ManagerInfos == b.ManagerInfos;
}

bool operator==(const MachineData& a, const MachineData& b)
{
    return a.Title == b.Title && a.Description == b.Description;
}

// Status and connection time count too, so a machine that merely reconnected at a later time
// compares unequal.
bool operator==(const Machine& a, const Machine& b)
{
    return a.ID == b.ID && a.Info == b.Info && a.Settings == b.Settings && a.Status == b.Status &&
           a.Transition == b.Transition && a.MachineAddress == b.MachineAddress &&
           a.LastConnectionTime == b.LastConnectionTime;
}

}  // namespace MachineManagement
