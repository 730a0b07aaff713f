/*
 * Turns a PDU into one SNMPv2c datagram and sends it to a host kept as text. Send encodes and
 * passes the bytes to SendMessage, which first asks Destination for an address, then checks the
 * socket and the size, and throws a Common::Error at the first of these that fails. The resolved
 * address is the state these steps share: Destination keeps it with its time, and Forget empties
 * it so that the next send resolves again.
 */
#include "events/snmp/udp.h"

#include "common/text.h"
#include "events/snmp/snmp_tracer.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace Snmp {

namespace {

enum : uint64_t {
    kSiteUnresolved = 0x001C012300000011ull,
    kSiteNoNumericText = 0x001C012300000012ull,
    kSiteNoSocket = 0x001C012300000013ull,
    kSiteTooLarge = 0x001C012300000014ull,
    kSiteSendFailed = 0x001C012300000015ull,
    kSiteSendShort = 0x001C012300000016ull,
};

Network::SocketAddress ResolveIPv4(const std::string& host) { return Network::ResolveAddress(host, Network::kFamilyIPv4); }

Common::Error DestinationError(uint64_t site, const std::string& host)
{
    Common::Error e = Common::Error::FromCatalogue(site, snmp::ErrorCode::kInvalidDestination,
                                                   snmp::CatalogueText::kInvalidDestination);
    e.SetParameter("host", Common::WidenAscii(host));
    return e;
}

Common::Error SendError(uint64_t site)
{
    return Common::Error::FromCatalogue(site, snmp::ErrorCode::kSendFailed, snmp::CatalogueText::kSendFailed);
}

}  // namespace

UDP::UDP(const std::string& host) : m_host(host), m_resolver(ResolveIPv4)
{
    Platform::Descriptor fd;
    if (Platform::CreateSocket(Platform::kFamilyIPv4, Platform::SocketType::kDatagram, fd) != 0)
        return;
    if (Platform::SetNonBlocking(fd.Get(), true) != 0)
        return;
    if (Platform::BindSocket(fd.Get(), Platform::MakeAnyAddress(Platform::kFamilyIPv4, 0)) != 0)
        return;
    // Reached only when all three steps worked. An early return leaves m_socket invalid, which
    // SendMessage later reports as kSiteNoSocket.
    m_socket = std::move(fd);
}

UDP::~UDP() = default;

void UDP::SetResolver(Resolver resolver)
{
    m_resolver = resolver ? std::move(resolver) : Resolver(ResolveIPv4);
    Forget();
}

Ber::Bytes UDP::Encode(const Pdu& pdu) const
{
    Ber::Bytes out;
    out.reserve(512);
    Ber::AppendInteger(out, Ber::kInteger, 1);  // version: SNMPv2c
    Ber::AppendOctetString(out, m_community);
    pdu.Encode(out);
    // Wraps from offset 0 and so has to come last: the SEQUENCE must enclose the version, the
    // community and the PDU.
    Ber::Wrap(out, 0, Ber::kSequence);
    return out;
}

void UDP::Send(const Pdu& pdu) { SendMessage(Encode(pdu)); }

Network::SocketAddress UDP::Destination()
{
    const int64_t now = Platform::NowUtcMilliseconds();
    // A clock set back also counts as aged.
    const bool fresh = !m_resolved.IsEmpty() && now >= m_resolvedAtMs && now - m_resolvedAtMs < m_resolveIntervalMs;
    if (!fresh) {
        Forget();
        Network::SocketAddress found = m_resolver(m_host);
        if (found.IsEmpty())
            throw DestinationError(kSiteUnresolved, m_host);
        m_resolved = found;
        m_resolvedAtMs = now;
    }
    // The port goes into a copy, so a later SetPort takes effect at the next send without
    // resolving the host again.
    Network::SocketAddress to = m_resolved;
    to.SetPort(m_port);
    std::string text;
    if (!to.GetHostName(text, false, 32)) {
        Forget();
        throw DestinationError(kSiteNoNumericText, m_host);
    }
    return to;
}

void UDP::SendMessage(const Ber::Bytes& message)
{
    const Network::SocketAddress to = Destination();
    if (!m_socket.Valid())
        throw SendError(kSiteNoSocket);
    // The size says nothing about the address, so unlike the failures below this one keeps it.
    // 65507 bytes pass, 65508 do not.
    if (message.size() > kMaxDatagram) {
        Common::Error e = SendError(kSiteTooLarge);
        e.SetParameter("size", static_cast<int64_t>(message.size()));
        throw e;
    }
    size_t sent = 0;
    uint32_t rc = Platform::SendTo(m_socket.Get(), message.data(), message.size(), to.Raw(), sent);
    if (rc != 0) {
        Forget();
        Common::Error e = SendError(kSiteSendFailed);
        e.AttachWin32Error(rc);
        throw e;
    }
    if (sent != message.size()) {
        Forget();
        Common::Error e = SendError(kSiteSendShort);
        e.SetParameter("sent", static_cast<int64_t>(sent));
        throw e;
    }
}

}  // namespace Snmp
