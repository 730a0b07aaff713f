#include "common/win32_system_log.h"

#include "common/error.h"
#include "common/text.h"
#include "platform/system_error.h"
#include "platform/thread_id.h"

#include <ctime>
#include <exception>

Win32SystemLog::Win32SystemLog(const std::u16string& sourceName, const std::string& socketPath)
    : m_tag(Common::WideToUtf8(sourceName))
{
    uint32_t err = m_socket.Open(socketPath.empty() ? Platform::DefaultSyslogSocketPath() : socketPath);
    if (err != 0) {
        Common::Error e(0x0032000000000001ull, Common::ErrorCode::kEventSourceRegistration,
                        "Cannot reach the system log.");
        e.AttachWin32Error(err);
        throw e;
    }
}

Win32SystemLog::~Win32SystemLog() = default;

int Win32SystemLog::SeverityOf(uint32_t level)
{
    switch (level) {
    case 1:
    case 2: return Platform::kSyslogInformation;
    case 3: return Platform::kSyslogWarning;
    case 4:
    case 5: return Platform::kSyslogError;
    default: return Platform::kSyslogNotice;
    }
}

bool Win32SystemLog::Write(uint32_t level, uint32_t category, uint32_t eventId, const std::u16string& text)
{
    try {
        std::string message = "category " + std::to_string(category) + ", event " +
                              std::to_string(eventId & 0xFFFFu) + ": " + Common::WideToUtf8(text);
        std::string packet = Platform::FormatSyslogPacket(Platform::kSyslogFacilityDaemon, SeverityOf(level), m_tag,
                                                          Platform::CurrentProcessId(), message, std::time(nullptr));
        std::lock_guard<std::mutex> guard(m_lock);
        return m_socket.Send(packet) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

void Win32SystemLog::WriteError(uint32_t level, const Common::Error& error)
{
    Write(level, Common::ErrorCode::Component(error.Code()), Common::ErrorCode::Number(error.Code()),
          Common::ErrorLongText(error));
}

void Win32SystemLog::WriteMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text)
{
    Write(level, source, code, text);
}
