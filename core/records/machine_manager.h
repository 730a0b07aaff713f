#pragma once
// What the components inside the service see of the machine manager, component 145
// "MachineManager": its interface, taken from the component's interface registry, and
// the in-memory records it hands out. The component itself and the records' written forms
// belong to the machine subsystem (machine/).
//
// Every method returns a Common::Error (the no-error value on success) and gives its
// results through reference arguments. Callers must be prepared for the component to be
// absent: the component manager answers null for number 145 until it is registered.
#include "binding/service_manager.h"
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace MachineManagement {

// Bits of OSInfo::OSCaps.
enum : uint32_t {
    // The machine runs the bootable agent (booted from rescue media), not its own system.
    kOSCapsBootableAgent = 1,
};

// The role of the machine: which kind of program runs there and describes it.
enum MachineRole : uint32_t {
    ROLE_QRV = 0,  // a managed machine: the agent itself
    ROLE_ZDM = 1,  // a management server
    ROLE_SS = 2,   // a storage server
};

// The fields are declared in this order; they are written in another (machine/machine_records.h).
struct OSInfo {
    std::u16string Name;
    uint32_t OSType = 1;
    uint32_t OSCaps = 0;
    uint32_t VersionMajor = 0;
    uint32_t VersionMinor = 0;
    uint32_t ServicePack = 0;
    uint32_t ArchitectureEdition = 1;
    uint32_t SuiteMask = 0;
    uint32_t ProductType = 0;
};

struct HardwareInfo {
    std::u16string ProcessorName;
    uint32_t ProcessorFrequency = 0;
    uint64_t MemorySize = 0;
    std::vector<std::u16string> MacAddresses;
};

// The management server that manages the machine; an all-zero ZdmID when none does.
struct CentralizedInfo {
    Common::GUID ZdmID;
    std::u16string ZdmHost;
    int64_t LastZdmConnectionTime = 0;
};

// One agent installed on the machine.
struct AgentInfo {
    std::u16string Name;
    std::u16string Version;
    uint32_t Capabilities = 0;
};

struct MachineInfo {
    std::u16string Name;
    std::u16string OriginalName;
    OSInfo OS;
    std::u16string Architecture;
    MachineRole Role = ROLE_QRV;
    HardwareInfo Hardware;
    MachineManagement::CentralizedInfo CentralizedInfo;
    std::list<AgentInfo> Agents;
    std::vector<std::u16string> ResidentialAddresses;
    // The component interfaces served on the machine.
    std::vector<ServiceManagement::InterfaceInfo> ManagerInfos;
};

struct MachineData {
    std::u16string Title;
    std::u16string Description;
};

// The management server's view of one machine: the object of a machine card.
struct Machine {
    Common::GUID ID;
    MachineInfo Info;
    MachineData Settings;
    uint32_t Status = 4;
    uint32_t Transition = 0;
    std::u16string MachineAddress;
    int64_t LastConnectionTime = 0;
};

bool operator==(const OSInfo& a, const OSInfo& b);
bool operator==(const HardwareInfo& a, const HardwareInfo& b);
bool operator==(const MachineManagement::CentralizedInfo& a, const MachineManagement::CentralizedInfo& b);
bool operator==(const AgentInfo& a, const AgentInfo& b);
bool operator==(const MachineInfo& a, const MachineInfo& b);
bool operator==(const MachineData& a, const MachineData& b);
bool operator==(const Machine& a, const Machine& b);
inline bool operator!=(const MachineInfo& a, const MachineInfo& b) { return !(a == b); }
inline bool operator!=(const Machine& a, const Machine& b) { return !(a == b); }

class MachineManager {
public:
    virtual ~MachineManager() = default;
    virtual Common::Error GetMachineID(Common::GUID& id) const = 0;
    virtual Common::Error GetMachineInfo(MachineInfo& info) const = 0;
    virtual Common::Error SetMachineData(const MachineData& data) = 0;
    virtual Common::Error GetMachineData(MachineData& data) const = 0;
    virtual Common::Error SetStandalone() = 0;
};

constexpr uint32_t kMachineManagerId = 145;

}  // namespace MachineManagement
