#include "platform/socket.h"

#include "platform/system_error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

uint32_t Win32FromSocketErrno(int err)
{
    switch (err) {
    case EINTR: return kWsaInterrupted;
    case EAGAIN: return kWsaWouldBlock;
    case EAFNOSUPPORT: return kWsaAddressFamilyNotSupported;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETUNREACH: return kWsaNetworkUnreachable;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET: return kWsaConnectionReset;
    case ENOTCONN: return kWsaNotConnected;
    case ESHUTDOWN: return kWsaShutdown;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case EHOSTUNREACH: return kWsaHostUnreachable;
    default: return Win32FromErrno(err);
    }
}

namespace {

// A call that would block answers kWsaWouldBlock through this too.
static_assert(EWOULDBLOCK == EAGAIN, "one errno for a call that would block");
uint32_t LastSocketError() { return Win32FromSocketErrno(errno); }

const sockaddr* Raw(const SockAddr& a) { return reinterpret_cast<const sockaddr*>(a.bytes); }

uint32_t SetIntOption(int fd, int level, int name, int value)
{
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t Name(int fd, SockAddr& out, bool peer)
{
    out = SockAddr();
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (rc != 0)
        return LastSocketError();
    if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6)
        return kWsaAddressFamilyNotSupported;
    out.length = len;
    std::memcpy(out.bytes, &ss, len);
    return kErrorSuccess;
}

// One sendmsg or recvmsg of `count` areas without waiting, made again after an interrupt;
// what moved in `moved`, 0 and kWsaWouldBlock when the socket was not ready.
uint32_t Transfer(int fd, struct iovec* iov, int count, bool send, size_t& moved)
{
    if (count == 0)
        return kErrorSuccess;
    struct msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t rc;
    do {
        rc = send ? ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT)
                  : ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return LastSocketError();
    moved = static_cast<size_t>(rc);
    return kErrorSuccess;
}

}  // namespace

uint32_t CreateSocket(int family, SocketType type, Descriptor& out)
{
    int t = (type == SocketType::kStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
    int fd = ::socket(family, t, 0);
    if (fd < 0)
        return LastSocketError();
    out.Reset(fd);
    return kErrorSuccess;
}

uint32_t ConnectSocket(int fd, const SockAddr& to, int timeoutMs, const WakeEvent* wake)
{
    if (!SockAddrComplete(to))
        return kWsaAddressFamilyNotSupported;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return LastSocketError();
    // Connect without blocking so that the wait can be bounded and woken.
    if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return LastSocketError();
    uint32_t result = kErrorSuccess;
    if (::connect(fd, Raw(to), to.length) != 0) {
        if (errno != EINPROGRESS) {
            result = LastSocketError();
        } else {
            switch (WaitDescriptor(fd, true, wake, timeoutMs)) {
            case WaitResult::kReady: {
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
                result = err ? Win32FromSocketErrno(err) : kErrorSuccess;
                break;
            }
            case WaitResult::kWoken: result = kErrorOperationAborted; break;
            case WaitResult::kTimeout: result = kWsaTimedOut; break;
            case WaitResult::kFailed: result = GetLastError(); break;
            }
        }
    }
    if (!(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags);
    return result;
}

uint32_t BindSocket(int fd, const SockAddr& at)
{
    if (!SockAddrComplete(at))
        return kWsaAddressFamilyNotSupported;
    if (::bind(fd, Raw(at), at.length) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t ListenSocket(int fd, int backlog)
{
    if (::listen(fd, backlog) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t AcceptSocket(int fd, Descriptor& out, SockAddr* peer)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int c;
    do {
        c = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0)
        return LastSocketError();
    out.Reset(c);
    if (peer) {
        *peer = SockAddr();
        if (len <= sizeof(peer->bytes)) {
            peer->length = len;
            std::memcpy(peer->bytes, &ss, len);
        }
    }
    return kErrorSuccess;
}

uint32_t GetPeerAddress(int fd, SockAddr& out) { return Name(fd, out, true); }
uint32_t GetLocalAddress(int fd, SockAddr& out) { return Name(fd, out, false); }

uint32_t GetSocketFamily(int fd, int& family)
{
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &len) != 0)
        return LastSocketError();
    family = value == AF_UNIX ? kFamilyLocal : value;
    return kErrorSuccess;
}

uint32_t SetNoDelay(int fd, bool on) { return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
uint32_t SetReuseAddress(int fd, bool on) { return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
uint32_t SetIPv6Only(int fd, bool on) { return SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }

uint32_t ShutdownSend(int fd)
{
    if (::shutdown(fd, SHUT_WR) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t ShutdownBoth(int fd)
{
    if (::shutdown(fd, SHUT_RDWR) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t WriteSome(int fd, const IoPiece* pieces, size_t count, size_t& written)
{
    written = 0;
    struct iovec iov[8];
    int n = 0;
    for (size_t i = 0; i < count && n < 8; ++i) {
        if (pieces[i].size == 0)
            continue;
        iov[n].iov_base = const_cast<void*>(pieces[i].data);
        iov[n].iov_len = pieces[i].size;
        ++n;
    }
    return Transfer(fd, iov, n, true, written);
}

uint32_t ReadSome(int fd, void* a1, size_t n1, void* a2, size_t n2, size_t& got)
{
    got = 0;
    struct iovec iov[2];
    int n = 0;
    if (n1) {
        iov[n].iov_base = a1;
        iov[n].iov_len = n1;
        ++n;
    }
    if (n2) {
        iov[n].iov_base = a2;
        iov[n].iov_len = n2;
        ++n;
    }
    return Transfer(fd, iov, n, false, got);
}

uint32_t SendTo(int fd, const void* data, size_t size, const SockAddr& to, size_t& sent)
{
    sent = 0;
    if (!SockAddrComplete(to))
        return kWsaAddressFamilyNotSupported;
    ssize_t rc;
    do {
        rc = ::sendto(fd, data, size, MSG_NOSIGNAL, Raw(to), to.length);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return LastSocketError();
    sent = static_cast<size_t>(rc);
    return kErrorSuccess;
}

uint32_t ReceiveFrom(int fd, void* buffer, size_t size, size_t& got, SockAddr& from)
{
    got = 0;
    from = SockAddr();
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t rc;
    do {
        rc = ::recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return LastSocketError();
    got = static_cast<size_t>(rc);
    if (len <= sizeof(from.bytes)) {
        from.length = len;
        std::memcpy(from.bytes, &ss, len);
    }
    return kErrorSuccess;
}

uint32_t JoinGroupIPv4(int fd, const SockAddr& group, const SockAddr* localInterface)
{
    if (SockAddrFamily(group) != AF_INET || !SockAddrComplete(group))
        return kWsaAddressFamilyNotSupported;
    struct ip_mreq m{};
    std::memcpy(&m.imr_multiaddr, group.bytes + offsetof(sockaddr_in, sin_addr), 4);
    if (localInterface && SockAddrFamily(*localInterface) == AF_INET && SockAddrComplete(*localInterface))
        std::memcpy(&m.imr_interface, localInterface->bytes + offsetof(sockaddr_in, sin_addr), 4);
    else
        m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t JoinGroupIPv6(int fd, const SockAddr& group, uint32_t interfaceIndex)
{
    if (SockAddrFamily(group) != AF_INET6 || !SockAddrComplete(group))
        return kWsaAddressFamilyNotSupported;
    struct ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group.bytes + offsetof(sockaddr_in6, sin6_addr), 16);
    m.ipv6mr_interface = interfaceIndex;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t SetMulticastInterfaceIPv4(int fd, const SockAddr* localInterface)
{
    struct in_addr a{};
    a.s_addr = htonl(INADDR_ANY);
    if (localInterface && SockAddrFamily(*localInterface) == AF_INET && SockAddrComplete(*localInterface))
        std::memcpy(&a, localInterface->bytes + offsetof(sockaddr_in, sin_addr), 4);
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t SetMulticastInterfaceIPv6(int fd, uint32_t interfaceIndex)
{
    unsigned int index = interfaceIndex;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0)
        return LastSocketError();
    return kErrorSuccess;
}

uint32_t SetMulticastHops(int fd, int family, uint32_t hops)
{
    int value = hops > 255 ? 255 : static_cast<int>(hops);
    if (family == AF_INET6)
        return SetIntOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, value);
    if (family == AF_INET) {
        // IP_MULTICAST_TTL takes an int on Linux as well as a byte.
        return SetIntOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, value);
    }
    return kWsaAddressFamilyNotSupported;
}

}  // namespace Platform
