#pragma once
// Common::LogRateLimit: a bound on the trace lines of one cause that an outside caller can
// make repeat as fast as it likes (refused connections, refused logons, busy refusals). In
// each period at most `lines` lines of the cause are written; the rest are counted, and
// the next line written after the period (or a Flush once the period is over) is preceded
// by one line that says how many were left out. So a flood costs a few lines a second and
// the log still tells how big it was.
//
// One limit per cause, usually a static of the file that logs it. Thread-safe; nothing is
// logged under its lock. The clock is injectable for tests.
#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Common {

class LogRateLimit {
public:
    typedef std::chrono::steady_clock Clock;
    typedef std::function<Clock::time_point()> Now;

    // `cause` names the lines in the line that counts those left out ("refused connections
    // of the local pipe"); `source` is the trace source of that line. `lines` 0 counts as 1.
    explicit LogRateLimit(std::string cause, uint32_t source = 0, uint32_t lines = 5,
                          std::chrono::milliseconds period = std::chrono::seconds(1), Now now = &Clock::now);
    LogRateLimit(const LogRateLimit&) = delete;
    LogRateLimit& operator=(const LogRateLimit&) = delete;

    // Common::Trace's calls through the limit: written when the limit admits the line,
    // else counted.
    void LogMessage(uint32_t level, uint32_t source, uint32_t code, const std::string& text);
    void LogError(uint32_t level, const Common::Error& error);

    // Writes the line of those left out once the period they were left out in is over; for
    // an owner that passes by now and then (an accept loop, a signal wait) or stops, so
    // that the count of a burst does not wait for the cause's next line. `evenWithinPeriod`
    // writes it at once (at an owner's end). True while lines left out remain unsaid, so
    // that the owner knows to pass by again.
    bool Flush(bool evenWithinPeriod = false);

    // The decision alone, for a caller that writes its line itself: true when the line may
    // be written. The line of those left out is written before this returns, at the
    // highest level among them.
    bool Admit(uint32_t level);

    // Lines left out since the limit was made, said or not.
    uint64_t LeftOutTotal();

private:
    struct LeftOut {
        uint64_t count = 0;
        uint32_t level = 0;
        Clock::duration over{0};
    };

    // Under the lock: starts a new period when the current one is over, taking what was left
    // out in it; `level` 0 only looks.
    bool AdmitLocked(uint32_t level, Clock::time_point now, LeftOut& said);
    LeftOut TakeLocked(Clock::time_point now);
    void Say(const LeftOut& leftOut) const;

    const std::string m_cause;
    const uint32_t m_source;
    const uint32_t m_lines;
    const Clock::duration m_period;
    const Now m_now;

    std::mutex m_lock;
    Clock::time_point m_periodStart;
    bool m_started = false;
    uint32_t m_written = 0;  // lines written in the current period
    uint64_t m_leftOut = 0;  // not yet said
    uint32_t m_leftOutLevel = 0;
    Clock::time_point m_firstLeftOut;
    uint64_t m_leftOutTotal = 0;
};

}  // namespace Common
