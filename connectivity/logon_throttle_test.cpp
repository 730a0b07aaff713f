// The logon throttle on a clock of the test's own: nothing waits below the limit, each
// attempt past it waits a step more up to the longest wait, by account and source pair and
// by source; an account's refusals elsewhere delay no other source; attempts under way at
// once wait one after another; no wait leaves too little time for the check; the window
// lets everything go.
#include "connectivity/logon_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Connectivity::LogonThrottle;
using Connectivity::LogonThrottleSettings;
using std::chrono::milliseconds;
using std::chrono::seconds;

class Throttle : public ::testing::Test {
protected:
    LogonThrottle Make(const LogonThrottleSettings& settings = LogonThrottleSettings())
    {
        return LogonThrottle(settings, [this] { return m_now; });
    }
    // One attempt that is refused at once; what it waited.
    milliseconds Refused(LogonThrottle& throttle, const std::string& source, const std::string& account)
    {
        LogonThrottle::Attempt a = throttle.Begin(source, account);
        throttle.End(a, true);
        return a.wait;
    }
    void Pass(milliseconds time) { m_now += time; }

    LogonThrottle::Clock::time_point m_now = LogonThrottle::Clock::time_point() + seconds(1000);
};

TEST_F(Throttle, EachAttemptPastTheLimitWaitsAStepMoreUpToTheLongest)
{
    LogonThrottle throttle = Make();
    std::vector<int64_t> waited;
    for (int i = 0; i < 22; ++i) {
        waited.push_back(std::chrono::duration_cast<seconds>(Refused(throttle, "192.0.2.7", "alice")).count());
        Pass(milliseconds(100));
    }
    const std::vector<int64_t> expected = {0,  0,  0,  0,  0,  2,  4,  6,  8,  10, 12,
                                           14, 16, 18, 20, 22, 24, 26, 28, 30, 30, 30};
    EXPECT_EQ(waited, expected);
}

TEST_F(Throttle, PairsAndSourcesAreCountedApart)
{
    LogonThrottle throttle = Make();
    // One account guessed from one address: that pair waits, nothing else does.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Refused(throttle, "192.0.2.7", "alice"), milliseconds(0));
    LogonThrottle::Attempt again = throttle.Begin("192.0.2.7", "alice");
    EXPECT_EQ(again.wait, seconds(2));
    EXPECT_EQ(again.pairRefusals, 5u);
    EXPECT_EQ(again.sourceRefusals, 5u);
    throttle.End(again, false);
    EXPECT_EQ(Refused(throttle, "198.51.100.1", "alice"), milliseconds(0))
        << "the account from an address that had not failed";
    EXPECT_EQ(Refused(throttle, "192.0.2.7", "bob"), milliseconds(0)) << "another account from the address";

    // Many accounts guessed from one address: past four times the limit the address waits,
    // for any account.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(Refused(throttle, "192.0.2.7", "user" + std::to_string(i)), milliseconds(0));
    LogonThrottle::Attempt fromThere = throttle.Begin("192.0.2.7", "someone-else");
    EXPECT_EQ(fromThere.wait, seconds(2));
    EXPECT_EQ(fromThere.sourceRefusals, 20u);
    EXPECT_EQ(fromThere.pairRefusals, 0u);
    throttle.End(fromThere, false);
    EXPECT_EQ(Refused(throttle, "198.51.100.1", "someone-else"), milliseconds(0));
}

TEST_F(Throttle, ASourceIsSuspectedFromTheLimitOnUntilItsRefusalsLeaveTheWindow)
{
    LogonThrottleSettings settings;
    settings.window = seconds(10);
    LogonThrottle throttle = Make(settings);
    for (int i = 0; i < 4; ++i)
        Refused(throttle, "192.0.2.7", "user" + std::to_string(i));
    EXPECT_FALSE(throttle.Suspected("192.0.2.7"));
    Refused(throttle, "192.0.2.7", "alice");
    EXPECT_TRUE(throttle.Suspected("192.0.2.7"));
    EXPECT_FALSE(throttle.Suspected("198.51.100.1"));
    Pass(seconds(10));
    EXPECT_FALSE(throttle.Suspected("192.0.2.7"));
}

TEST_F(Throttle, AnIPv6SourceIsCountedByItsSlash64)
{
    LogonThrottle throttle = Make();
    for (int i = 1; i <= 5; ++i)
        Refused(throttle, Connectivity::ThrottleSource("2001:db8:1:2::" + std::to_string(i)), "alice");
    EXPECT_EQ(throttle.Begin(Connectivity::ThrottleSource("2001:db8:1:2:ffff::99"), "alice").wait, seconds(2));
    EXPECT_EQ(throttle.Begin(Connectivity::ThrottleSource("2001:db8:1:3::1"), "alice").wait, milliseconds(0));

    const struct {
        const char* address;
        const char* source;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:DB8::1", "2001:db8:0:0::/64"},
        {"::1", "0:0:0:0::/64"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Connectivity::ThrottleSource(c.address), c.source) << c.address;
}

// However much a source has failed, its attempt is checked before its deadline.
TEST_F(Throttle, TheWaitLeavesTimeToCheckWithinTheDeadline)
{
    LogonThrottle throttle = Make();
    for (int i = 0; i < 40; ++i)
        Refused(throttle, "192.0.2.7", "alice");
    const struct {
        milliseconds left, wait;
    } cases[] = {
        {milliseconds::max(), seconds(30)}, {seconds(60), seconds(30)},   {seconds(10), seconds(8)},
        {seconds(4), seconds(2)},           {seconds(3), milliseconds(1500)}, {milliseconds(10), milliseconds(5)},
        {milliseconds(0), milliseconds(0)}, {milliseconds(-5), milliseconds(0)},
    };
    for (const auto& c : cases) {
        LogonThrottle::Attempt a = throttle.Begin("192.0.2.7", "alice", c.left);
        EXPECT_EQ(a.wait, c.wait) << c.left.count() << " ms left";
        throttle.End(a, false);
    }
}

// An outside caller chooses the accounts and, within limits, the sources: the tables stay
// within their bound, and a full table takes new keys again once its refusals have aged.
TEST_F(Throttle, TheTablesStayWithinTheirBound)
{
    LogonThrottleSettings settings;
    settings.window = seconds(10);
    LogonThrottle throttle = Make(settings);
    for (size_t i = 0; i < LogonThrottle::kMostEntries; ++i)
        Refused(throttle, "src" + std::to_string(i), "user" + std::to_string(i));
    LogonThrottle::Attempt beyond = throttle.Begin("another", "account");
    EXPECT_FALSE(beyond.pairCounted);
    EXPECT_FALSE(beyond.sourceCounted);
    throttle.End(beyond, true);
    Pass(seconds(11));
    LogonThrottle::Attempt later = throttle.Begin("another", "account");
    EXPECT_TRUE(later.pairCounted);
    EXPECT_TRUE(later.sourceCounted);
    throttle.End(later, false);
}

TEST_F(Throttle, AttemptsUnderWayAtOnceWaitOneAfterAnother)
{
    LogonThrottle throttle = Make();
    for (int i = 0; i < 5; ++i)
        Refused(throttle, "192.0.2.7", "alice");
    std::vector<LogonThrottle::Attempt> parallel;
    for (int i = 0; i < 4; ++i)
        parallel.push_back(throttle.Begin("192.0.2.7", "alice"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(parallel[i].wait, seconds(2 * (i + 1))) << i;
    // Given up or logged on: no refusal, and the next attempt waits as before them.
    for (const auto& a : parallel)
        throttle.End(a, false);
    EXPECT_EQ(throttle.Begin("192.0.2.7", "alice").wait, seconds(2));
}

TEST_F(Throttle, RefusalsLeaveTheWindowAndNothingWaitsThen)
{
    LogonThrottleSettings settings;
    settings.window = seconds(10);
    LogonThrottle throttle = Make(settings);
    for (int i = 0; i < 7; ++i) {
        Refused(throttle, "192.0.2.7", "alice");
        Pass(seconds(1));
    }
    // The right password during the throttle waits too; it is no refusal.
    LogonThrottle::Attempt right = throttle.Begin("192.0.2.7", "alice");
    EXPECT_EQ(right.wait, seconds(6));
    throttle.End(right, false);
    // Refused at 1000..1006 s, now 1007 s: at 1011 s the first two have left the window.
    Pass(seconds(4));
    EXPECT_EQ(Refused(throttle, "192.0.2.7", "alice"), seconds(2)) << "two have left, five remain";
    Pass(seconds(10));
    EXPECT_EQ(throttle.Begin("192.0.2.7", "alice").wait, milliseconds(0));
}

TEST_F(Throttle, LongWaitsAndManyRefusalsStayAtTheLongest)
{
    LogonThrottleSettings settings;
    settings.limit = 1;
    settings.step = seconds(3600);
    settings.longest = seconds(3600);
    LogonThrottle throttle = Make(settings);
    milliseconds last(0);
    for (int i = 0; i < 100000; ++i)
        last = Refused(throttle, "", "alice");
    EXPECT_EQ(last, seconds(3600));

    LogonThrottleSettings off;
    off.step = milliseconds(0);
    LogonThrottle none = Make(off);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Refused(none, "192.0.2.7", "alice"), milliseconds(0));
}

}  // namespace
