#pragma once
// The trace log: errors and messages pass a global level threshold and go to every
// registered sink. Levels run from 1 (least severe) to 4 (error).
#include "common/error.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Common {
namespace Trace {

enum Level : uint32_t {
    kDebug = 1,
    kInformation = 2,
    kWarning = 3,
    kError = 4,
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void WriteError(uint32_t level, const Common::Error& error) = 0;
    virtual void WriteMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) = 0;
};

// The threshold: a record passes when its level is at least this. Default 2.
void SetThreshold(uint32_t level);
uint32_t GetThreshold();
bool IsEnabled(uint32_t level);

// The threshold an operator chose: "TraceLevel" under HKLM kTraceSettingsKey, a DWORD from
// 1 (every record, the refused connections among them) to 4 (errors only); a value beyond
// them is the nearer one, and a missing value or one of another type is 2. The service
// reads it when it starts, the acceptor at its start.
extern const char16_t kTraceSettingsKey[];  // "SOFTWARE\Vornite\Service"
uint32_t ThresholdSetting();

// Never throw to the caller; a sink that throws is skipped.
void LogError(uint32_t level, const Common::Error& error) noexcept;
void LogErrorIfEnabled(uint32_t level, const Common::Error& error) noexcept;
void LogMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) noexcept;
// The narrow form: each byte widened to one wide character.
void LogMessageA(uint32_t level, uint32_t source, uint32_t code, const char* text) noexcept;

// UTC time stamp of trace lines: "YYYY-MM-DD hh:mm:ss.mmmZ".
std::string TimeStamp();

// The one text line a sink writes for an error or a message (without a line end).
std::string FormatErrorLine(uint32_t level, const Common::Error& error);
std::string FormatMessageLine(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text);

}  // namespace Trace

// The registry of trace sinks.
class CompositeTraceLogic {
public:
    static void Register(const boost::shared_ptr<Trace::Sink>& sink);
    static void Unregister(const boost::shared_ptr<Trace::Sink>& sink);
    static void Clear();
};

// A sink that writes one line per record to a file descriptor (standard error by default),
// with a time stamp; the console form of the service uses it.
class StreamTraceSink : public Trace::Sink {
public:
    explicit StreamTraceSink(int fd = 2);
    void WriteError(uint32_t level, const Common::Error& error) override;
    void WriteMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override;

private:
    void Write(const std::string& line);
    int m_fd;
};

}  // namespace Common
