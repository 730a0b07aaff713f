// The components of the test module: 3 (which requires 9), 5 and 9, each recording its
// steps in the test event log, and a dispatcher that records its network steps. With
// AGENT_TEST_HOLD_FILE set, component 3 records "holding" and waits (at most 60 s) until
// that file exists before it initialises, so that a test can act while the start is under
// way.
#include "core/service/testing/event_log.h"
#include "core/service/testing/service_fixture.h"
#include "core/service/testing/test_component.h"
#include "module/component_list.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

class HeldComponent : public CoreTesting::TestComponent {
public:
    HeldComponent() : TestComponent(3, {9}) {}
    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        const char* hold = std::getenv("AGENT_TEST_HOLD_FILE");
        if (hold && *hold) {
            CoreTesting::RecordEvent("holding");
            for (int i = 0; i < 6000 && ::access(hold, F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        TestComponent::Initialize(manager);
    }
};

const bool kDispatcherInstalled =
    (Core::SetServerDispatcherFactory(&CoreTesting::RecordingDispatcher::Make), true);

void Append(Core::ComponentList& list, ComponentManagement::Component* component)
{
    Core::ComponentListEntry entry;
    entry.component.reset(component);
    list.push_back(std::move(entry));
}

}  // namespace

void BuildComponentList(Core::ComponentList& list)
{
    (void)kDispatcherInstalled;
    Append(list, new HeldComponent);
    Append(list, new CoreTesting::TestComponent(5));
    Append(list, new CoreTesting::TestComponent(9));
}
