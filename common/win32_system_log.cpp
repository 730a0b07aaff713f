/*
 * Turns trace records into syslog packets and sends them through one socket. WriteError and
 * WriteMessage both end in Write, which formats the text, takes the lock and sends. Entries the
 * socket refuses are counted in m_dropped, and the next Write has to deliver that count before its
 * own entry.
 */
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
    // A sink without a connection is never constructed: the error code is attached to the
    // exception and thrown.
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

std::string Win32SystemLog::DroppedText(uint64_t dropped)
{
    return "category 0, event 0: The system log did not take " + std::to_string(dropped) +
           (dropped == 1 ? " entry; it was dropped." : " entries; they were dropped.");
}

std::string Win32SystemLog::Packet(uint32_t level, const std::string& message) const
{
    return Platform::FormatSyslogPacket(Platform::kSyslogFacilityDaemon, SeverityOf(level), m_tag,
                                        Platform::CurrentProcessId(), message, std::time(nullptr));
}

bool Win32SystemLog::Write(uint32_t level, uint32_t category, uint32_t eventId, const std::u16string& text)
{
    try {
        // The entry is formatted before the lock is taken, which shortens the time other writers
        // are held up. The mask turns event id 0x10001 into 1.
        const std::string packet = Packet(level, "category " + std::to_string(category) + ", event " +
                                                     std::to_string(eventId & 0xFFFFu) + ": " +
                                                     Common::WideToUtf8(text));
        std::lock_guard<std::mutex> guard(m_lock);
        // The count goes first, so that a reader sees where the gap is.
        if (m_dropped > 0) {
            // If the warning is refused, the entry is not tried and counts as dropped too: 2
            // becomes 3, and the next Write reports 3.
            if (m_socket.Send(Packet(Common::Trace::kWarning, DroppedText(m_dropped))) != 0) {
                ++m_dropped;
                return false;
            }
            // Cleared only once the warning is sent. If the entry itself is then refused, a new
            // count starts at 1.
            m_dropped = 0;
        }
        if (m_socket.Send(packet) == 0)
            return true;
        ++m_dropped;
        return false;
    } catch (const std::exception&) {
        // Tracing must not fail its caller, so a failed allocation or conversion ends here as
        // false.
        return false;
    }
}

void Win32SystemLog::WriteError(uint32_t level, const Common::Error& error)
{
    // The error code is split in two: 0x00AF0002 gives category 175 and event 2.
    Write(level, Common::ErrorCode::Component(error.Code()), Common::ErrorCode::Number(error.Code()),
          Common::ErrorLongText(error));
}

void Win32SystemLog::WriteMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text)
{
    Write(level, source, code, text);
}
