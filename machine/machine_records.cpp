#include "machine/machine_records.h"

#include "serialization/field_scope.h"

namespace MachineManagement {

namespace {

using Serialization::Deserializer;
using Serialization::LoadField;
using Serialization::LoadGuardedField;
using Serialization::LoadGuardedUnnamedULong;
using Serialization::SaveField;
using Serialization::SaveUnnamedULongField;
using Serialization::Serializer;

// Every field exists from version 1 unless said otherwise.
constexpr uint64_t kSince = 1;
constexpr uint64_t kSinceVersion3 = 3;

const Serialization::EnumName kRoleNames[] = {
    {ROLE_QRV, "ROLE_QRV"},
    {ROLE_ZDM, "ROLE_ZDM"},
    {ROLE_SS, "ROLE_SS"},
};

// A record nested under the machine record version, written and read by the functions.
template <class T>
void SaveNested(Serializer& s, const char* name, const T& record, Serializer& (*save)(Serializer&, const T&))
{
    Serialization::SerializerRecordScope scope(s, name, kMachineRecordVersion);
    save(s, record);
    scope.Close();
}

template <class T>
void LoadNested(Deserializer& d, const char* name, T& record, Deserializer& (*load)(Deserializer&, T&))
{
    Serialization::TolerantRead(d, kSince, [&] {
        Serialization::DeserializerFieldScope scope(d, name);
        load(d, record);
        scope.Close();
    });
}

}  // namespace

Serializer& SaveOSInfo(Serializer& s, const OSInfo& os)
{
    s.Write("Name", os.Name);
    SaveUnnamedULongField(s, "VersionMajor", os.VersionMajor);
    SaveUnnamedULongField(s, "VersionMinor", os.VersionMinor);
    SaveUnnamedULongField(s, "OSType", os.OSType);
    SaveUnnamedULongField(s, "OSCaps", os.OSCaps);
    SaveUnnamedULongField(s, "ServicePack", os.ServicePack);
    SaveUnnamedULongField(s, "ArchitectureEdition", os.ArchitectureEdition);
    SaveUnnamedULongField(s, "SuiteMask", os.SuiteMask);
    SaveUnnamedULongField(s, "ProductType", os.ProductType);
    return s;
}

Deserializer& LoadOSInfo(Deserializer& d, OSInfo& os)
{
    LoadGuardedField(d, kSince, "Name", os.Name);
    LoadGuardedUnnamedULong(d, kSince, "VersionMajor", os.VersionMajor);
    LoadGuardedUnnamedULong(d, kSince, "VersionMinor", os.VersionMinor);
    LoadGuardedUnnamedULong(d, kSince, "OSType", os.OSType);
    LoadGuardedUnnamedULong(d, kSince, "OSCaps", os.OSCaps);
    LoadGuardedUnnamedULong(d, kSince, "ServicePack", os.ServicePack);
    LoadGuardedUnnamedULong(d, kSince, "ArchitectureEdition", os.ArchitectureEdition);
    LoadGuardedUnnamedULong(d, kSince, "SuiteMask", os.SuiteMask);
    LoadGuardedUnnamedULong(d, kSince, "ProductType", os.ProductType);
    return d;
}

Serializer& SaveHardwareInfo(Serializer& s, const HardwareInfo& hardware)
{
    s.Write("ProcessorName", hardware.ProcessorName);
    s.Write("ProcessorFrequency", hardware.ProcessorFrequency);
    s.Write("MemorySize", hardware.MemorySize);
    SaveField(s, "MacAddresses", hardware.MacAddresses);
    return s;
}

Deserializer& LoadHardwareInfo(Deserializer& d, HardwareInfo& hardware)
{
    LoadGuardedField(d, kSince, "ProcessorName", hardware.ProcessorName);
    LoadGuardedField(d, kSince, "ProcessorFrequency", hardware.ProcessorFrequency);
    LoadGuardedField(d, kSince, "MemorySize", hardware.MemorySize);
    LoadGuardedField(d, kSince, "MacAddresses", hardware.MacAddresses);
    return d;
}

Serializer& SaveCentralizedInfo(Serializer& s, const CentralizedInfo& info)
{
    s.Write("ZdmID", info.ZdmID);
    s.Write("ZdmHost", info.ZdmHost);
    s.Write("LastZdmConnectionTime", info.LastZdmConnectionTime);
    return s;
}

Deserializer& LoadCentralizedInfo(Deserializer& d, CentralizedInfo& info)
{
    LoadGuardedField(d, kSince, "ZdmID", info.ZdmID);
    LoadGuardedField(d, kSince, "ZdmHost", info.ZdmHost);
    LoadGuardedField(d, kSinceVersion3, "LastZdmConnectionTime", info.LastZdmConnectionTime);
    return d;
}

Serializer& SaveAgentInfo(Serializer& s, const AgentInfo& agent)
{
    s.Write("Name", agent.Name);
    s.Write("Version", agent.Version);
    SaveUnnamedULongField(s, "Capabilities", agent.Capabilities);
    return s;
}

Deserializer& LoadAgentInfo(Deserializer& d, AgentInfo& agent)
{
    LoadGuardedField(d, kSince, "Name", agent.Name);
    LoadGuardedField(d, kSince, "Version", agent.Version);
    LoadGuardedUnnamedULong(d, kSince, "Capabilities", agent.Capabilities);
    return d;
}

Serializer& SaveAgentInfoList(Serializer& s, const std::list<AgentInfo>& agents)
{
    Serialization::Save(s, agents);
    return s;
}

Deserializer& LoadAgentInfoList(Deserializer& d, std::list<AgentInfo>& agents)
{
    Serialization::Load(d, agents);
    return d;
}

Serializer& SaveInterfaceInfoVector(Serializer& s, const std::vector<ServiceManagement::InterfaceInfo>& schema)
{
    Serialization::Save(s, schema);
    return s;
}

Deserializer& LoadInterfaceInfoVector(Deserializer& d, std::vector<ServiceManagement::InterfaceInfo>& schema)
{
    Serialization::Load(d, schema);
    return d;
}

Serializer& SaveMachineRole(Serializer& s, const MachineRole& role)
{
    Serialization::SaveEnum(s, "MachineRole", role, kRoleNames);
    return s;
}

Deserializer& LoadMachineRole(Deserializer& d, MachineRole& role)
{
    Serialization::LoadEnum(d, "MachineRole", role, kRoleNames);
    return d;
}

Serializer& SaveMachineInfo(Serializer& s, const MachineInfo& info)
{
    s.Write("Name", info.Name);
    s.Write("OriginalName", info.OriginalName);
    SaveField(s, "OS", info.OS);
    s.Write("Architecture", info.Architecture);
    SaveField(s, "Role", info.Role);
    SaveField(s, "Hardware", info.Hardware);
    SaveField(s, "CentralizedInfo", info.CentralizedInfo);
    SaveField(s, "Agents", info.Agents);
    SaveField(s, "ResidentialAddresses", info.ResidentialAddresses);
    SaveField(s, "ManagerInfos", info.ManagerInfos);
    return s;
}

Deserializer& LoadMachineInfo(Deserializer& d, MachineInfo& info)
{
    LoadGuardedField(d, kSince, "Name", info.Name);
    LoadGuardedField(d, kSince, "OriginalName", info.OriginalName);
    LoadGuardedField(d, kSince, "OS", info.OS);
    LoadGuardedField(d, kSince, "Architecture", info.Architecture);
    LoadGuardedField(d, kSince, "Role", info.Role);
    LoadGuardedField(d, kSince, "Hardware", info.Hardware);
    LoadGuardedField(d, kSince, "CentralizedInfo", info.CentralizedInfo);
    // Read in place: items read before a failing one stay in the list.
    Serialization::TolerantRead(d, kSince, [&] {
        Serialization::DeserializerFieldScope scope(d, "Agents");
        LoadAgentInfoList(d, info.Agents);
        scope.Close();
    });
    LoadGuardedField(d, kSinceVersion3, "ResidentialAddresses", info.ResidentialAddresses);
    LoadGuardedField(d, kSinceVersion3, "ManagerInfos", info.ManagerInfos);
    return d;
}

Serializer& SaveMachineData(Serializer& s, const MachineData& data)
{
    s.Write("Title", data.Title);
    s.Write("Description", data.Description);
    return s;
}

Deserializer& LoadMachineData(Deserializer& d, MachineData& data)
{
    LoadGuardedField(d, kSince, "Title", data.Title);
    LoadGuardedField(d, kSince, "Description", data.Description);
    return d;
}

Serializer& SaveMachine(Serializer& s, const Machine& machine)
{
    s.Write("ID", machine.ID);
    SaveNested(s, "Info", machine.Info, &SaveMachineInfo);
    SaveNested(s, "Settings", machine.Settings, &SaveMachineData);
    SaveUnnamedULongField(s, "Status", machine.Status);
    SaveUnnamedULongField(s, "Transition", machine.Transition);
    s.Write("MachineAddress", machine.MachineAddress);
    s.Write("LastConnectionTime", machine.LastConnectionTime);
    return s;
}

Deserializer& LoadMachine(Deserializer& d, Machine& machine)
{
    LoadGuardedField(d, kSince, "ID", machine.ID);
    LoadNested(d, "Info", machine.Info, &LoadMachineInfo);
    LoadNested(d, "Settings", machine.Settings, &LoadMachineData);
    LoadGuardedUnnamedULong(d, kSince, "Status", machine.Status);
    LoadGuardedUnnamedULong(d, kSince, "Transition", machine.Transition);
    LoadGuardedField(d, kSince, "MachineAddress", machine.MachineAddress);
    LoadGuardedField(d, kSince, "LastConnectionTime", machine.LastConnectionTime);
    return d;
}

}  // namespace MachineManagement
