#include "datasync/sync_slot.h"

#include "binding/component_info.h"
#include "datasync/sync_site.h"

namespace DataSynchronization {

const char kSyncSlotName[] = "SyncSlot";

namespace {
const uint64_t kSiteUnknownMethod = 0x00B2010200000001ull;
}  // namespace

const Core::ComponentInfo& SyncSlotComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kSyncSiteComponent>::Instance();
}

void SyncSlotComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                          const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                          const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    Binding::Detail::RoutineDescriptor d{kSyncSlotName, "", interfaceVersion};
    SyncSlot* slot = m_slot;
    switch (methodId) {
    case 1:
        d.MethodName = "Upload";
        return CreateRoutine(routine, slot, &SyncSlot::Upload, d, body, length, handler, {"bindingInfo", 0},
                             {"cards", 0});
    case 2:
        d.MethodName = "BeginDownload";
        return CreateRoutine(routine, slot, &SyncSlot::BeginDownload, d, body, length, handler, {"bindingInfo", 0},
                             {"cards", 0});
    case 3:
        d.MethodName = "EndDownload";
        return CreateRoutine(routine, slot, &SyncSlot::EndDownload, d, body, length, handler, {"bindingInfo", 0});
    case 4:
        d.MethodName = "StartSync";
        return CreateRoutine(routine, slot, &SyncSlot::StartSync, d, body, length, handler, {"options", 0},
                             {"result", 0});
    case 5:
        d.MethodName = "StopSync";
        return CreateRoutine(routine, slot, &SyncSlot::StopSync, d, body, length, handler, {"bindingInfo", 0});
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace DataSynchronization
