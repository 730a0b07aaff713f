#pragma once
// The components that the service hosts, and the manager that owns them while it runs.
//
// ComponentManagement::Component is the base of every component: its number, name and
// interface versions, and three steps of its life that the manager drives (initialisation,
// the post-initialisation hook, deinitialisation; each does nothing unless overridden). A
// component carries its own interface registry, through which a caller holding only the
// component reaches its other interfaces.
//
// ComponentManagement::ComponentManager is what a component sees of the manager: lookups by
// number, registration, and the requirements between components, which decide the order of
// ForEachComponent. Its failures are Common::Error values thrown to the caller.
#include "common/dynamic_caster.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ComponentManagement {

class ComponentManager;

class Component : public Common::DynamicCasterImpl {
public:
    ~Component() override = default;

    virtual uint32_t GetNumber() const = 0;
    virtual std::string GetName() const = 0;
    virtual uint64_t GetInterfaceVersion() const = 0;
    virtual uint64_t GetSecondVersion() const { return 1; }
    // Called once, in ascending component number, before the service takes calls; the
    // manager is given so that the component can look up and require others.
    virtual void Initialize(ComponentManager* manager) { (void)manager; }
    virtual void Deinitialize() {}
    // Called once every component is initialised and the service add-ons have started.
    virtual void PostInitialize() {}
};

class ComponentWalker {
public:
    virtual ~ComponentWalker() = default;
    virtual void Visit(Component& component) = 0;
};

class ComponentManager {
public:
    virtual ~ComponentManager() = default;
    // The component of the number, or null; the manager keeps it.
    virtual Component* GetComponent(uint32_t number) = 0;
    // Every registered number, ascending.
    virtual std::vector<uint32_t> GetComponentNumbers() = 0;
    // Takes the component over; a number already registered keeps its first component and
    // the new one is destroyed.
    virtual void RegisterComponent(std::unique_ptr<Component> component) = 0;
    // Records that `requiring` needs `required`; throws Common::Error 0xB90008 when either
    // is not registered.
    virtual void RequireComponent(uint32_t requiring, uint32_t required) = 0;
    // Visits every component once, each after the components it requires and otherwise in
    // ascending number.
    virtual void ForEachComponent(ComponentWalker& walker) = 0;
};

// The interface of the component of the number, from the component's interface registry;
// null when there is no manager, no such component or no such interface.
template <class Interface>
Interface* FindComponentInterface(ComponentManager* manager, uint32_t number)
{
    Component* component = manager ? manager->GetComponent(number) : nullptr;
    return component ? component->Find<Interface>() : nullptr;
}

}  // namespace ComponentManagement
