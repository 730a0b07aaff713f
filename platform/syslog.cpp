#include "platform/syslog.h"

#include "platform/system_error.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Platform {

std::string DefaultSyslogSocketPath()
{
    const char* env = std::getenv("AGENT_SYSLOG_SOCKET");
    return env && *env ? std::string(env) : std::string("/dev/log");
}

std::string FormatSyslogPacket(int facility, int severity, const std::string& tag, uint32_t pid,
                               const std::string& message, time_t when)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    localtime_r(&when, &tm);
    char head[64];
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", facility * 8 + severity,
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

    std::string cleanTag;
    for (char c : tag) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        cleanTag.push_back(keep ? c : '_');
        if (cleanTag.size() == 32)
            break;
    }
    if (cleanTag.empty())
        cleanTag = "agent";

    std::string packet = head + cleanTag + "[" + std::to_string(pid) + "]: ";
    for (char c : message) {
        unsigned char u = static_cast<unsigned char>(c);
        packet.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    if (packet.size() > kSyslogMaxPacket) {
        size_t cut = kSyslogMaxPacket;
        // Not inside a multi-byte sequence: back up to the start of the character.
        while (cut > 0 && (static_cast<unsigned char>(packet[cut]) & 0xC0) == 0x80)
            --cut;
        packet.resize(cut);
    }
    return packet;
}

SyslogSocket::~SyslogSocket() { Close(); }

void SyslogSocket::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

uint32_t SyslogSocket::Open(const std::string& path)
{
    Close();
    m_path = path;
    return Connect();
}

uint32_t SyslogSocket::Connect()
{
    Close();
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (m_path.empty() || m_path.size() >= sizeof addr.sun_path)
        return kErrorInvalidParameter;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return Win32FromErrno(errno);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        Close();
        return err == ECONNREFUSED ? kErrorFileNotFound : Win32FromErrno(err);
    }
    return kErrorSuccess;
}

uint32_t SyslogSocket::Send(const std::string& packet)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0) {
            uint32_t err = Connect();
            if (err != kErrorSuccess)
                return err;
        }
        ssize_t n;
        do {
            n = ::send(m_fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n >= 0)
            return kErrorSuccess;
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return kSyslogQueueFull;
        if (err != ECONNREFUSED && err != ENOTCONN && err != ECONNRESET && err != EDESTADDRREQ)
            return Win32FromErrno(err);
        Close();
    }
    return kErrorBrokenPipe;
}

}  // namespace Platform
