#pragma once
// The real host with the outside components' test servers (tests/outside_components/) on a
// fresh state directory, and a local access point to it (CreateLocalAccessPoint(35, ...)):
// the fixture of the tests of the archive, disk, file-backup and migration clients. The
// host loads the outside-components test module, where the test servers are the only
// components; a suite that needs the agent's own components beside them installs the
// agent's module with the test servers' plugin (OutsidePlugin()) instead. The journal of
// the test servers and their fixtures live in the host's state directory, which is the
// test process's too. Tests only.
#include "binding/access_point.h"
#include "binding/local_access_point.h"
#include "common/error.h"
#include "common/text.h"
#include "tests/harness/served_host_test.h"
#include "tests/outside_components/scripted_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace EndToEnd {

inline std::string ErrorMessage(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

class OutsideHostTest : public ServedHostTest {
protected:
    std::string Module() const override { return OutsideModule(); }

    void SetUp() override
    {
        ServedHostTest::SetUp();
        if (HasFatalFailure())
            return;
        Common::Error why = Binding::CreateLocalAccessPoint(35, nullptr, m_point);
        ASSERT_TRUE(why.IsSuccess()) << ErrorMessage(why);
    }
    void TearDown() override
    {
        m_point.reset();
        ServedHostTest::TearDown();
    }

    // The journal's lines, in order.
    std::vector<std::string> Journal()
    {
        std::ifstream in(m_host.State() + "/" + ::OutsideComponents::kJournalFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The named parameters of each served call, one line per call
    // (tests/outside_components/scripted_component.h).
    std::vector<std::string> NamedParameters()
    {
        std::ifstream in(m_host.State() + "/" + ::OutsideComponents::kParametersJournalFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The journal lines, and the named-parameter lines, of the test server's calls of the
    // method.
    std::vector<std::string> CallsOf(uint32_t component, uint32_t method)
    {
        return Matching(Journal(), CallKey(component, method));
    }
    std::vector<std::string> NamedParametersOf(uint32_t component, uint32_t method)
    {
        return Matching(NamedParameters(), CallKey(component, method));
    }

    // The fixture of the component's method (tests/outside_components/scripted_component.h).
    void Fixture(uint32_t component, uint32_t method, const std::string& xml)
    {
        const std::string folder =
            m_host.State() + "/" + ::OutsideComponents::kFixtureFolder + "/" + std::to_string(component);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + std::to_string(method) + ".xml") << xml;
    }

    // Runs the request (the holder's, empty or not) as a call job of the access point; the
    // job chooses the version unless one is selected. The call's result.
    Common::Error Send(std::unique_ptr<Binding::Request>& request)
    {
        Common::Error result;
        Binding::Detail::SubmitRequest(result, *m_point, std::move(request));
        return result;
    }

    std::unique_ptr<Binding::AccessPoint> m_point;

private:
    // How both journals name a call: its component, then its method.
    static std::string CallKey(uint32_t component, uint32_t method)
    {
        return "\"component\":" + std::to_string(component) + ",\"method\":" + std::to_string(method) + ",";
    }
    static std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& part)
    {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
};

// The agent's module with the test servers' plugin: the agent's own components (the real
// task manager among them) beside the scripted ones, and a client of the agent's local
// pipe. The machine is never restarted: the host's power requests go to a file, which must
// stay absent.
class OutsidePluginHostTest : public OutsideHostTest {
protected:
    void Install() override { m_host.UseModuleWithPlugin(AgentModule(), OutsidePlugin()); }
    std::map<std::string, std::string> Environment() const override
    {
        return {{"AGENT_MACHINE_POWER_LOG", m_host.State() + "-power.log"}};
    }
    void SetUp() override
    {
        OutsideHostTest::SetUp();
        if (HasFatalFailure())
            return;
        client = Client();
        ASSERT_TRUE(client);
    }
    void TearDown() override
    {
        client.reset();
        EXPECT_FALSE(std::ifstream(m_host.State() + "-power.log").good()) << "a power request was made";
        OutsideHostTest::TearDown();
    }

    std::unique_ptr<CallClient> client;
};

}  // namespace EndToEnd
