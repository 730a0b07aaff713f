#pragma once
// The system event log as a trace sink: lines on the system log (syslog), facility daemon.
#include "common/error.h"
#include "common/trace.h"
#include "platform/syslog.h"

#include <cstdint>
#include <mutex>
#include <string>

class Win32SystemLog : public Common::Trace::Sink {
public:
    // Connects to the system log's socket (an empty path: Platform::DefaultSyslogSocketPath)
    // under the source name, which becomes the lines' tag. Throws Common::Error with the
    // system error attached when there is no system log to write to.
    explicit Win32SystemLog(const std::u16string& sourceName, const std::string& socketPath = std::string());
    ~Win32SystemLog() override;

    // One entry: the severity from the level (1 and 2 information, 3 warning, 4 and 5
    // error, any other notice), the text "category C, event E: TEXT" with the event id's
    // low 16 bits. Never throws and never waits for the system log: an entry the log's
    // socket does not take at once is dropped and counted (false), and the first entry
    // written after drops is preceded by one warning that says how many were dropped.
    bool Write(uint32_t level, uint32_t category, uint32_t eventId, const std::u16string& text);

    // As a trace sink: an error is written with its component as category and its number as
    // event id, a message with its source and code.
    void WriteError(uint32_t level, const Common::Error& error) override;
    void WriteMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override;

    static int SeverityOf(uint32_t level);

    // The text of the warning that reports dropped entries.
    static std::string DroppedText(uint64_t dropped);

private:
    std::string Packet(uint32_t level, const std::string& message) const;

    std::string m_tag;
    // Held only for sends that do not wait.
    std::mutex m_lock;
    Platform::SyslogSocket m_socket;
    uint64_t m_dropped = 0;
};
