#pragma once
// Test support: a component manager that holds no component, for the components whose tests
// hand them everything they would look up (a recording event sender, say). Tests only.
#include "binding/component.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace BindingTesting {

class NoComponents : public ComponentManagement::ComponentManager {
public:
    ComponentManagement::Component* GetComponent(uint32_t) override { return nullptr; }
    std::vector<uint32_t> GetComponentNumbers() override { return {}; }
    void RegisterComponent(std::unique_ptr<ComponentManagement::Component>) override {}
    void RequireComponent(uint32_t, uint32_t) override {}
    void ForEachComponent(ComponentManagement::ComponentWalker&) override {}
};

}  // namespace BindingTesting
