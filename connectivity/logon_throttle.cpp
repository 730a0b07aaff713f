#include "connectivity/logon_throttle.h"

#include <algorithm>

namespace Connectivity {

LogonThrottle::LogonThrottle(const LogonThrottleSettings& settings, Now now)
    : m_settings(settings), m_now(std::move(now)),
      m_kept(settings.limit + 1 +
             static_cast<size_t>(settings.step.count() > 0 ? settings.longest.count() / settings.step.count() : 0))
{
}

std::chrono::milliseconds LogonThrottle::WaitFor(Entry& entry, Clock::time_point now) const
{
    while (!entry.refusals.empty() && now - entry.refusals.front() >= m_settings.window)
        entry.refusals.pop_front();
    const size_t refusals = entry.refusals.size();
    const int64_t step = m_settings.step.count();
    if (refusals < m_settings.limit || step <= 0)
        return std::chrono::milliseconds(0);
    const int64_t longest = m_settings.longest.count();
    // Counted no further than the longest wait, so that the product cannot overflow.
    const int64_t steps = std::min<int64_t>(static_cast<int64_t>(refusals - m_settings.limit + 1 + entry.underWay),
                                            longest / step + 1);
    return std::chrono::milliseconds(std::min(longest, steps * step));
}

LogonThrottle::Entry& LogonThrottle::Start(Entries& entries, const std::string& key, Clock::time_point now)
{
    if (entries.byKey.size() >= entries.sweepAt) {
        for (auto it = entries.byKey.begin(); it != entries.byKey.end();) {
            WaitFor(it->second, now);
            if (it->second.refusals.empty() && it->second.underWay == 0)
                it = entries.byKey.erase(it);
            else
                ++it;
        }
        entries.sweepAt = std::max<size_t>(1024, 2 * entries.byKey.size());
    }
    return entries.byKey[key];
}

LogonThrottle::Attempt LogonThrottle::Begin(const std::string& source, const std::string& account)
{
    Attempt attempt;
    attempt.source = source;
    attempt.account = account;
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> hold(m_lock);
    Entry& byAccount = Start(m_accounts, account, now);
    attempt.wait = WaitFor(byAccount, now);
    attempt.accountRefusals = static_cast<uint32_t>(byAccount.refusals.size());
    ++byAccount.underWay;
    if (!source.empty()) {
        Entry& bySource = Start(m_sources, source, now);
        attempt.wait = std::max(attempt.wait, WaitFor(bySource, now));
        attempt.sourceRefusals = static_cast<uint32_t>(bySource.refusals.size());
        ++bySource.underWay;
    }
    return attempt;
}

void LogonThrottle::End(const Attempt& attempt, bool refused)
{
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> hold(m_lock);
    Finish(m_accounts, attempt.account, refused, now);
    if (!attempt.source.empty())
        Finish(m_sources, attempt.source, refused, now);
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
    if (refused) {
        entry.refusals.push_back(now);
        if (entry.refusals.size() > m_kept)
            entry.refusals.pop_front();
    }
    if (entry.refusals.empty() && entry.underWay == 0)
        entries.byKey.erase(it);
}

}  // namespace Connectivity
