#pragma once
// Core::ComponentModelProvider: what hands the service host the components to serve, each
// with the stub that turns its calls into routines.
#include "binding/component.h"
#include "binding/routine.h"

#include <memory>
#include <vector>

namespace Core {

// One component and its stub, owned by the entry until the service host takes them.
struct ComponentListEntry {
    std::unique_ptr<ComponentManagement::Component> component;
    std::unique_ptr<ComponentStub> stub;
};
typedef std::vector<ComponentListEntry> ComponentList;

class ComponentModelProvider {
public:
    virtual ~ComponentModelProvider() = default;
    // Fills a new list; the caller owns it. Failures are thrown as Common::Error.
    virtual void GetComponents(std::unique_ptr<ComponentList>& list) = 0;
};

}  // namespace Core
