#include "common/trace.h"

#include "common/registry.h"
#include "common/text.h"

#include <boost/variant/get.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace Common {
namespace Trace {

namespace {

std::atomic<uint32_t> g_threshold{kInformation};

struct Registry {
    std::mutex lock;
    std::vector<boost::shared_ptr<Sink>> sinks;
};

Registry& Sinks()
{
    // Never destroyed: threads may still log while the process exits.
    static Registry* r = new Registry;
    return *r;
}

std::vector<boost::shared_ptr<Sink>> Snapshot()
{
    Registry& r = Sinks();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.sinks;
}

}  // namespace

std::string TimeStamp()
{
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000);
    return buf;
}

void SetThreshold(uint32_t level) { g_threshold.store(level, std::memory_order_relaxed); }
uint32_t GetThreshold() { return g_threshold.load(std::memory_order_relaxed); }
bool IsEnabled(uint32_t level) { return level >= GetThreshold(); }

const char16_t kTraceSettingsKey[] = u"SOFTWARE\\Vornite\\Service";

uint32_t ThresholdSetting()
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kTraceSettingsKey, 0, u"TraceLevel", value).IsFailure())
        return kInformation;
    const uint32_t* level = boost::get<uint32_t>(&value);
    return level ? std::min<uint32_t>(std::max<uint32_t>(*level, kDebug), kError) : kInformation;
}

void LogError(uint32_t level, const Common::Error& error) noexcept
{
    if (!IsEnabled(level))
        return;
    try {
        for (const auto& s : Snapshot()) {
            try {
                s->WriteError(level, error);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

void LogErrorIfEnabled(uint32_t level, const Common::Error& error) noexcept { LogError(level, error); }

void LogMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) noexcept
{
    if (!IsEnabled(level))
        return;
    try {
        for (const auto& s : Snapshot()) {
            try {
                s->WriteMessage(level, source, code, text);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

void LogMessageA(uint32_t level, uint32_t source, uint32_t code, const char* text) noexcept
{
    if (!IsEnabled(level))
        return;
    try {
        LogMessage(level, source, code, WidenAscii(text));
    } catch (...) {
    }
}

std::string FormatErrorLine(uint32_t level, const Common::Error& error)
{
    std::string text = WideToUtf8(ErrorLongText(error));
    std::replace(text.begin(), text.end(), '\n', ';');
    char head[64];
    std::snprintf(head, sizeof head, "L%u error ", level);
    return head + text;
}

std::string FormatMessageLine(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text)
{
    char head[64];
    std::snprintf(head, sizeof head, "L%u [%u:%u] ", level, source, code);
    std::string body = WideToUtf8(text);
    std::replace(body.begin(), body.end(), '\n', ' ');
    return head + body;
}

}  // namespace Trace

void CompositeTraceLogic::Register(const boost::shared_ptr<Trace::Sink>& sink)
{
    if (!sink)
        return;
    auto& r = Trace::Sinks();
    std::lock_guard<std::mutex> guard(r.lock);
    if (std::find(r.sinks.begin(), r.sinks.end(), sink) == r.sinks.end())
        r.sinks.push_back(sink);
}

void CompositeTraceLogic::Unregister(const boost::shared_ptr<Trace::Sink>& sink)
{
    auto& r = Trace::Sinks();
    std::lock_guard<std::mutex> guard(r.lock);
    r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), sink), r.sinks.end());
}

void CompositeTraceLogic::Clear()
{
    auto& r = Trace::Sinks();
    std::lock_guard<std::mutex> guard(r.lock);
    r.sinks.clear();
}

StreamTraceSink::StreamTraceSink(int fd) : m_fd(fd) {}

void StreamTraceSink::WriteError(uint32_t level, const Common::Error& error)
{
    Write(Trace::FormatErrorLine(level, error));
}

void StreamTraceSink::WriteMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text)
{
    Write(Trace::FormatMessageLine(level, source, code, text));
}

void StreamTraceSink::Write(const std::string& line)
{
    // One write per line so that lines from several threads do not interleave.
    std::string out = Trace::TimeStamp() + " " + line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(m_fd, out.data() + done, out.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace Common
