#include "binding/service_calls_manager.h"

#include "binding/component_info.h"
#include "binding/request.h"

namespace Core {

namespace {

enum : uint64_t {
    kSiteUnknownMethod = 0x00B9011200000002ull,
    kSiteNoSender = 0x00AD013400000001ull,
};

}  // namespace

const char kServiceCallsManagerName[] = "ServiceCallsManager";

const ComponentInfo& ServiceCallsManagerComponentStub::GetComponentInfo()
{
    return ComponentInfoImpl<kServiceCallsManagerId>::Instance();
}

void ServiceCallsManagerComponentStub::CreateRoutine(std::unique_ptr<Routine>& routine, uint32_t methodId,
                                                     const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                     const boost::weak_ptr<CompletionHandler>& handler)
{
    if (methodId != 1)
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    Binding::Detail::RoutineDescriptor d{kServiceCallsManagerName, "GetConnectedUserInfo", interfaceVersion};
    Binding::Detail::CreateRoutine(routine, m_component, &ServiceCallsManager::GetConnectedUserInfo, d, body, length,
                                   handler, {"info", 0});
}

Common::Error ServiceCallsManager_Proxy::GetConnectedUserInfo(User& info)
{
    return Binding::Detail::SubmitThrough(m_sender.get(), kSiteNoSender, [&info] {
        Binding::Detail::MethodDescriptor d(kServiceCallsManagerId, 1, kServiceCallsManagerName,
                                            "GetConnectedUserInfo", 1, 1);
        return Binding::Detail::MakeRequest<User&>(d, {info, "info", 0});
    });
}

}  // namespace Core
