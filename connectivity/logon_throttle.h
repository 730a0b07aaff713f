#pragma once
// The slowing of password guesses where logons are taken from the network (the acceptor).
// It slows and never locks out: refused logons are counted over a sliding window per
// source address (an IPv6 address by its /64, see ThrottleSource) and per account and
// source pair. Once a pair has reached the limit, or a source four times the limit (of all
// its accounts, so that one user's typing does not slow the others behind one address),
// each further attempt of that pair or source waits before its password is checked: one
// step for the first refusal past the limit, one step more for each refusal after it and
// for each attempt of the same pair or source still under way (so that parallel
// connections do not share one wait), never longer than the longest wait, and never
// longer than leaves the attempt time within its own deadline to be checked. Refusals of
// an account from other sources never delay it from a source that has not failed. A right
// password is accepted as ever once it is checked; the counts fall as refusals leave the
// window, and then nothing waits.
//
// The throttle only says how long to wait: the caller waits, on its own thread, and may
// give the attempt up. Thread-safe. Memory: an entry per pair and per source that has a
// refusal in the window or an attempt under way, swept of the others as new ones come;
// an entry keeps no more refusals than make the longest wait, and each table keeps at most
// kMostEntries (an attempt of a key beyond them is not counted under it).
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
    // Refused logons of one account from one source within the window before its attempts
    // wait; a source waits after kSourceFactor times as many.
    uint32_t limit = 5;
    std::chrono::milliseconds window{60000};
    // What each further attempt waits more than the one before, and the longest wait.
    std::chrono::milliseconds step{2000};
    std::chrono::milliseconds longest{30000};
    // What a wait leaves of the attempt's time for the check itself (at most half of it).
    std::chrono::milliseconds checkTime{2000};
};

// The source an address is counted under: an IPv4 address as it is, an IPv6 address by
// its /64 ("2001:db8:1:2::/64"), an IPv4-mapped IPv6 address as its IPv4 address; any
// other text as it is.
std::string ThrottleSource(const std::string& numericAddress);

class LogonThrottle {
public:
    typedef std::chrono::steady_clock Clock;
    typedef std::function<Clock::time_point()> Now;

    static constexpr uint32_t kSourceFactor = 4;
    static constexpr size_t kMostEntries = 65536;

    explicit LogonThrottle(const LogonThrottleSettings& settings, Now now = &Clock::now);

    // One logon attempt: what it waits, and the refusals in the window that made it wait.
    struct Attempt {
        std::string source;
        std::string account;
        std::chrono::milliseconds wait{0};
        uint32_t sourceRefusals = 0;
        uint32_t pairRefusals = 0;
        // Whether the attempt is counted under the pair and the source.
        bool pairCounted = false;
        bool sourceCounted = false;
    };
    // An attempt that starts now from `source` (a ThrottleSource; empty: an unknown one),
    // with `left` until its deadline. Each Begin is followed by one End.
    Attempt Begin(const std::string& source, const std::string& account,
                  std::chrono::milliseconds left = std::chrono::milliseconds::max());
    // Its outcome: refused by the password check, or not (logged on, given up before the
    // check, or the check failed for another cause than the caller's).
    void End(const Attempt& attempt, bool refused);

    // Whether the source has had `limit` refusals (of any accounts) within the window: the
    // acceptor closes its callers first when it must make room.
    bool Suspected(const std::string& source);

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

    // Drops the refusals that have left the window; the wait the entry asks for past
    // `limit` refusals.
    std::chrono::milliseconds WaitFor(Entry& entry, size_t limit, Clock::time_point now) const;
    // The key's entry, null when the table is full.
    Entry* Start(Entries& entries, const std::string& key, Clock::time_point now);
    void Finish(Entries& entries, const std::string& key, bool refused, Clock::time_point now);
    static std::string PairKey(const std::string& source, const std::string& account);

    const LogonThrottleSettings m_settings;
    const Now m_now;
    // Refusals an entry keeps: past the source's limit, more than make the longest wait
    // change nothing.
    const size_t m_kept;
    std::mutex m_lock;
    Entries m_sources;
    Entries m_pairs;
};

}  // namespace Connectivity
