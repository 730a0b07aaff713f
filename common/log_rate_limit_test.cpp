#include "common/log_rate_limit.h"

#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "common/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = Common::LogRateLimit::Clock;

// A clock the test moves by hand.
struct TestClock {
    Clock::time_point now = Clock::time_point() + 1h;
    Common::LogRateLimit::Now Reader()
    {
        return [this] { return now; };
    }
};

const uint32_t kSource = 0x77;

std::vector<std::string> Texts(CommonTesting::RecordingSink& sink)
{
    std::vector<std::string> texts;
    for (const auto& m : sink.Messages())
        texts.push_back(Common::WideToUtf8(m.text));
    return texts;
}

// The count a line of left-out lines gives; 0 for any other line.
uint64_t LeftOutCount(const std::string& text)
{
    const size_t at = text.find(" more lines about ");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

TEST(LogRateLimit, AFloodWithinAPeriodIsCountedAndSaidWithTheNextLine)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    TestClock clock;
    Common::LogRateLimit limit("refused connections", kSource, 3, 1000ms, clock.Reader());
    for (int i = 0; i < 10; ++i)
        limit.LogMessage(i == 7 ? Common::Trace::kWarning : Common::Trace::kInformation, kSource, 1,
                         "refused " + std::to_string(i));
    EXPECT_EQ(Texts(*log), (std::vector<std::string>{"refused 0", "refused 1", "refused 2"}));
    EXPECT_EQ(limit.LeftOutTotal(), 7u);

    // Still within the period: nothing more.
    clock.now += 999ms;
    limit.LogMessage(Common::Trace::kInformation, kSource, 1, "refused 10");
    EXPECT_EQ(log->Messages().size(), 3u);

    clock.now += 1ms;
    limit.LogMessage(Common::Trace::kInformation, kSource, 1, "refused 11");
    const auto messages = log->Messages();
    ASSERT_EQ(messages.size(), 5u);
    const std::string said = Common::WideToUtf8(messages[3].text);
    EXPECT_EQ(said, "8 more lines about refused connections were left out over 1.0 s (at most 3 are written "
                    "each 1.0 s).");
    EXPECT_EQ(messages[3].level, Common::Trace::kWarning) << "said at the highest level left out";
    EXPECT_EQ(messages[3].source, kSource);
    EXPECT_EQ(Common::WideToUtf8(messages[4].text), "refused 11");
}

TEST(LogRateLimit, FlushSaysTheCountOnceItsPeriodIsOver)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    TestClock clock;
    Common::LogRateLimit limit("refused logons", kSource, 1, 1000ms, clock.Reader());
    Common::Error e(0x00AF0001, 1, "refused");
    for (int i = 0; i < 4; ++i)
        limit.LogError(Common::Trace::kWarning, e);
    EXPECT_EQ(log->Errors().size(), 1u);

    EXPECT_TRUE(limit.Flush()) << "left out and not yet said";
    EXPECT_TRUE(log->Messages().empty()) << "the period is not over";
    clock.now += 1500ms;
    EXPECT_FALSE(limit.Flush());
    EXPECT_FALSE(limit.Flush());
    ASSERT_EQ(log->Messages().size(), 1u) << "said once";
    EXPECT_EQ(LeftOutCount(Texts(*log)[0]), 3u);
    EXPECT_NE(Texts(*log)[0].find("over 1.5 s"), std::string::npos);

    // At an owner's end the count is said at once.
    limit.LogError(Common::Trace::kWarning, e);
    limit.LogError(Common::Trace::kWarning, e);
    limit.Flush(true);
    ASSERT_EQ(log->Messages().size(), 2u);
    EXPECT_EQ(LeftOutCount(Texts(*log)[1]), 1u);
    EXPECT_EQ(log->Errors().size(), 2u);
}

// A thousand lines over ten seconds: a bounded number is written, and what was written and
// what was said to be left out add up to all of them.
TEST(LogRateLimit, ASustainedFloodCostsAFewLinesASecondAndLosesNoCount)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    TestClock clock;
    Common::LogRateLimit limit("refused connections", kSource, 5, 1000ms, clock.Reader());
    for (int i = 0; i < 1000; ++i) {
        limit.LogMessage(Common::Trace::kInformation, kSource, 1, "refused");
        clock.now += 10ms;
    }
    limit.Flush();
    uint64_t written = 0, leftOut = 0;
    for (const std::string& text : Texts(*log)) {
        const uint64_t n = LeftOutCount(text);
        if (n)
            leftOut += n;
        else
            ++written;
    }
    EXPECT_EQ(written, 50u);
    EXPECT_EQ(written + leftOut, 1000u);
    EXPECT_LE(log->Messages().size(), 10u * 6 + 1);
    EXPECT_EQ(limit.LeftOutTotal(), leftOut);
}

TEST(LogRateLimit, ThreadsShareOnePeriod)
{
    TestClock clock;
    Common::LogRateLimit limit("busy refusals", kSource, 5, 1000ms, clock.Reader());
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                admitted += limit.Admit(Common::Trace::kDebug) ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(admitted.load(), 5);
    EXPECT_EQ(limit.LeftOutTotal(), 7995u);
}

}  // namespace
