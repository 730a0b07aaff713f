#include "machine/service_manager_impl.h"

namespace ServiceManagement {

ServiceManagerImpl::ServiceManagerImpl()
{
    Register<ServiceManager>(this);
    Register<ServiceManagerImpl>(this);
}

Common::Error ServiceManagerImpl::GetServiceSchema(std::vector<InterfaceInfo>& schema) const
{
    schema.clear();
    ComponentManagement::ComponentManager* manager = m_manager.load();
    if (!manager)
        return Common::Error::NoError();
    for (uint32_t number : manager->GetComponentNumbers()) {
        ComponentManagement::Component* component = manager->GetComponent(number);
        if (!component)
            continue;
        InterfaceInfo info;
        info.ID = number;
        info.Version = static_cast<uint32_t>(component->GetInterfaceVersion());
        info.MinVersion = static_cast<uint32_t>(component->GetSecondVersion());
        schema.push_back(info);
    }
    return Common::Error::NoError();
}

}  // namespace ServiceManagement
