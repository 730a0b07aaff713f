#pragma once
// The server-side stub of the machine manager, component 145 "MachineManager": methods
// 1 GetMachineID ("id", out), 2 GetMachineInfo ("info", out), 3 SetMachineData ("data",
// in), 4 GetMachineData ("data", out) and 5 SetStandalone (no argument), served at every
// interface version from 1 to 3. Any other number throws 0xAD000B
// "ERROR_UNKNOWN_COMPONENT_METHOD". An unreadable "data" is not reported: the method gets
// what could be read, two empty texts when nothing could.
#include "binding/routine.h"
#include "core/records/machine_manager.h"

namespace MachineManagement {

extern const char kMachineManagerName[];  // "MachineManager"

class MachineManagerComponentStub : public Core::ComponentStub {
public:
    // The component is not owned; it must outlive the stub's routines.
    explicit MachineManagerComponentStub(MachineManager* component) : m_component(component) {}

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    MachineManager* m_component;
};

}  // namespace MachineManagement
