#pragma once
// How the module's components join the component list: each with its stub, its interface
// registry filled before anyone else sees it.
//
// RegisterComponentInterfaces takes the implementation and its stub over, registers the
// ComponentManagement::Component key and the keys of the served interfaces (up to three
// places; a component with one interface names it once and it fills all three), and
// appends the entry. AddComponent is the one factory of a served component: it makes the
// stub over the first served interface, registers as above, then registers the key of the
// implementation class. What either makes before the entry is in the list is freed when a
// step fails; the failure reaches the caller.
#include "binding/component.h"
#include "binding/component_model_provider.h"

#include <memory>
#include <utility>

namespace ComponentManagement {

template <class I1, class I2 = I1, class I3 = I1, class Implementation>
Component* RegisterComponentInterfaces(Core::ComponentList& list, std::unique_ptr<Implementation> implementation,
                                       std::unique_ptr<Core::ComponentStub> stub)
{
    Implementation* whole = implementation.get();
    Component* component = whole;
    component->Register<Component>(component);
    component->Register<I1>(whole);
    component->Register<I2>(whole);
    component->Register<I3>(whole);
    Core::ComponentListEntry entry;
    entry.component = std::move(implementation);
    entry.stub = std::move(stub);
    list.push_back(std::move(entry));
    return component;
}

// `ImplementationKey` is the class whose key names the whole object (the implementation
// class, or the class it is known by when a subclass adds loading to it).
template <class Stub, class ImplementationKey, class I1, class I2 = I1, class I3 = I1, class Implementation>
Component* AddComponent(Core::ComponentList& list, std::unique_ptr<Implementation> implementation)
{
    Implementation* whole = implementation.get();
    std::unique_ptr<Core::ComponentStub> stub(new Stub(static_cast<I1*>(whole)));
    Component* component = RegisterComponentInterfaces<I1, I2, I3>(list, std::move(implementation), std::move(stub));
    component->Register<ImplementationKey>(whole);
    return component;
}

}  // namespace ComponentManagement
