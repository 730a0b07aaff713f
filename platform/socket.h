#pragma once
// Stream and datagram sockets of the platform layer. Every function returns a Win32 error
// number (socket failures as their WSA numbers, for example 10061 for a refused connect).
// Descriptors are made close-on-exec; writes never raise SIGPIPE.
#include "platform/descriptor.h"
#include "platform/net_address.h"

#include <cstddef>
#include <cstdint>

namespace Platform {

enum : uint32_t {
    kWsaInterrupted = 10004,
    kWsaWouldBlock = 10035,
    kWsaAddressFamilyNotSupported = 10047,
    kWsaAddressInUse = 10048,
    kWsaAddressNotAvailable = 10049,
    kWsaNetworkUnreachable = 10051,
    kWsaConnectionAborted = 10053,
    kWsaConnectionReset = 10054,
    kWsaNotConnected = 10057,
    kWsaShutdown = 10058,
    kWsaTimedOut = 10060,
    kWsaConnectionRefused = 10061,
    kWsaHostUnreachable = 10065,
};

// The Win32 or WSA number of a socket call's errno.
uint32_t Win32FromSocketErrno(int err);

enum class SocketType { kStream, kDatagram };

// A new socket of the family, blocking, close-on-exec.
uint32_t CreateSocket(int family, SocketType type, Descriptor& out);

// Connects a blocking or non-blocking socket, waiting at most `timeoutMs` (negative: no
// limit) and returning early when `wake` is set (kErrorOperationAborted).
uint32_t ConnectSocket(int fd, const SockAddr& to, int timeoutMs, const WakeEvent* wake);
uint32_t BindSocket(int fd, const SockAddr& at);
uint32_t ListenSocket(int fd, int backlog);
// Accepts one pending connection; the new socket is blocking and close-on-exec.
uint32_t AcceptSocket(int fd, Descriptor& out, SockAddr* peer);

uint32_t GetPeerAddress(int fd, SockAddr& out);
uint32_t GetLocalAddress(int fd, SockAddr& out);
// The family of a socket (kFamilyLocal for a Unix-domain one), whatever its addresses.
uint32_t GetSocketFamily(int fd, int& family);

uint32_t SetNoDelay(int fd, bool on);
uint32_t SetReuseAddress(int fd, bool on);
// IPv6 sockets answer IPv6 only, as on the original platform, so that an IPv4 socket can
// share the port.
uint32_t SetIPv6Only(int fd, bool on);
uint32_t ShutdownSend(int fd);
// Shuts both directions down: a blocked reader of the socket sees the end of the stream.
uint32_t ShutdownBoth(int fd);

struct IoPiece {
    const void* data;
    size_t size;
};

// One gather write of a non-blocking socket: what the kernel took in `written`, 0 and
// kWsaWouldBlock when it took nothing.
uint32_t WriteSome(int fd, const IoPiece* pieces, size_t count, size_t& written);
// One read of a non-blocking socket into up to two areas: 0 bytes with success is the end
// of the stream; kWsaWouldBlock when nothing is there yet.
uint32_t ReadSome(int fd, void* a1, size_t n1, void* a2, size_t n2, size_t& got);

// Datagrams.
uint32_t SendTo(int fd, const void* data, size_t size, const SockAddr& to, size_t& sent);
// One datagram; a longer one is cut to `size` (its full length is not reported).
uint32_t ReceiveFrom(int fd, void* buffer, size_t size, size_t& got, SockAddr& from);

// Multicast. IPv4 names the interface by a local address, IPv6 by an interface index.
uint32_t JoinGroupIPv4(int fd, const SockAddr& group, const SockAddr* localInterface);
uint32_t JoinGroupIPv6(int fd, const SockAddr& group, uint32_t interfaceIndex);
uint32_t SetMulticastInterfaceIPv4(int fd, const SockAddr* localInterface);
uint32_t SetMulticastInterfaceIPv6(int fd, uint32_t interfaceIndex);
uint32_t SetMulticastHops(int fd, int family, uint32_t hops);

}  // namespace Platform
