#pragma once
// What the policy logic uses of the instance manager (component 129): an instance's Type,
// by which the applier is chosen, and the refresh of an instance's backup summary after a
// change of one of its plans.
#include "common/guid.h"

#include <cstdint>

namespace ComponentManagement {
class ComponentManager;
}

namespace InstanceManagement {
class InstanceManager;
}

namespace PolicyManagement {

class InstanceManagerAccess {
public:
    // Takes the interface of component 129; 0xA2001C (text 1734) when the component or its
    // interface is missing.
    void Attach(ComponentManagement::ComponentManager* manager);

    // The Type of the instance; the manager's error result is thrown, 0xA20012 (text 1777)
    // when it returns no record.
    uint32_t GetInstanceType(const Common::GUID& instanceId) const;
    // The manager's error result is thrown.
    void RefreshInstance(const Common::GUID& instanceId) const;

private:
    InstanceManagement::InstanceManager* m_manager = nullptr;
};

}  // namespace PolicyManagement
