// Agent records from the values of a key of the registry stand-in.
#include "logs/agent_info_reader.h"

#include "common/registry.h"
#include "common/text.h"
#include "common/testing/temp_dir.h"
#include "common/windows_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using MachineManagement::AgentInfo;

const std::u16string kAgents = u"Software\\Vornite\\QRV\\Settings\\MachineManager\\Agents";

class AgentInfos : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("agents-")); }

    void Put(const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data)
    {
        Windows::Registry::Location hklm(0);
        ASSERT_TRUE(Windows::Registry::WriteValue(hklm, kAgents, name, data.data(), static_cast<uint32_t>(data.size()), type));
    }

    CommonTesting::StateDir m_state;
};

TEST_F(AgentInfos, AKeyWithoutValues)
{
    EXPECT_TRUE(ReadAgentInfos(Utils::RegistrySectionWin::Open(kAgents, 0)).empty());
}

TEST_F(AgentInfos, OneAgentPerValueInTheRegistrysOrder)
{
    Put(u"Backup Agent", Common::REG_SZ, {'1', 0, '0', 0, '.', 0, '5', 0, 0, 0});
    Put(u"Empty", Common::REG_SZ, {});
    // A number is read as UTF-16 units like any other data: 0x00420041 is "AB".
    Put(u"Counter", Common::REG_DWORD, {0x41, 0x00, 0x42, 0x00});

    Utils::RegistrySectionPtr section = Utils::RegistrySectionWin::Open(kAgents, 0);
    std::list<AgentInfo> agents = ReadAgentInfos(section);
    std::vector<std::u16string> names = section->ListValueNames();
    ASSERT_EQ(agents.size(), 3u);
    ASSERT_EQ(names.size(), 3u);
    auto name = names.begin();
    for (const AgentInfo& agent : agents) {
        EXPECT_EQ(agent.Name, *name++);
        EXPECT_EQ(agent.Capabilities, 1u);
        std::u16string expected = agent.Name == u"Backup Agent" ? u"10.5" : agent.Name == u"Counter" ? u"AB" : u"";
        EXPECT_EQ(agent.Version, expected) << Common::WideToUtf8(agent.Name);
    }
    // A name with no value behind it gives an agent without a version.
    EXPECT_EQ(AgentInfoReader(section)(u"Missing"), (AgentInfo{u"Missing", u"", 1}));
}

}  // namespace
