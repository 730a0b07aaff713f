#include "common/machine_control.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Common::MachinePowerAction;

struct Request {
    MachinePowerAction action;
    bool force;
};

// Every test here records requests; none reaches the init system.
class MachineControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = Common::SetMachinePowerHook([this](MachinePowerAction action, bool force) {
            m_requests.push_back({action, force});
            return m_answers.empty() ? 0u : Next();
        });
    }
    void TearDown() override { Common::SetMachinePowerHook(m_previous); }

    uint32_t Next()
    {
        uint32_t a = m_answers.front();
        m_answers.erase(m_answers.begin());
        return a;
    }

    Common::MachinePowerHook m_previous;
    std::vector<Request> m_requests;
    std::vector<uint32_t> m_answers;
};

TEST_F(MachineControl, RequestsGoToTheHook)
{
    EXPECT_EQ(Common::RestartMachine(false), 0u);
    EXPECT_EQ(Common::ShutdownMachine(true), 0u);
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(m_requests[0].action, MachinePowerAction::kRestart);
    EXPECT_FALSE(m_requests[0].force);
    EXPECT_EQ(m_requests[1].action, MachinePowerAction::kShutdown);
    EXPECT_TRUE(m_requests[1].force);
}

TEST_F(MachineControl, ALockedMachineIsAskedOnceMoreWithForce)
{
    m_answers = {1271, 0};
    EXPECT_EQ(Common::RestartMachine(false), 0u);
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_TRUE(m_requests[1].force);

    m_requests.clear();
    m_answers = {1271, 1271};
    EXPECT_EQ(Common::RestartMachine(false), 1271u);
    EXPECT_EQ(m_requests.size(), 2u);

    // Other failures are not retried, nor is a forced request.
    m_requests.clear();
    m_answers = {5};
    EXPECT_EQ(Common::ShutdownMachine(false), 5u);
    m_answers = {1271};
    EXPECT_EQ(Common::ShutdownMachine(true), 1271u);
    EXPECT_EQ(m_requests.size(), 2u);
}

TEST(NetworkConnections, NothingToCancel) { EXPECT_TRUE(Common::CancelNetworkConnections().IsSuccess()); }

}  // namespace
