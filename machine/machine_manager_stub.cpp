#include "machine/machine_manager_stub.h"

#include "machine/machine_records.h"

namespace MachineManagement {

const char kMachineManagerName[] = "MachineManager";

namespace {
const uint64_t kSiteUnknownMethod = 0x0091010200000001ull;
}  // namespace

const Core::ComponentInfo& MachineManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kMachineManagerId>::Instance();
}

void MachineManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    Binding::Detail::RoutineDescriptor d{kMachineManagerName, "", interfaceVersion};
    MachineManager* c = m_component;
    const MachineManager* constant = m_component;
    switch (methodId) {
    case 1:
        d.MethodName = "GetMachineID";
        return CreateRoutine(routine, constant, &MachineManager::GetMachineID, d, body, length, handler, {"id", 2});
    case 2:
        d.MethodName = "GetMachineInfo";
        return CreateRoutine(routine, constant, &MachineManager::GetMachineInfo, d, body, length, handler,
                             {"info", 2});
    case 3:
        d.MethodName = "SetMachineData";
        return CreateRoutine(routine, c, &MachineManager::SetMachineData, d, body, length, handler, {"data", 0});
    case 4:
        d.MethodName = "GetMachineData";
        return CreateRoutine(routine, constant, &MachineManager::GetMachineData, d, body, length, handler,
                             {"data", 2});
    case 5:
        d.MethodName = "SetStandalone";
        return CreateRoutine(routine, c, &MachineManager::SetStandalone, d, body, length, handler);
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace MachineManagement
