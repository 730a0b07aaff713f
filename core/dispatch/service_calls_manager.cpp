#include "core/dispatch/service_calls_manager.h"

#include "binding/component_info.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/user_info.h"

namespace Core {

namespace {

enum : uint64_t {
    kSiteNoCaller = 0x00B9011200000001ull,
    kSiteUnknownMethod = 0x00B9011200000002ull,
};

}  // namespace

const char kServiceCallsManagerName[] = "ServiceCallsManager";

Common::Error ServiceCallsManagerImpl::GetConnectedUserInfo(User& info)
{
    if (!m_token)
        return Common::Error(kSiteNoCaller, DispatchErrorCode::kNoCallerToken);
    info.UID = m_token->GetSidString();
    info.Name = AccountText(*m_token);
    return Common::Error();
}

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

}  // namespace Core
