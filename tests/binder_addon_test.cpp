// An add-on module that asks for a binder: the real host with the agent's own module, the
// add-on module of tests/binder_addon beside it and a configuration file naming it. The
// add-on is handed its binder before its add-ons are made, and its service add-on reaches
// the agent's machine manager (145) through it over the agent's local pipe: the identifier
// it was told is the one this process is told over a connection of its own.
#include "binding/method_descriptor.h"
#include "binding/request.h"
#include "common/guid.h"
#include "common/testing/files.h"
#include "common/text.h"
#include "core/service/testing/event_log.h"
#include "tests/harness/call_client.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kMachineIdLine[] = "machine id ";

class BinderAddon : public EndToEnd::ServedHostTest {
protected:
    void Install() override
    {
        m_events = m_host.State() + "-events.log";
        m_host.UseModuleWith(EndToEnd::AgentModule(), {{"caller.so", AGENT_BINDER_ADDON_PATH}});
        const std::string folder = std::filesystem::path(m_host.Module()).parent_path().string();
        CommonTesting::WriteFile(folder + "/caller.config",
                                 "<configuration><addons><module path='caller.so'/></addons></configuration>");
        ::chmod((folder + "/caller.config").c_str(), 0644);
    }
    std::map<std::string, std::string> Environment() const override { return {{"AGENT_TEST_EVENT_LOG", m_events}}; }

    // The event log once the add-on's call has ended (bounded).
    std::vector<std::string> EventsOnceAnswered()
    {
        std::vector<std::string> events;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            events = CoreTesting::ReadEvents(m_events);
            for (const std::string& e : events)
                if (e.rfind(kMachineIdLine, 0) == 0 || e.rfind("no answer", 0) == 0)
                    return events;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return events;
    }

    std::string m_events;
};

TEST_F(BinderAddon, ItsAddonCallsTheAgentThroughTheBinderItWasHanded)
{
    const std::vector<std::string> events = EventsOnceAnswered();
    std::string told;
    size_t handed = 0;
    for (const std::string& e : events) {
        if (e.rfind(kMachineIdLine, 0) == 0)
            told = e.substr(sizeof kMachineIdLine - 1);
        handed += e == "LoadAddons: a binder";
        EXPECT_NE(e, "LoadAddons: no binder");
    }
    // Every loader of add-on modules hands it a binder: the service host's, and the policy
    // manager's for its appliers.
    EXPECT_GE(handed, 1u);
    ASSERT_FALSE(told.empty()) << ::testing::PrintToString(events);

    std::unique_ptr<EndToEnd::CallClient> client = Client();
    ASSERT_TRUE(client);
    Common::GUID id;
    Binding::Detail::MethodDescriptor d(145, 1, "MachineManager", "GetMachineID", 3, 1);
    d.SelectedVersion = 3;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<Common::GUID&>(d, {id, "id", 2});
    Common::Error e = client->Call(*request);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_NE(id, Common::GUID());
    EXPECT_EQ(told, Common::GuidToString(id));
}

}  // namespace
