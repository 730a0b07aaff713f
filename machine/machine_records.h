#pragma once
// The written forms of the machine description (core/records/machine_manager.h), field by
// field in this order, each under its wire name (the member's name):
//
//   MachineInfo      Name, OriginalName, OS, Architecture, Role, Hardware, CentralizedInfo,
//                    Agents, ResidentialAddresses (from 3), ManagerInfos (from 3)
//   OSInfo           Name, VersionMajor, VersionMinor, OSType, OSCaps, ServicePack,
//                    ArchitectureEdition, SuiteMask, ProductType (the table's order, not
//                    the members')
//   HardwareInfo     ProcessorName, ProcessorFrequency, MemorySize, MacAddresses
//   CentralizedInfo  ZdmID, ZdmHost, LastZdmConnectionTime (from 3)
//   AgentInfo        Name, Version, Capabilities
//   MachineData      Title, Description
//   Machine          ID, Info, Settings, Status, Transition, MachineAddress,
//                    LastConnectionTime
//
// Nested records are written under a record version: OS, Hardware, CentralizedInfo, each
// "Agents" item, Info and Settings of a Machine under 3, each "ManagerInfos" item under 2.
// A field carries its version only where the version in force changes, so inside the
// "Info" of a Machine only the "ManagerInfos" items are marked. "Role" holds the field
// "MachineRole" with the enumerator's name ("ROLE_QRV", "ROLE_ZDM", "ROLE_SS"); a value
// without a name travels as its decimal text, with a warning (0x9c0008) either way.
//
// Each field is read under its own guard: a field that is missing or unreadable keeps its
// value while the version in force is below the version from which the field exists (1
// unless noted above); from there on the deserializer's error passes to the caller.
#include "core/records/machine_manager.h"
#include "serialization/generic_forms.h"

#include <list>
#include <vector>

namespace MachineManagement {

Serialization::Serializer& SaveMachineInfo(Serialization::Serializer& s, const MachineInfo& info);
Serialization::Deserializer& LoadMachineInfo(Serialization::Deserializer& d, MachineInfo& info);
Serialization::Serializer& SaveOSInfo(Serialization::Serializer& s, const OSInfo& os);
Serialization::Deserializer& LoadOSInfo(Serialization::Deserializer& d, OSInfo& os);
Serialization::Serializer& SaveHardwareInfo(Serialization::Serializer& s, const HardwareInfo& hardware);
Serialization::Deserializer& LoadHardwareInfo(Serialization::Deserializer& d, HardwareInfo& hardware);
Serialization::Serializer& SaveCentralizedInfo(Serialization::Serializer& s, const CentralizedInfo& info);
Serialization::Deserializer& LoadCentralizedInfo(Serialization::Deserializer& d, CentralizedInfo& info);
Serialization::Serializer& SaveAgentInfo(Serialization::Serializer& s, const AgentInfo& agent);
Serialization::Deserializer& LoadAgentInfo(Serialization::Deserializer& d, AgentInfo& agent);
// "list" with one "item" per agent, each under version 3.
Serialization::Serializer& SaveAgentInfoList(Serialization::Serializer& s, const std::list<AgentInfo>& agents);
Serialization::Deserializer& LoadAgentInfoList(Serialization::Deserializer& d, std::list<AgentInfo>& agents);
// "vector" with one "item" per interface, each under version 2.
Serialization::Serializer& SaveInterfaceInfoVector(Serialization::Serializer& s,
                                                   const std::vector<ServiceManagement::InterfaceInfo>& schema);
Serialization::Deserializer& LoadInterfaceInfoVector(Serialization::Deserializer& d,
                                                     std::vector<ServiceManagement::InterfaceInfo>& schema);
// The field "MachineRole" inside the open field.
Serialization::Serializer& SaveMachineRole(Serialization::Serializer& s, const MachineRole& role);
Serialization::Deserializer& LoadMachineRole(Serialization::Deserializer& d, MachineRole& role);
Serialization::Serializer& SaveMachineData(Serialization::Serializer& s, const MachineData& data);
Serialization::Deserializer& LoadMachineData(Serialization::Deserializer& d, MachineData& data);
Serialization::Serializer& SaveMachine(Serialization::Serializer& s, const Machine& machine);
Serialization::Deserializer& LoadMachine(Serialization::Deserializer& d, Machine& machine);

// The record version of the nested records.
constexpr uint64_t kMachineRecordVersion = 3;

}  // namespace MachineManagement

namespace Serialization {

// How the records travel as call arguments, fields and items.
template <>
struct Form<MachineManagement::MachineInfo>
    : FunctionForm<MachineManagement::MachineInfo, 0, MachineManagement::SaveMachineInfo,
                   MachineManagement::LoadMachineInfo> {};
template <>
struct Form<MachineManagement::MachineData>
    : FunctionForm<MachineManagement::MachineData, 0, MachineManagement::SaveMachineData,
                   MachineManagement::LoadMachineData> {};
template <>
struct Form<MachineManagement::Machine>
    : FunctionForm<MachineManagement::Machine, 0, MachineManagement::SaveMachine, MachineManagement::LoadMachine> {};
template <>
struct Form<MachineManagement::OSInfo>
    : FunctionForm<MachineManagement::OSInfo, MachineManagement::kMachineRecordVersion, MachineManagement::SaveOSInfo,
                   MachineManagement::LoadOSInfo> {};
template <>
struct Form<MachineManagement::HardwareInfo>
    : FunctionForm<MachineManagement::HardwareInfo, MachineManagement::kMachineRecordVersion,
                   MachineManagement::SaveHardwareInfo, MachineManagement::LoadHardwareInfo> {};
template <>
struct Form<MachineManagement::CentralizedInfo>
    : FunctionForm<MachineManagement::CentralizedInfo, MachineManagement::kMachineRecordVersion,
                   MachineManagement::SaveCentralizedInfo, MachineManagement::LoadCentralizedInfo> {};
template <>
struct Form<MachineManagement::AgentInfo>
    : FunctionForm<MachineManagement::AgentInfo, MachineManagement::kMachineRecordVersion,
                   MachineManagement::SaveAgentInfo, MachineManagement::LoadAgentInfo> {};
template <>
struct Form<MachineManagement::MachineRole>
    : FunctionForm<MachineManagement::MachineRole, 0, MachineManagement::SaveMachineRole,
                   MachineManagement::LoadMachineRole> {};

}  // namespace Serialization
