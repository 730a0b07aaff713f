// The components of the test module: 3 (which requires 9), 5 and 9, each recording its
// steps in the test event log, a dispatcher that records its network steps, and a sink of
// the logging server that records each error received. With
// AGENT_TEST_HOLD_FILE set, component 3 records "holding" and waits (at most 60 s) until
// that file exists before it initialises, so that a test can act while the start is under
// way.
#include "common/text.h"
#include "core/service/testing/event_log.h"
#include "core/service/testing/service_fixture.h"
#include "core/service/testing/test_component.h"
#include "module/component_list.h"
#include "module/start_component_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// One line per error: "pipe error" and, for each error of the chain, its code and text.
class RecordingLogSink : public Core::ErrorHandler {
public:
    void HandleError(const Common::Error& error) override
    {
        std::string line = "pipe error";
        for (Common::Error e = error; e.IsFailure(); e = e.Reason()) {
            char code[16];
            std::snprintf(code, sizeof code, "%08X", e.Code());
            line += std::string(" ") + code + " \"" + Common::WideToUtf8(e.Text()) + "\"";
        }
        CoreTesting::RecordEvent(line);
    }
    static void Make(std::unique_ptr<Core::ErrorHandler>& handler, ComponentManagement::ComponentManager*)
    {
        handler.reset(new RecordingLogSink);
    }
};

const bool kLogSinkInstalled = (Core::SetLogHandlerFactory(&RecordingLogSink::Make), true);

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
    (void)kLogSinkInstalled;
    Append(list, new HeldComponent);
    Append(list, new CoreTesting::TestComponent(5));
    Append(list, new CoreTesting::TestComponent(9));
}
