#pragma once
// A component for tests of the service road: it records each step of its life ("init N",
// "post-init N", "deinit N") in the test event log (core/service/testing/event_log.h) and
// requires the components it is given when it is initialised. Tests only.
#include "binding/component.h"
#include "core/service/testing/event_log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CoreTesting {

class TestComponent : public ComponentManagement::Component {
public:
    explicit TestComponent(uint32_t number, std::vector<uint32_t> requires = {})
        : m_number(number), m_requires(std::move(requires))
    {
    }

    uint32_t GetNumber() const override { return m_number; }
    std::string GetName() const override { return "Test" + std::to_string(m_number); }
    uint64_t GetInterfaceVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        for (uint32_t required : m_requires)
            manager->RequireComponent(m_number, required);
        RecordEvent("init " + std::to_string(m_number));
    }
    void PostInitialize() override { RecordEvent("post-init " + std::to_string(m_number)); }
    void Deinitialize() override { RecordEvent("deinit " + std::to_string(m_number)); }

private:
    uint32_t m_number;
    std::vector<uint32_t> m_requires;
};

}  // namespace CoreTesting
