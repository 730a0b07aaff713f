#pragma once
// What the components inside the service see of the machine manager, component 145
// "MachineManager": its interface, taken from the component's interface registry, and
// the in-memory records it hands out. The component itself and the records' written forms
// belong to the machine subsystem, which completes MachineInfo with the rest of its parts
// (names, role, hardware, management link, agents, addresses, served interfaces).
//
// Every method returns a Common::Error (the no-error value on success) and gives its
// results through reference arguments. Callers must be prepared for the component to be
// absent: the component manager answers null for number 145 until it is registered.
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>
#include <string>

namespace MachineManagement {

// Bits of OSInfo::OSCaps.
enum : uint32_t {
    // The machine runs the bootable agent (booted from rescue media), not its own system.
    kOSCapsBootableAgent = 1,
};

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

struct MachineInfo {
    std::u16string Name;
    std::u16string OriginalName;
    OSInfo OS;
    std::u16string Architecture;
};

struct MachineData {
    std::u16string Title;
    std::u16string Description;
};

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
