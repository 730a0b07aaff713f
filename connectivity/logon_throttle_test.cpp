// The logon throttle on a clock of the test's own: nothing waits below the limit, each
// attempt past it waits a step more up to the longest wait, by account and by source
// alike; attempts under way at once wait one after another; the window lets everything go.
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

TEST_F(Throttle, AccountAndSourceAreCountedApart)
{
    LogonThrottle throttle = Make();
    // Five accounts guessed from one address: the address waits, for any account.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Refused(throttle, "192.0.2.7", "user" + std::to_string(i)), milliseconds(0));
    LogonThrottle::Attempt fromThere = throttle.Begin("192.0.2.7", "someone-else");
    EXPECT_EQ(fromThere.wait, seconds(2));
    EXPECT_EQ(fromThere.sourceRefusals, 5u);
    EXPECT_EQ(fromThere.accountRefusals, 0u);
    throttle.End(fromThere, false);
    EXPECT_EQ(throttle.Begin("198.51.100.1", "user0").wait, milliseconds(0))
        << "another address, one refusal of the account";

    // One account guessed from five addresses: the account waits, from any address and
    // from a caller without one.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Refused(throttle, "203.0.113." + std::to_string(i), "bob"), milliseconds(0));
    EXPECT_EQ(throttle.Begin("203.0.113.200", "bob").wait, seconds(2));
    EXPECT_EQ(throttle.Begin("", "bob").wait, seconds(4)) << "the one before is still under way";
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
