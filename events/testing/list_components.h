#pragma once
// Test support: a component manager over a component list, for the tests of those who find
// the event manager through their component manager. Tests only.
#include "binding/component.h"
#include "binding/component_model_provider.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace EventsTesting {

// A component manager holding the components of a list.
class ListComponents : public ComponentManagement::ComponentManager {
public:
    explicit ListComponents(Core::ComponentList& list) : m_list(list) {}
    ComponentManagement::Component* GetComponent(uint32_t number) override
    {
        for (auto& entry : m_list)
            if (entry.component->GetNumber() == number)
                return entry.component.get();
        return nullptr;
    }
    std::vector<uint32_t> GetComponentNumbers() override { return {}; }
    void RegisterComponent(std::unique_ptr<ComponentManagement::Component>) override {}
    void RequireComponent(uint32_t, uint32_t) override {}
    void ForEachComponent(ComponentManagement::ComponentWalker&) override {}

private:
    Core::ComponentList& m_list;
};

}  // namespace EventsTesting
