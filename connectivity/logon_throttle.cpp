/*
 * Keeps two tables of refusal times, one by source and one by account and source pair, and turns
 * them into a wait for each logon attempt. Begin looks up or makes both entries, takes the longer
 * of their waits and marks the attempt as under way; End takes that mark off and records a refusal
 * if there was one. Refusals age out only when WaitFor runs on an entry, which Begin, Suspected
 * and the sweep in Start all do. One mutex guards both tables, and the private helpers that touch
 * entries expect it to be held.
 */
#include "connectivity/logon_throttle.h"

#include "network/socket_address.h"

#include <algorithm>
#include <cstdio>

namespace Connectivity {

std::string ThrottleSource(const std::string& numericAddress)
{
    Network::SocketAddress address = Network::ParseNumericAddress(numericAddress);
    // Tested before the IPv6 case: the first 64 bits of an IPv4-mapped address are all zero, so by
    // its /64 every such address would share one count.
    if (address.ToIPv4()) {
        std::string text;
        return address.GetHostName(text) ? text : numericAddress;
    }
    const std::vector<uint8_t> bytes = address.AddressBytes();
    if (address.Family() != Network::kFamilyIPv6 || bytes.size() != 16)
        return numericAddress;
    // One holder of a /64 may use any of its addresses.
    char text[48];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", bytes[0] << 8 | bytes[1], bytes[2] << 8 | bytes[3],
                  bytes[4] << 8 | bytes[5], bytes[6] << 8 | bytes[7]);
    return text;
}

// With the defaults m_kept is 5 * 4 + 1 + 30000 / 2000 = 36 refusals, enough for a source to reach
// the longest wait.
LogonThrottle::LogonThrottle(const LogonThrottleSettings& settings, Now now)
    : m_settings(settings), m_now(std::move(now)),
      m_kept(static_cast<size_t>(settings.limit) * kSourceFactor + 1 +
             static_cast<size_t>(settings.step.count() > 0 ? settings.longest.count() / settings.step.count() : 0))
{
}

std::chrono::milliseconds LogonThrottle::WaitFor(Entry& entry, size_t limit, Clock::time_point now) const
{
    while (!entry.refusals.empty() && now - entry.refusals.front() >= m_settings.window)
        entry.refusals.pop_front();
    const size_t refusals = entry.refusals.size();
    const int64_t step = m_settings.step.count();
    if (refusals < limit || step <= 0)
        return std::chrono::milliseconds(0);
    // With the defaults, 5 refusals against a limit of 5 and two attempts under way make 3 steps,
    // 6 s; the steps stop at 30000 / 2000 + 1 = 16.
    const int64_t longest = m_settings.longest.count();
    // Counted no further than the longest wait, so that the product cannot overflow.
    const int64_t steps =
        std::min<int64_t>(static_cast<int64_t>(refusals - limit + 1 + entry.underWay), longest / step + 1);
    return std::chrono::milliseconds(std::min(longest, steps * step));
}

LogonThrottle::Entry* LogonThrottle::Start(Entries& entries, const std::string& key, Clock::time_point now)
{
    auto found = entries.byKey.find(key);
    if (found != entries.byKey.end())
        return &found->second;
    if (entries.byKey.size() >= entries.sweepAt) {
        for (auto it = entries.byKey.begin(); it != entries.byKey.end();) {
            // Called only to drop aged refusals: no count reaches SIZE_MAX, so the wait is zero.
            WaitFor(it->second, SIZE_MAX, now);
            if (it->second.refusals.empty() && it->second.underWay == 0)
                it = entries.byKey.erase(it);
            else
                ++it;
        }
        // Never past the bound, so that a full table is swept again as its refusals age.
        entries.sweepAt = std::min(kMostEntries, std::max<size_t>(1024, 2 * entries.byKey.size()));
    }
    if (entries.byKey.size() >= kMostEntries)
        return nullptr;
    return &entries.byKey[key];
}

// The separator keeps account "ab" with source "c" apart from account "a" with source "bc".
std::string LogonThrottle::PairKey(const std::string& source, const std::string& account)
{
    // Account names hold no zero byte (the password check refuses them).
    return account + std::string(1, '\0') + source;
}

LogonThrottle::Attempt LogonThrottle::Begin(const std::string& source, const std::string& account,
                                            std::chrono::milliseconds left)
{
    Attempt attempt;
    attempt.source = source;
    attempt.account = account;
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> hold(m_lock);
    std::chrono::milliseconds wait(0);
    if (Entry* pair = Start(m_pairs, PairKey(source, account), now)) {
        wait = WaitFor(*pair, m_settings.limit, now);
        attempt.pairRefusals = static_cast<uint32_t>(pair->refusals.size());
        // Raised after WaitFor, so an attempt does not lengthen its own wait, only those that
        // begin before it ends.
        ++pair->underWay;
        attempt.pairCounted = true;
    }
    if (Entry* bySource = Start(m_sources, source, now)) {
        wait = std::max(wait, WaitFor(*bySource, static_cast<size_t>(m_settings.limit) * kSourceFactor, now));
        attempt.sourceRefusals = static_cast<uint32_t>(bySource->refusals.size());
        ++bySource->underWay;
        attempt.sourceCounted = true;
    }
    // Slowed, never shut out: the attempt keeps the time to be checked within its deadline
    // (at most half of what is left, so that a short deadline still slows it).
    if (left > std::chrono::milliseconds(0))
        attempt.wait = std::min(wait, left - std::min(left / 2, m_settings.checkTime));
    return attempt;
}

void LogonThrottle::End(const Attempt& attempt, bool refused)
{
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> hold(m_lock);
    // The flags keep End from lowering a count that Begin never raised, as when the table was
    // full.
    if (attempt.pairCounted)
        Finish(m_pairs, PairKey(attempt.source, attempt.account), refused, now);
    if (attempt.sourceCounted)
        Finish(m_sources, attempt.source, refused, now);
}

bool LogonThrottle::Suspected(const std::string& source)
{
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_sources.byKey.find(source);
    if (it == m_sources.byKey.end())
        return false;
    // Ages the entry first, since refusals past the window stay in it until something looks.
    WaitFor(it->second, SIZE_MAX, now);
    return it->second.refusals.size() >= m_settings.limit;
}

void LogonThrottle::Finish(Entries& entries, const std::string& key, bool refused, Clock::time_point now)
{
    // An entry with an attempt under way is never swept.
    auto it = entries.byKey.find(key);
    if (it == entries.byKey.end())
        return;
    Entry& entry = it->second;
    if (entry.underWay > 0)
        --entry.underWay;
    // An attempt that was not refused leaves earlier refusals in place; they go only with time.
    if (refused) {
        entry.refusals.push_back(now);
        if (entry.refusals.size() > m_kept)
            entry.refusals.pop_front();
    }
    if (entry.refusals.empty() && entry.underWay == 0)
        entries.byKey.erase(it);
}

}  // namespace Connectivity
