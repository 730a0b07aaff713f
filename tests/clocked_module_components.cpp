// The components of the clocked test module: the agent's own (module/component_list.cpp,
// built here under the name BuildAgentComponentList), on a clock that the host's
// environment sets. AGENT_TEST_CLOCK_START_MS names an instant (milliseconds since
// 1970-01-01 00:00 UTC); when the service builds its components, the agent's clock is put
// at that instant and runs on with real time from there, so that its timers keep running.
// Without the variable the real clock stays. The zone is the host's TZ, as always. Tests
// only: nothing of the agent itself reads the variable.
#include "binding/component_model_provider.h"
#include "module/component_list.h"
#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

void BuildAgentComponentList(Core::ComponentList& list);

namespace {

void StartTestClock()
{
    const char* start = std::getenv("AGENT_TEST_CLOCK_START_MS");
    if (!start || !*start)
        return;
    char* end = nullptr;
    const long long at = std::strtoll(start, &end, 10);
    if (*end != '\0')
        return;
    const auto origin = std::chrono::steady_clock::now();
    Platform::SetClockSource([at, origin] {
        return static_cast<int64_t>(at) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - origin)
                                              .count();
    });
}

}  // namespace

void BuildComponentList(Core::ComponentList& list)
{
    StartTestClock();
    BuildAgentComponentList(list);
}
