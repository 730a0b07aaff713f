#include "binding/service_manager_proxy.h"

#include "binding/request.h"
#include "serialization/generic_forms.h"

namespace ServiceManagement {

namespace {

const uint64_t kSiteNoSender = 0x00DD011200000002ull;

}  // namespace

Common::Error ServiceManager_Proxy::GetServiceSchema(std::vector<InterfaceInfo>& schema) const
{
    return Binding::Detail::SubmitThrough(m_sender.get(), kSiteNoSender, [&schema] {
        Binding::Detail::MethodDescriptor d(kServiceManagerId, 1, kServiceManagerName, "GetServiceSchema", 2, 1);
        return Binding::Detail::MakeRequest<std::vector<InterfaceInfo>&>(d, {schema, "schema", 0});
    });
}

}  // namespace ServiceManagement
