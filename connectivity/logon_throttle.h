#pragma once
// The slowing of password guesses where logons are taken from the network (the acceptor).
// Refused logons are counted per account and per source address over a sliding window.
// Once either count has reached the limit, each further attempt for that account or from
// that source waits before its password is checked: one step for the first refusal past
// the limit, one step more for each refusal after it and for each attempt of the same
// account or source still under way (so that parallel connections do not share one
// wait), never longer than the longest wait. A right password is accepted as ever once it
// is checked; the counts fall as refusals leave the window, and then nothing waits.
//
// The throttle only says how long to wait: the caller waits, on its own thread, and may
// give the attempt up. Thread-safe. Memory: an entry per account and per source that has
// a refusal in the window or an attempt under way; older entries are dropped as new ones
// come, and an entry keeps no more refusals than make the longest wait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Connectivity {

struct LogonThrottleSettings {
    // Refused logons within the window before attempts wait.
    uint32_t limit = 5;
    std::chrono::milliseconds window{60000};
    // What each further attempt waits more than the one before, and the longest wait.
    std::chrono::milliseconds step{2000};
    std::chrono::milliseconds longest{30000};
};

class LogonThrottle {
public:
    typedef std::chrono::steady_clock Clock;
    typedef std::function<Clock::time_point()> Now;

    explicit LogonThrottle(const LogonThrottleSettings& settings, Now now = &Clock::now);

    // One logon attempt: what it waits, and the refusals in the window that made it wait.
    struct Attempt {
        std::string source;
        std::string account;
        std::chrono::milliseconds wait{0};
        uint32_t sourceRefusals = 0;
        uint32_t accountRefusals = 0;
    };
    // An attempt that starts now; an empty source is counted for the account alone. Each
    // Begin is followed by one End.
    Attempt Begin(const std::string& source, const std::string& account);
    // Its outcome: refused by the password check, or not (logged on, or given up before
    // the check).
    void End(const Attempt& attempt, bool refused);

private:
    struct Entry {
        std::deque<Clock::time_point> refusals;
        uint32_t underWay = 0;
    };
    struct Entries {
        std::unordered_map<std::string, Entry> byKey;
        // Swept for entries without refusals or attempts when it grows past this.
        size_t sweepAt = 1024;
    };

    // Drops the refusals that have left the window; the wait the entry asks for.
    std::chrono::milliseconds WaitFor(Entry& entry, Clock::time_point now) const;
    Entry& Start(Entries& entries, const std::string& key, Clock::time_point now);
    void Finish(Entries& entries, const std::string& key, bool refused, Clock::time_point now);

    const LogonThrottleSettings m_settings;
    const Now m_now;
    // Refusals an entry keeps: past the limit, more than make the longest wait change
    // nothing.
    const size_t m_kept;
    std::mutex m_lock;
    Entries m_sources;
    Entries m_accounts;
};

}  // namespace Connectivity
