#include "platform/net_address.h"

#include "platform/system_error.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace Platform {

static_assert(AF_INET == kFamilyIPv4 && AF_INET6 == kFamilyIPv6 && AF_UNIX == kFamilyLocal &&
                  AF_UNSPEC == kFamilyUnspecified,
              "family numbers");
static_assert(sizeof(sockaddr_in6) <= sizeof(SockAddr::bytes), "room for IPv6");

namespace {

sa_family_t RawFamily(const SockAddr& a)
{
    if (a.length < sizeof(sa_family_t))
        return AF_UNSPEC;
    sa_family_t f;
    std::memcpy(&f, a.bytes, sizeof f);
    return f;
}

// getaddrinfo's EAI codes as Win32/WSA numbers.
uint32_t FromGai(int rc)
{
    switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY: return 11001;  // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;       // WSATRY_AGAIN
    case EAI_FAIL: return 11003;        // WSANO_RECOVERY
    case EAI_FAMILY: return 10047;      // WSAEAFNOSUPPORT
    case EAI_MEMORY: return kErrorNotEnoughMemory;
    case EAI_OVERFLOW: return kErrorInsufficientBuffer;
    case EAI_SYSTEM: return Win32FromErrno(errno);
    default: return kErrorInvalidParameter;
    }
}

}  // namespace

int SockAddrFamily(const SockAddr& a) { return RawFamily(a); }

bool SockAddrComplete(const SockAddr& a)
{
    switch (RawFamily(a)) {
    case AF_INET: return a.length >= sizeof(sockaddr_in);
    case AF_INET6: return a.length >= sizeof(sockaddr_in6);
    default: return false;
    }
}

uint16_t SockAddrPort(const SockAddr& a)
{
    if (!SockAddrComplete(a))
        return 0;
    // Both layouts keep the port right after the family.
    uint16_t port;
    std::memcpy(&port, a.bytes + offsetof(sockaddr_in, sin_port), sizeof port);
    static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port), "port offset");
    return ntohs(port);
}

void SetSockAddrPort(SockAddr& a, uint16_t port)
{
    if (!SockAddrComplete(a))
        return;
    uint16_t p = htons(port);
    std::memcpy(a.bytes + offsetof(sockaddr_in, sin_port), &p, sizeof p);
}

std::vector<uint8_t> SockAddrBytes(const SockAddr& a)
{
    if (!SockAddrComplete(a))
        return {};
    if (RawFamily(a) == AF_INET) {
        const uint8_t* p = a.bytes + offsetof(sockaddr_in, sin_addr);
        return std::vector<uint8_t>(p, p + 4);
    }
    const uint8_t* p = a.bytes + offsetof(sockaddr_in6, sin6_addr);
    return std::vector<uint8_t>(p, p + 16);
}

uint32_t SockAddrScope(const SockAddr& a)
{
    if (RawFamily(a) != AF_INET6 || !SockAddrComplete(a))
        return 0;
    uint32_t scope;
    std::memcpy(&scope, a.bytes + offsetof(sockaddr_in6, sin6_scope_id), sizeof scope);
    return scope;
}

SockAddr MakeIPv4(const uint8_t ip[4], uint16_t port)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    std::memcpy(&sin.sin_addr, ip, 4);
    SockAddr a;
    a.length = sizeof sin;
    std::memcpy(a.bytes, &sin, sizeof sin);
    return a;
}

SockAddr MakeIPv6(const uint8_t ip[16], uint16_t port, uint32_t scope)
{
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(port);
    sin6.sin6_scope_id = scope;
    std::memcpy(&sin6.sin6_addr, ip, 16);
    SockAddr a;
    a.length = sizeof sin6;
    std::memcpy(a.bytes, &sin6, sizeof sin6);
    return a;
}

SockAddr MakeAnyAddress(int family, uint16_t port)
{
    static const uint8_t zeros[16] = {};
    if (family == AF_INET6)
        return MakeIPv6(zeros, port);
    return MakeIPv4(zeros, port);
}

uint32_t ResolveHost(const std::string& host, int family, bool numericOnly, std::vector<SockAddr>& out)
{
    out.clear();
    // A text with an embedded zero would be resolved as its prefix: refuse it.
    if (host.empty() || host.find('\0') != std::string::npos)
        return 11001;
    struct addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    struct addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0)
        return FromGai(rc);
    for (struct addrinfo* ai = list; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(SockAddr::bytes))
            continue;
        SockAddr a;
        a.length = static_cast<uint32_t>(ai->ai_addrlen);
        std::memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
        bool seen = false;
        for (const SockAddr& b : out)
            seen = seen || (b.length == a.length && std::memcmp(b.bytes, a.bytes, a.length) == 0);
        if (!seen)
            out.push_back(a);
    }
    ::freeaddrinfo(list);
    return out.empty() ? 11001u : kErrorSuccess;
}

uint32_t AddressToText(const SockAddr& a, bool numeric, std::string& out)
{
    out.clear();
    if (!SockAddrComplete(a))
        return 10047;  // WSAEAFNOSUPPORT
    char host[NI_MAXHOST];
    int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(a.bytes), a.length, host, sizeof host, nullptr, 0,
                           numeric ? NI_NUMERICHOST : 0);
    if (rc != 0)
        return FromGai(rc);
    out = host;
    return kErrorSuccess;
}

}  // namespace Platform
