// The components of the test-settings module: the agent's own (module/component_list.cpp,
// built here under the name BuildAgentComponentList), with two settings that the host's
// environment gives, installed when the service builds its components:
// - AGENT_TEST_CLOCK_START_MS names an instant (milliseconds since 1970-01-01 00:00 UTC):
//   the agent's clock is put there and runs on with real time, so that its timers keep
//   running. The zone is the host's TZ, as always.
// - AGENT_TEST_REMOTE_HOSTS lists host names, separated by commas, that a conversion to a
//   virtual machine takes for other machines although their addresses are this machine's
//   (every loopback address is); any other name is judged as usual.
// Without a variable its setting stays as the agent has it. Tests only: nothing of the agent
// itself reads these variables.
#include "binding/component_model_provider.h"
#include "common/text.h"
#include "module/component_list.h"
#include "network/adapters.h"
#include "platform/clock.h"
#include "policy/appliers/conversion.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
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

void TakeHostsForRemote()
{
    const char* hosts = std::getenv("AGENT_TEST_REMOTE_HOSTS");
    if (!hosts || !*hosts)
        return;
    std::set<std::u16string> remote;
    std::istringstream list(hosts);
    for (std::string host; std::getline(list, host, ',');)
        if (!host.empty())
            remote.insert(Common::Utf8ToWide(host));
    PolicyManagement::SetLocalHostTest([remote](const std::u16string& host) {
        return remote.count(host) == 0 && Network::IsLocalHost(host);
    });
}

}  // namespace

void BuildComponentList(Core::ComponentList& list)
{
    StartTestClock();
    TakeHostsForRemote();
    BuildAgentComponentList(list);
}
