// The budgets of unfinished packet bodies: charges that never take a budget or its parent
// beyond its limit, not even while threads race, what a body buffer gives back, the budget
// that the channels of one session share, and the settings.
#include "connectivity/body_budget.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "connectivity/connection.h"
#include "connectivity/identity_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Connectivity::BodyBudget;
using Connectivity::BodyCharge;

boost::shared_ptr<BodyBudget> Budget(uint64_t limit, const boost::shared_ptr<BodyBudget>& parent = nullptr)
{
    return boost::shared_ptr<BodyBudget>(new BodyBudget(u"connection", limit, parent));
}

TEST(BodyBudget, AChargeWithoutRoomHereOrInAParentChargesNothingAnywhere)
{
    auto process = boost::shared_ptr<BodyBudget>(new BodyBudget(u"process", 150));
    auto one = Budget(100, process), two = Budget(100, process);

    EXPECT_EQ(one->Charge(100), nullptr);
    EXPECT_EQ(one->Charge(1), one.get()) << "the connection is full";
    EXPECT_EQ(two->Charge(60), process.get()) << "the process is, for another connection";
    EXPECT_EQ(two->Held(), 0u);
    EXPECT_EQ(process->Held(), 100u);
    EXPECT_EQ(two->Charge(50), nullptr);
    EXPECT_EQ(process->Held(), 150u);

    one->Refund(100);
    EXPECT_EQ(one->Held(), 0u);
    EXPECT_EQ(process->Held(), 50u);
    EXPECT_EQ(two->Charge(50), nullptr) << "what one gave back, the other may take";
    EXPECT_EQ(one->Charge(UINT64_MAX), one.get()) << "no wrap-around";
}

// Threads that charge and give back at once: a refused charge must not make a concurrent one
// fail, so nobody is ever refused while the sum of what is held stays within the limit, and
// all of it comes back.
TEST(BodyBudget, RacingChargesNeverPassTheLimitAndAllComesBack)
{
    auto process = boost::shared_ptr<BodyBudget>(new BodyBudget(u"process", 8));
    auto connection = Budget(8, process);
    std::atomic<uint64_t> most{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                if (connection->Charge(1)) {
                    ++refused;
                    continue;
                }
                uint64_t held = process->Held();
                uint64_t seen = most.load();
                while (held > seen && !most.compare_exchange_weak(seen, held)) {
                }
                connection->Refund(1);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refused.load(), 0) << "eight threads holding one byte each fit a limit of eight";
    EXPECT_LE(most.load(), 8u);
    EXPECT_EQ(connection->Held(), 0u);
    EXPECT_EQ(process->Held(), 0u);
}

TEST(BodyCharge, HoldsWhatTheBufferHoldsAndGivesAllOfItBack)
{
    auto budget = Budget(1000);
    {
        BodyCharge charge(budget);
        EXPECT_EQ(charge.Hold(300), nullptr);
        EXPECT_EQ(charge.Hold(200), nullptr) << "less than held: nothing changes";
        EXPECT_EQ(charge.Charged(), 300u);
        EXPECT_EQ(charge.Hold(700), nullptr);
        EXPECT_EQ(budget->Held(), 700u);
        EXPECT_EQ(charge.Hold(1001), budget.get());
        EXPECT_EQ(charge.Charged(), 700u) << "a refused hold keeps the charge as it was";
        charge.Release();
        EXPECT_EQ(budget->Held(), 0u);
        EXPECT_EQ(charge.Hold(400), nullptr);
    }
    EXPECT_EQ(budget->Held(), 0u) << "the charge goes with its holder";
    BodyCharge unbounded(nullptr);
    EXPECT_EQ(unbounded.Hold(SIZE_MAX), nullptr);
}

TEST(ConnectionBodyBudget, TheChannelsOfASessionShareOneThatGoesWithTheLast)
{
    const uint64_t session = 0x5E55'1011ull;
    boost::shared_ptr<BodyBudget> first = Connectivity::ConnectionBodyBudget(session);
    boost::shared_ptr<BodyBudget> second = Connectivity::ConnectionBodyBudget(session);
    EXPECT_EQ(first, second);
    EXPECT_NE(Connectivity::ConnectionBodyBudget(session + 1), first);
    EXPECT_NE(Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId),
              Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId))
        << "a stream of its own is a connection of its own";
    EXPECT_EQ(first->Name(), std::u16string(u"connection"));
    EXPECT_EQ(first->Limit(), Connectivity::GetUnfinishedBodyLimits().perConnection);

    const uint64_t processHeld = Connectivity::ProcessBodyBudget()->Held();
    ASSERT_EQ(first->Charge(10), nullptr);
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Held(), processHeld + 10) << "charged to the process too";
    first->Refund(10);
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Held(), processHeld);
    boost::weak_ptr<BodyBudget> gone = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(Connectivity::ConnectionBodyBudget(session)) << "a later channel of the session gets a new one";
}

class UnfinishedBodySettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("body-budget-")); }
    void Set(const char16_t* name, const Common::RegVariant& value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name, value)
                        .IsSuccess());
    }
    CommonTesting::StateDir m_state;
};

TEST_F(UnfinishedBodySettings, BudgetsAreDwordsOrQwordsOfAtLeastOneMebibyteAndTheDeadlineIsSeconds)
{
    Connectivity::UnfinishedBodyLimits limits = Connectivity::ReadUnfinishedBodyLimits();
    EXPECT_EQ(limits.perConnection, 128ull << 20);
    EXPECT_EQ(limits.perProcess, 512ull << 20);
    EXPECT_EQ(limits.stallMs, 60000u);

    struct Case {
        const char* what;
        Common::RegVariant connection, process, stall;
        uint64_t perConnection, perProcess;
        uint32_t stallMs;
    } cases[] = {
        {"DWORDs", uint32_t(64u << 20), uint32_t(256u << 20), uint32_t(2), 64ull << 20, 256ull << 20, 2000},
        {"a QWORD beyond 4 GiB", uint64_t(6ull << 30), uint64_t(8ull << 30), uint32_t(86400), 6ull << 30, 8ull << 30,
         86400000},
        {"below the least", uint32_t(0), uint64_t(1000), uint32_t(0), 1ull << 20, 1ull << 20, 1000},
        {"beyond the longest deadline", uint32_t(2u << 20), uint32_t(3u << 20), uint32_t(100000), 2ull << 20,
         3ull << 20, 86400000},
        {"another type", std::u16string(u"lots"), std::vector<uint8_t>{1, 2}, std::u16string(u"5"), 128ull << 20,
         512ull << 20, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set(u"UnfinishedBodyConnectionBudget", c.connection);
        Set(u"UnfinishedBodyProcessBudget", c.process);
        Set(u"BodyStallTimeout", c.stall);
        limits = Connectivity::ReadUnfinishedBodyLimits();
        EXPECT_EQ(limits.perConnection, c.perConnection);
        EXPECT_EQ(limits.perProcess, c.perProcess);
        EXPECT_EQ(limits.stallMs, c.stallMs);
    }
}

// Applied to the process: its budget at once, connections made afterwards.
TEST(UnfinishedBodyLimits, ApplyToTheProcessAndToConnectionsMadeAfterwards)
{
    const Connectivity::UnfinishedBodyLimits before = Connectivity::GetUnfinishedBodyLimits();
    boost::shared_ptr<BodyBudget> earlier = Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId);
    Connectivity::UnfinishedBodyLimits limits;
    limits.perConnection = 3ull << 20;
    limits.perProcess = 5ull << 20;
    limits.stallMs = 1500;
    Connectivity::SetUnfinishedBodyLimits(limits);
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Limit(), 5ull << 20);
    EXPECT_EQ(Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId)->Limit(), 3ull << 20);
    EXPECT_EQ(earlier->Limit(), before.perConnection);
    EXPECT_EQ(Connectivity::GetUnfinishedBodyLimits().stallMs, 1500u);
    Connectivity::SetUnfinishedBodyLimits(before);
}

}  // namespace
