#pragma once
// Writing to the system log: RFC 3164 datagrams on the local syslog socket.
#include <cstdint>
#include <ctime>
#include <string>

namespace Platform {

// Priority parts (RFC 3164): facility 3 is the system daemons.
enum : int {
    kSyslogFacilityDaemon = 3,
    kSyslogError = 3,
    kSyslogWarning = 4,
    kSyslogNotice = 5,
    kSyslogInformation = 6,
};

// The largest packet RFC 3164 allows.
const size_t kSyslogMaxPacket = 1024;

// The socket of the system log: the environment variable AGENT_SYSLOG_SOCKET when set,
// else "/dev/log".
std::string DefaultSyslogSocketPath();

// One packet: "<PRI>Mmm dd hh:mm:ss TAG[PID]: MSG", the time in local time, as local
// programs hand it to the syslog socket (the reader adds the host name). The tag keeps
// letters, digits and "._-" (others become "_") and at most 32 characters; control
// characters in the message become blanks; the packet is cut to kSyslogMaxPacket bytes at
// a UTF-8 character boundary.
std::string FormatSyslogPacket(int facility, int severity, const std::string& tag, uint32_t pid,
                               const std::string& message, time_t when);

// What SyslogSocket::Send gives when the reader's queue is full (WSAEWOULDBLOCK): the packet
// was not sent, and the socket is still connected.
const uint32_t kSyslogQueueFull = 10035;

// A connected datagram socket to the syslog reader.
class SyslogSocket {
public:
    SyslogSocket() = default;
    ~SyslogSocket();
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    // Connects to the reader's socket; the Win32 error when there is none.
    uint32_t Open(const std::string& path);
    // Sends one packet without waiting: kSyslogQueueFull when the reader has not taken the
    // packets before it (the kernel queues only a few), so that a reader that stalls never
    // stalls the sender. Connects again once when the reader went away and came back.
    uint32_t Send(const std::string& packet);
    void Close();

private:
    uint32_t Connect();
    std::string m_path;
    int m_fd = -1;
};

}  // namespace Platform
