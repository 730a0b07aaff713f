#include "binding/service_manager.h"

#include "serialization/generic_forms.h"

namespace ServiceManagement {

namespace {

const uint64_t kSiteUnknownMethod = 0x00DD011200000001ull;

// The version from which each field must be there.
const uint64_t kFieldsSince = 1;
const uint64_t kFeaturesSince = 2;

}  // namespace

const char kServiceManagerName[] = "ServiceManager";

void SaveInterfaceInfo(Serialization::Serializer& s, const InterfaceInfo& info)
{
    s.Write("ID", info.ID);
    s.Write("Version", info.Version);
    s.Write("MinVersion", info.MinVersion);
    s.Write("Features", info.Features);
}

void LoadInterfaceInfo(Serialization::Deserializer& d, InterfaceInfo& info)
{
    using Serialization::LoadGuardedField;
    LoadGuardedField(d, kFieldsSince, "ID", info.ID);
    LoadGuardedField(d, kFieldsSince, "Version", info.Version);
    LoadGuardedField(d, kFieldsSince, "MinVersion", info.MinVersion);
    LoadGuardedField(d, kFeaturesSince, "Features", info.Features);
}

void InterfaceInfo::Save(Serialization::Serializer& s) const { SaveInterfaceInfo(s, *this); }
void InterfaceInfo::Load(Serialization::Deserializer& d) { LoadInterfaceInfo(d, *this); }

const Core::ComponentInfo& ServiceManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kServiceManagerId>::Instance();
}

void ServiceManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    if (methodId != 1)
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    Binding::Detail::RoutineDescriptor d{kServiceManagerName, "GetServiceSchema", interfaceVersion};
    Binding::Detail::CreateRoutine(routine, m_component, &ServiceManager::GetServiceSchema, d, body, length, handler,
                                   {"schema", 0});
}

}  // namespace ServiceManagement
