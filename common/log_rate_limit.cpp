#include "common/log_rate_limit.h"

#include "common/trace.h"

#include <algorithm>
#include <cstdio>

namespace Common {

namespace {

std::string Seconds(std::chrono::steady_clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

}  // namespace

LogRateLimit::LogRateLimit(std::string cause, uint32_t source, uint32_t lines, std::chrono::milliseconds period,
                           Now now)
    : m_cause(std::move(cause)), m_source(source), m_lines(std::max<uint32_t>(lines, 1)),
      m_period(std::max(period, std::chrono::milliseconds(1))), m_now(std::move(now))
{
}

void LogRateLimit::LogMessage(uint32_t level, uint32_t source, uint32_t code, const std::string& text)
{
    if (Admit(level))
        Trace::LogMessageA(level, source, code, text.c_str());
}

void LogRateLimit::LogError(uint32_t level, const Common::Error& error)
{
    if (Admit(level))
        Trace::LogError(level, error);
}

bool LogRateLimit::Admit(uint32_t level)
{
    LeftOut said;
    bool admitted;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        admitted = AdmitLocked(level, m_now(), said);
    }
    if (said.count > 0)
        Say(said);
    return admitted;
}

bool LogRateLimit::Flush(bool evenWithinPeriod)
{
    LeftOut said;
    bool unsaid;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const Clock::time_point now = m_now();
        if (m_leftOut > 0 && (evenWithinPeriod || now - m_periodStart >= m_period))
            said = TakeLocked(now);
        unsaid = m_leftOut > 0;
    }
    if (said.count > 0)
        Say(said);
    return unsaid;
}

uint64_t LogRateLimit::LeftOutTotal()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_leftOutTotal;
}

bool LogRateLimit::AdmitLocked(uint32_t level, Clock::time_point now, LeftOut& said)
{
    if (!m_started || now - m_periodStart >= m_period) {
        m_started = true;
        m_periodStart = now;
        m_written = 0;
        if (m_leftOut > 0)
            said = TakeLocked(now);
    }
    if (m_written < m_lines) {
        ++m_written;
        return true;
    }
    if (m_leftOut == 0)
        m_firstLeftOut = now;
    ++m_leftOut;
    ++m_leftOutTotal;
    m_leftOutLevel = std::max(m_leftOutLevel, level);
    return false;
}

LogRateLimit::LeftOut LogRateLimit::TakeLocked(Clock::time_point now)
{
    LeftOut taken;
    taken.count = m_leftOut;
    taken.level = m_leftOutLevel;
    taken.over = now - m_firstLeftOut;
    m_leftOut = 0;
    m_leftOutLevel = 0;
    return taken;
}

void LogRateLimit::Say(const LeftOut& leftOut) const
{
    const std::string text = std::to_string(leftOut.count) + " more lines about " + m_cause +
                             " were left out over " + Seconds(leftOut.over) + " (at most " +
                             std::to_string(m_lines) + " are written each " + Seconds(m_period) + ").";
    Trace::LogMessageA(leftOut.level, m_source, 0, text.c_str());
}

}  // namespace Common
