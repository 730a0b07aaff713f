// The budgets of unfinished packet bodies: charges that never take a budget or its parent
// beyond its limit, not even while threads race, what a body buffer gives back, the budget
// that the channels of one session share, the share of one account, and the settings.
#include "connectivity/body_budget.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "connectivity/body_stall_watch.h"
#include "connectivity/connection.h"
#include "connectivity/connectivity_test_helpers.h"
#include "connectivity/identity_settings.h"
#include "connectivity/packet_assembly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Connectivity::BodyBudget;
using Connectivity::BodyCharge;

// Builds a budget directly, outside the registry of live ones, so it starts with nothing held and
// touches the real process budget only if that is passed as `parent`.
boost::shared_ptr<BodyBudget> Budget(uint64_t limit, const boost::shared_ptr<BodyBudget>& parent = nullptr)
{
    return boost::shared_ptr<BodyBudget>(new BodyBudget(u"connection", limit, parent));
}

TEST(BodyBudget, AChargeWithoutRoomHereOrInAParentChargesNothingAnywhere)
{
    // A local budget that merely bears the name "process": with its own count and a limit of 150,
    // the exact sums below hold whatever else the test program has charged.
    auto process = boost::shared_ptr<BodyBudget>(new BodyBudget(u"process", 150));
    auto one = Budget(100, process), two = Budget(100, process);

    EXPECT_EQ(one->Charge(100), nullptr);
    EXPECT_EQ(one->Charge(1), one.get()) << "the connection is full";
    // Here `two` has room and takes the 60 first; then its parent, holding 100, finds 100 > 150 -
    // 60 and refuses, so `two` gives its 60 back. The pointer returned names the level that
    // refused, not the one that was asked.
    EXPECT_EQ(two->Charge(60), process.get()) << "the process is, for another connection";
    EXPECT_EQ(two->Held(), 0u);
    EXPECT_EQ(process->Held(), 100u);
    // The limit itself may be reached: 100 + 50 is exactly 150.
    EXPECT_EQ(two->Charge(50), nullptr);
    EXPECT_EQ(process->Held(), 150u);

    one->Refund(100);
    EXPECT_EQ(one->Held(), 0u);
    EXPECT_EQ(process->Held(), 50u);
    EXPECT_EQ(two->Charge(50), nullptr) << "what one gave back, the other may take";
    // The amount is compared with the limit before anything is subtracted or added, so neither
    // `limit - bytes` nor `held + bytes` is worked out for a charge this large.
    EXPECT_EQ(one->Charge(UINT64_MAX), one.get()) << "no wrap-around";
}

// Threads that charge and give back at once: a refused charge must not make a concurrent one
// fail, so nobody is ever refused while the sum of what is held stays within the limit, and
// all of it comes back.
TEST(BodyBudget, RacingChargesNeverPassTheLimitAndAllComesBack)
{
    auto process = boost::shared_ptr<BodyBudget>(new BodyBudget(u"process", 8));
    // Parent and child both have a limit of 8, one byte for each thread. A refund leaves the child
    // before the parent, but a thread finishes its refund before it charges again, so the parent
    // never counts more than one byte per thread either.
    auto connection = Budget(8, process);
    std::atomic<uint64_t> most{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // A non-null result is a refusal, which took nothing. It must skip the refund
                // below, or the unsigned counts would drop by a byte that was never added.
                if (connection->Charge(1)) {
                    ++refused;
                    continue;
                }
                // Sampled while this thread still holds its byte, so the reading can include what
                // the others hold at that moment.
                uint64_t held = process->Held();
                uint64_t seen = most.load();
                // Raises `most` to the largest reading seen. A failed exchange reloads `seen`, so
                // the loop ends once this thread has stored its value or another has stored one at
                // least as large.
                while (held > seen && !most.compare_exchange_weak(seen, held)) {
                }
                connection->Refund(1);
            }
        });
    }
    // The threads use the locals above by reference, so they must end before the counts are read
    // and before the test returns.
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
        // The inner block makes the destructor run before the last look at the budget.
        BodyCharge charge(budget);
        EXPECT_EQ(charge.Hold(300), nullptr);
        EXPECT_EQ(charge.Hold(200), nullptr) << "less than held: nothing changes";
        EXPECT_EQ(charge.Charged(), 300u);
        // Hold takes the total wanted, not an increment: going from 300 to 700 charges only the
        // 400 missing.
        EXPECT_EQ(charge.Hold(700), nullptr);
        EXPECT_EQ(budget->Held(), 700u);
        // Refused by a single byte: 301 more are needed, and 700 > 1000 - 301.
        EXPECT_EQ(charge.Hold(1001), budget.get());
        EXPECT_EQ(charge.Charged(), 700u) << "a refused hold keeps the charge as it was";
        // Release also sets the charge to zero, so the object can be used again and its destructor
        // returns only the 400 held next, not the 700 a second time.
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
    // The first call registered its budget under the session id, and while `first` holds it the
    // second call finds it instead of making another.
    boost::shared_ptr<BodyBudget> second = Connectivity::ConnectionBodyBudget(session);
    EXPECT_EQ(first, second);
    EXPECT_NE(Connectivity::ConnectionBodyBudget(session + 1), first);
    // Both temporaries live until the comparison is done, so the second cannot be given the
    // address of a freed first one.
    EXPECT_NE(Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId),
              Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId))
        << "a stream of its own is a connection of its own";
    EXPECT_EQ(first->Name(), std::u16string(u"connection"));
    EXPECT_EQ(first->Limit(), Connectivity::GetUnfinishedBodyLimits().perConnection);

    // The real process budget is shared by the whole test program, so the checks compare with what
    // it held before rather than with zero.
    const uint64_t processHeld = Connectivity::ProcessBodyBudget()->Held();
    ASSERT_EQ(first->Charge(10), nullptr);
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Held(), processHeld + 10) << "charged to the process too";
    // A budget does not refund on destruction. Whatever is charged must be given back before the
    // last holder goes, or the process's count would stay raised.
    first->Refund(10);
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Held(), processHeld);
    boost::weak_ptr<BodyBudget> gone = first;
    first.reset();
    second.reset();
    // The registry keeps only a weak pointer, so these two were the last holders; the deleter then
    // removes the session's entry.
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(Connectivity::ConnectionBodyBudget(session)) << "a later channel of the session gets a new one";
}

TEST(ShareOf, IsAPercentageRoundedDownWithoutOverflow)
{
    // The hundreds and the remainder are scaled apart. 99 at 50 % is 0 * 50 + 99 * 50 / 100 = 49;
    // 1048576 at 1 % is 10485 + 76 / 100 = 10485. UINT64_MAX times 25 would overflow, yet its
    // parts do not. A percentage above 100 counts as 100, so 1000 at 400 % stays 1000.
    struct Case {
        uint64_t bytes;
        uint32_t percent;
        uint64_t share;
    } cases[] = {
        {512ull << 20, 25, 128ull << 20}, {99, 50, 49},         {1ull << 20, 1, 10485},
        {UINT64_MAX, 100, UINT64_MAX},    {UINT64_MAX, 25, UINT64_MAX / 4}, {1000, 400, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Connectivity::ShareOf(c.bytes, c.percent), c.share) << c.bytes << " at " << c.percent << " %";
}

// The process's budgets for one test, given back after it.
ConnectivityTest::ScopedBodyLimits Budgets(uint64_t perConnection, uint64_t perProcess, uint32_t sharePercent)
{
    // The stall window and the minimum rate are left as they come in.
    return ConnectivityTest::ScopedBodyLimits([=](Connectivity::UnfinishedBodyLimits& limits) {
        limits.perConnection = perConnection;
        limits.perProcess = perProcess;
        limits.userSharePercent = sharePercent;
    });
}

// The callers of one account hold at most its share of the process budget however many
// connections they have, and each connection's own budget still applies; another account
// still has room. The refusal names the share.
TEST(UserBodyBudget, OneAccountHoldsAtMostItsShareWhileAnotherIsStillAdmitted)
{
    const uint64_t MiB = 1ull << 20;
    // Must come before the budgets below, since a connection's limit is read when its budget is
    // made. The account's share is 25 % of 40 MiB, 10 MiB.
    const auto limits = Budgets(6 * MiB, 40 * MiB, 25);
    const std::u16string alice = u"S-1-22-1-5001", bob = u"S-1-22-1-5002";
    // One connection with a session and one without: they get separate budgets of 6 MiB but the
    // same parent, the account's budget.
    boost::shared_ptr<BodyBudget> alice1 = Connectivity::ConnectionBodyBudget(0xA11CE1, &alice),
                                  alice2 = Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId, &alice),
                                  bob1 = Connectivity::ConnectionBodyBudget(0xB0B1, &bob);
    boost::shared_ptr<BodyBudget> aliceShare = Connectivity::UserBodyBudget(alice);
    EXPECT_EQ(aliceShare->Name(), std::u16string(u"user"));
    EXPECT_EQ(aliceShare->Limit(), 10 * MiB);
    EXPECT_EQ(aliceShare->SharePercent(), 25u);
    EXPECT_EQ(Connectivity::UserBodyBudget(bob)->Limit(), 10 * MiB);
    const uint64_t processHeld = Connectivity::ProcessBodyBudget()->Held();

    EXPECT_EQ(alice1->Charge(7 * MiB), alice1.get()) << "beyond the connection's own budget";
    EXPECT_EQ(alice1->Charge(6 * MiB), nullptr);
    // The connection itself has room for 5 of its 6 MiB, but the share holds 6 of 10 and has only
    // 4 left.
    const BodyBudget* refused = alice2->Charge(5 * MiB);
    ASSERT_EQ(refused, aliceShare.get()) << "the account's other connection finds its share full";
    EXPECT_EQ(alice2->Held(), 0u);
    const Common::Error error = Connectivity::BodyOverBudgetError(64 * MiB, *refused);
    std::u16string name;
    int64_t limit = 0, held = 0, share = 0;
    EXPECT_TRUE(error.GetStringParameter("budget", name));
    EXPECT_EQ(name, u"user");
    EXPECT_TRUE(error.GetIntParameter("limit", limit));
    EXPECT_EQ(limit, static_cast<int64_t>(10 * MiB));
    EXPECT_TRUE(error.GetIntParameter("held", held));
    EXPECT_EQ(held, static_cast<int64_t>(6 * MiB));
    EXPECT_TRUE(error.GetIntParameter("share", share));
    EXPECT_EQ(share, 25);
    // Its percentage is 0, which marks a budget that is not a share, so the error carries no such
    // parameter.
    EXPECT_FALSE(Connectivity::BodyOverBudgetError(1, *alice1).GetIntParameter("share", share))
        << "a connection's budget is no share";

    EXPECT_EQ(alice2->Charge(4 * MiB), nullptr) << "up to the share";
    EXPECT_EQ(aliceShare->Held(), 10 * MiB);
    EXPECT_EQ(bob1->Charge(6 * MiB), nullptr) << "another account is admitted";
    // 6 + 4 for the first account and 6 for the second.
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Held(), processHeld + 16 * MiB);

    // A larger share counts at once for the account's live budget.
    {
        const auto more = Budgets(6 * MiB, 40 * MiB, 50);
        EXPECT_EQ(aliceShare->Limit(), 20 * MiB);
        EXPECT_EQ(aliceShare->SharePercent(), 50u);
        boost::shared_ptr<BodyBudget> alice3 = Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId, &alice);
        // 10 + 5 MiB fits the raised share of 20 and would not have fitted the former 10.
        EXPECT_EQ(alice3->Charge(5 * MiB), nullptr);
        alice3->Refund(5 * MiB);
    }
    EXPECT_EQ(aliceShare->Limit(), 10 * MiB);

    // Each refund goes through the budget that was charged, which passes it up to the share and
    // the process.
    alice1->Refund(6 * MiB);
    alice2->Refund(4 * MiB);
    bob1->Refund(6 * MiB);
    EXPECT_EQ(aliceShare->Held(), 0u);
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Held(), processHeld);

    // The share goes with the account's last connection.
    boost::weak_ptr<BodyBudget> gone = aliceShare;
    // Three holders keep the share alive: this pointer and the parent pointers of the two
    // connections. `refused` is a raw pointer and must not be used after this.
    aliceShare.reset();
    alice1.reset();
    alice2.reset();
    EXPECT_TRUE(gone.expired());
}

TEST(UserBodyBudget, CallersWithoutAnAccountShareOneAndClientsNone)
{
    // An account that is empty but given differs from none at all: a pointer to this string leads
    // to a shared "user" budget, a null pointer straight to the process's.
    const std::u16string none;
    boost::shared_ptr<BodyBudget> first = Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId, &none),
                                  second = Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId, &none);
    boost::shared_ptr<BodyBudget> shared = Connectivity::UserBodyBudget(none);
    ASSERT_EQ(first->Charge(100), nullptr);
    ASSERT_EQ(second->Charge(100), nullptr);
    EXPECT_EQ(shared->Held(), 200u);

    // A connection that serves no caller (this process calls out) is charged to the process
    // alone.
    boost::shared_ptr<BodyBudget> client = Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId);
    ASSERT_EQ(client->Charge(100), nullptr);
    EXPECT_EQ(shared->Held(), 200u);
    client->Refund(100);
    first->Refund(100);
    second->Refund(100);
}

class UnfinishedBodySettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("body-budget-")); }
    void Set(const char16_t* name, const Common::RegVariant& value)
    {
        // An ASSERT in a helper leaves only the helper: a failed write is reported, but the
        // calling test goes on.
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name, value)
                        .IsSuccess());
    }
    CommonTesting::StateDir m_state;
};

TEST_F(UnfinishedBodySettings, BudgetsAreDwordsOrQwordsOfAtLeastOneMebibyteAndTheDeadlineIsSeconds)
{
    // Read before anything is set, so the defaults must come out.
    Connectivity::UnfinishedBodyLimits limits = Connectivity::ReadUnfinishedBodyLimits();
    EXPECT_EQ(limits.perConnection, 128ull << 20);
    EXPECT_EQ(limits.perProcess, 512ull << 20);
    EXPECT_EQ(limits.stallMs, 60000u);
    EXPECT_EQ(limits.minimumRate, 65536u);
    EXPECT_EQ(limits.userSharePercent, 25u);

    // Every case gives all five settings, so nothing carries over from the one before. 100000
    // seconds are taken as 86400, and 86400000 ms still fits 32 bits. In the last case the rate is
    // a QWORD: that type is accepted for the two budgets only, so the default of 65536 stands.
    struct Case {
        const char* what;
        Common::RegVariant connection, process, stall, rate, share;
        uint64_t perConnection, perProcess;
        uint32_t stallMs, minimumRate, sharePercent;
    } cases[] = {
        {"DWORDs", uint32_t(64u << 20), uint32_t(256u << 20), uint32_t(2), uint32_t(4096), uint32_t(50), 64ull << 20,
         256ull << 20, 2000, 4096, 50},
        {"a QWORD beyond 4 GiB", uint64_t(6ull << 30), uint64_t(8ull << 30), uint32_t(86400), uint32_t(UINT32_MAX),
         uint32_t(100), 6ull << 30, 8ull << 30, 86400000, UINT32_MAX, 100},
        {"below the least", uint32_t(0), uint64_t(1000), uint32_t(0), uint32_t(0), uint32_t(0), 1ull << 20, 1ull << 20,
         1000, 1, 1},
        {"beyond the longest deadline and the whole", uint32_t(2u << 20), uint32_t(3u << 20), uint32_t(100000),
         uint32_t(1), uint32_t(101), 2ull << 20, 3ull << 20, 86400000, 1, 100},
        {"another type", std::u16string(u"lots"), std::vector<uint8_t>{1, 2}, std::u16string(u"5"), uint64_t(4096),
         std::u16string(u"50"), 128ull << 20, 512ull << 20, 60000, 65536, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set(u"UnfinishedBodyConnectionBudget", c.connection);
        Set(u"UnfinishedBodyProcessBudget", c.process);
        Set(u"BodyStallTimeout", c.stall);
        Set(u"BodyMinimumRate", c.rate);
        Set(u"UnfinishedBodyUserShare", c.share);
        limits = Connectivity::ReadUnfinishedBodyLimits();
        EXPECT_EQ(limits.perConnection, c.perConnection);
        EXPECT_EQ(limits.perProcess, c.perProcess);
        EXPECT_EQ(limits.stallMs, c.stallMs);
        EXPECT_EQ(limits.minimumRate, c.minimumRate);
        EXPECT_EQ(limits.userSharePercent, c.sharePercent);
    }
}

// Applied to the process: its budget at once, connections made afterwards, the watch's
// window and rate.
TEST(UnfinishedBodyLimits, ApplyToTheProcessAndToConnectionsMadeAfterwards)
{
    // The limits are process-wide, so they are saved here and put back at the end. The checks
    // between are EXPECTs, which let the test reach that last line even when one fails.
    const Connectivity::UnfinishedBodyLimits before = Connectivity::GetUnfinishedBodyLimits();
    boost::shared_ptr<BodyBudget> earlier = Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId);
    Connectivity::UnfinishedBodyLimits limits;
    limits.perConnection = 3ull << 20;
    limits.perProcess = 5ull << 20;
    limits.stallMs = 1500;
    limits.minimumRate = 777;
    limits.userSharePercent = 40;
    Connectivity::SetUnfinishedBodyLimits(limits);
    EXPECT_EQ(Connectivity::ProcessBodyBudget()->Limit(), 5ull << 20);
    EXPECT_EQ(Connectivity::ConnectionBodyBudget(Connectivity::kNoSessionId)->Limit(), 3ull << 20);
    EXPECT_EQ(earlier->Limit(), before.perConnection);
    // 40 % of 5 MiB is exactly 2 MiB: 52428 * 40 + 80 * 40 / 100 = 2097120 + 32 = 2097152.
    EXPECT_EQ(Connectivity::UserBodyBudget(u"S-1-22-1-5003")->Limit(), 2ull << 20);
    EXPECT_EQ(Connectivity::GetUnfinishedBodyLimits().stallMs, 1500u);
    EXPECT_EQ(Connectivity::GetUnfinishedBodyLimits().minimumRate, 777u);
    EXPECT_EQ(Connectivity::GetUnfinishedBodyLimits().userSharePercent, 40u);
    EXPECT_EQ(Connectivity::BodyStallWatch::Instance().Deadline(), 1500u);
    EXPECT_EQ(Connectivity::BodyStallWatch::Instance().MinimumBytes(), 777u);
    Connectivity::SetUnfinishedBodyLimits(before);
}

}  // namespace
