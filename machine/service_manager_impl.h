#pragma once
// ServiceManagement::ServiceManagerImpl: component 221 "ServiceManager" inside the module,
// for the module's own callers (the machine manager copies its schema into every machine
// description). Remote callers are answered by the server dispatcher's own service manager.
//
// Its schema lists every component registered with the component manager, in ascending
// number, with the versions the component itself declares (interface version and lowest
// version) and Features 0. Before Initialize it answers an empty schema.
#include "binding/component.h"
#include "binding/service_manager.h"

#include <atomic>
#include <memory>

namespace ServiceManagement {

class ServiceManagerImpl : public ServiceManager, public ComponentManagement::Component {
public:
    ServiceManagerImpl();

    Common::Error GetServiceSchema(std::vector<InterfaceInfo>& schema) const override;

    uint32_t GetNumber() const override { return kServiceManagerId; }
    std::string GetName() const override { return kServiceManagerName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    uint64_t GetSecondVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override { m_manager = manager; }

private:
    std::atomic<ComponentManagement::ComponentManager*> m_manager{nullptr};
};

}  // namespace ServiceManagement
