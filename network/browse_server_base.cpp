/*
 * Keeps the datagram sockets of a network browser and uses them to receive, join multicast groups
 * and send. m_sockets has a fixed layout: index 0 is the IPv6 wildcard, index 1 the IPv4 wildcard,
 * and from index 2 on there is one socket for each address of a multicast adapter. Control runs
 * from loading adapters to allocating, opening and then joining, because joining and sending skip
 * closed sockets. The multiplexer base calls the handlers on its thread, and a change of the
 * address list closes the sockets and rebuilds the layout.
 */
#include "network/browse_server_base.h"

#include "platform/interfaces.h"
#include "platform/socket.h"

namespace Network {

namespace {

const size_t kDatagramBuffer = 2048;

// A non-blocking datagram socket of the family bound at `at` (address reuse on, IPv6
// answering IPv6 only); false when it cannot be made or bound.
bool OpenDatagram(int family, const Platform::SockAddr& at, Platform::Descriptor& out)
{
    // A local descriptor, so the early returns leave the caller's one untouched.
    Platform::Descriptor fd;
    if (Platform::CreateSocket(family, Platform::SocketType::kDatagram, fd) != 0)
        return false;
    // Both options have to be set before the bind to affect it. With IPv6 limited to itself, the
    // IPv4 wildcard can bind the same port.
    if (family == kFamilyIPv6)
        Platform::SetIPv6Only(fd.Get(), true);
    Platform::SetReuseAddress(fd.Get(), true);
    if (Platform::BindSocket(fd.Get(), at) != 0)
        return false;
    // One thread serves all the sockets, so a read that blocked would hold up the others and the
    // timer.
    Platform::SetNonBlocking(fd.Get(), true);
    out = std::move(fd);
    return true;
}

}  // namespace

void BrowseServerBase::SocketType::OnReadable()
{
    uint8_t buffer[kDatagramBuffer];
    size_t got = 0;
    Platform::SockAddr from;
    // Takes one datagram for each readiness call; a failed read or an empty datagram is dropped.
    // The buffer lives on this stack, so OnDatagram must copy what it wants to keep.
    if (Platform::ReceiveFrom(m_fd.Get(), buffer, sizeof buffer, got, from) != 0 || got == 0)
        return;
    m_owner->OnDatagram(*this, buffer, got, SocketAddress(from));
}

bool BrowseServerBase::AddressListChangeSocketType::Open(int family)
{
    m_fd.Reset();
    return Platform::OpenAddressChangeSocket(family, m_fd) == 0;
}

void BrowseServerBase::AddressListChangeSocketType::OnReadable()
{
    // The netlink socket stays subscribed: asking again is reading what it holds.
    if (Platform::DrainAddressChanges(m_fd.Get()) && m_owner)
        m_owner->OnAddressListChange();
}

BrowseServerBase::BrowseServerBase()
{
    options.ClientEncryption = 1;
    options.ClientCertificateAuthentication = 1;
    options.TrustSelfSigned = 1;
    options.ServerEncryption = 1;
    options.ServerCertificateAuthentication = 1;
    options.ServerFlag = 1;
    options.EncryptionCipherPreference = 0;
    ServerTCPPort = 0;
    // No adapters are loaded here, so this makes just the two closed wildcard entries. They must
    // exist because the other methods index 0 and 1 without a check.
    AllocateSockets();
}

BrowseServerBase::BrowseServerBase(const ComputerBrowserConfig& settings, bool withAddresses)
    : ComputerBrowserConfig(settings)
{
    InitSockets(withAddresses);
}

BrowseServerBase::~BrowseServerBase()
{
    // The thread has to be gone first, as its handlers use the sockets and adapters of this class.
    // The Start calls inside RemoveSocket cannot bring it back after this.
    PauseForGood();
    CloseSockets();
    m_changeV6.Close();
    m_changeV4.Close();
}

void BrowseServerBase::InitSockets(bool withAddresses)
{
    // The owners are set before the sockets are added: AddSocket can start the thread, and a
    // handler may need m_owner at once.
    m_changeV6.SetOwner(this);
    m_changeV4.SetOwner(this);
    if (withAddresses) {
        if (m_changeV6.Open(kFamilyIPv6))
            AddSocket(&m_changeV6);
        if (m_changeV4.Open(kFamilyIPv4))
            AddSocket(&m_changeV4);
        LoadAdapters();
    }
    AllocateSockets();
}

void BrowseServerBase::LoadAdapters()
{
    std::vector<LocalAdapter> all;
    // The result can be ignored because a failed listing leaves the vector empty. The browser then
    // works with the wildcard sockets alone.
    GetLocalAddresses(all);
    m_adapters.clear();
    // Only adapters that take multicast serve the browser.
    for (LocalAdapter& a : all)
        if (a.flags & kAdapterMulticast)
            m_adapters.push_back(std::move(a));
}

void BrowseServerBase::AllocateSockets()
{
    m_sockets.clear();
    m_adapterOf.clear();
    m_sockets.emplace_back(new SocketType(this));
    m_sockets.emplace_back(new SocketType(this));
    // m_adapterOf runs parallel to m_sockets. The zeros for the two wildcards are fillers and do
    // not mean adapter 0. With two adapters of 2 and 1 addresses there are 5 sockets and the
    // entries are 0, 0, 0, 0, 1.
    m_adapterOf.assign(2, 0);
    for (size_t i = 0; i < m_adapters.size(); ++i) {
        for (const SocketAddress& address : m_adapters[i].addresses) {
            std::unique_ptr<SocketType> s(new SocketType(this));
            s->m_local = address;
            s->m_interface = address.Family() == kFamilyIPv6 ? m_adapters[i].ipv6Index : m_adapters[i].ipv4Index;
            m_sockets.push_back(std::move(s));
            m_adapterOf.push_back(i);
        }
    }
}

void BrowseServerBase::CloseSocket(SocketType& socket)
{
    if (socket.IsOpen()) {
        // Removed before the descriptor is reset, because RemoveSocket asks the socket for it.
        // m_local stays, so an adapter socket can be opened again at its address.
        RemoveSocket(&socket);
        socket.m_fd.Reset();
    }
}

void BrowseServerBase::CloseSockets()
{
    for (auto& s : m_sockets)
        if (s)
            CloseSocket(*s);
}

void BrowseServerBase::OnAddressListChange()
{
    // The multiplexer holds plain pointers to these sockets, so they must be closed, and thereby
    // removed, before the vector frees them. The new sockets stay closed until OpenSocketV6 or
    // OpenSocketV4 is called, and group memberships have to be joined anew.
    CloseSockets();
    m_sockets.clear();
    LoadAdapters();
    AllocateSockets();
}

bool BrowseServerBase::OpenSockets(int family, uint16_t port)
{
    SocketType& wildcard = *m_sockets[family == kFamilyIPv6 ? 0 : 1];
    CloseSocket(wildcard);
    Platform::Descriptor fd;
    // The wildcard comes first because it settles the port. With port 0 the system picks a number,
    // say 50000; it is read back below, and the adapter sockets then bind 50000 too. If the
    // wildcard fails, the method returns before it touches the adapter sockets.
    if (!OpenDatagram(family, Platform::MakeAnyAddress(family, port), fd))
        return false;
    Platform::SockAddr bound;
    if (Platform::GetLocalAddress(fd.Get(), bound) == 0)
        port = Platform::SockAddrPort(bound);
    wildcard.m_fd = std::move(fd);
    wildcard.m_local = SocketAddress(bound);
    AddSocket(&wildcard);

    for (size_t i = 2; i < m_sockets.size(); ++i) {
        SocketType& s = *m_sockets[i];
        if (s.m_local.Family() != family)
            continue;
        CloseSocket(s);
        SocketAddress at = s.m_local;
        at.SetPort(port);
        Platform::Descriptor one;
        // An address that cannot be bound is skipped and its socket stays closed. The method still
        // returns true, since the wildcard is open.
        if (!OpenDatagram(family, at.Raw(), one))
            continue;
        s.m_fd = std::move(one);
        s.m_local = at;
        AddSocket(&s);
    }
    return true;
}

bool BrowseServerBase::OpenSocketV6(uint16_t port) { return OpenSockets(kFamilyIPv6, port); }
bool BrowseServerBase::OpenSocketV4(uint16_t port) { return OpenSockets(kFamilyIPv4, port); }

void BrowseServerBase::JoinGroups(int family)
{
    for (const MulticastGroup& g : groups) {
        if (g.address.Family() != family)
            continue;
        bool joined = false;
        for (size_t i = 2; i < m_sockets.size(); ++i) {
            SocketType& s = *m_sockets[i];
            if (!s.IsOpen() || s.m_local.Family() != family)
                continue;
            uint32_t rc;
            if (family == kFamilyIPv6) {
                // Index 0 names no particular interface. Joining with it is left to the wildcard
                // fallback below.
                if (s.m_interface == 0)
                    continue;
                rc = Platform::JoinGroupIPv6(s.Descriptor(), g.address.Raw(), s.m_interface);
            } else {
                // IPv4 names the interface by the socket's own address, where IPv6 uses the index.
                rc = Platform::JoinGroupIPv4(s.Descriptor(), g.address.Raw(), &s.m_local.Raw());
            }
            // The same adapter may carry several addresses: one membership is enough.
            joined = joined || rc == 0 || rc == Platform::kWsaAddressInUse;
        }
        SocketType& wildcard = *m_sockets[family == kFamilyIPv6 ? 0 : 1];
        // Used only when no adapter socket holds the membership. Index 0 or a null address leaves
        // the choice of interface to the system.
        if (!joined && wildcard.IsOpen()) {
            if (family == kFamilyIPv6)
                Platform::JoinGroupIPv6(wildcard.Descriptor(), g.address.Raw(), 0);
            else
                Platform::JoinGroupIPv4(wildcard.Descriptor(), g.address.Raw(), nullptr);
        }
    }
}

void BrowseServerBase::JoinGroupsV6() { JoinGroups(kFamilyIPv6); }
void BrowseServerBase::JoinGroupsV4() { JoinGroups(kFamilyIPv4); }

void BrowseServerBase::SendToGroups(const void* data, size_t size, uint16_t port)
{
    for (const MulticastGroup& g : groups) {
        int family = g.address.Family();
        SocketAddress to = g.address;
        to.SetPort(port);
        bool sent = false;
        for (size_t i = 2; i < m_sockets.size(); ++i) {
            SocketType& s = *m_sockets[i];
            // Each open socket of the family sends its own copy, so an adapter with two IPv4
            // addresses sends the datagram twice.
            if (!s.IsOpen() || s.m_local.Family() != family)
                continue;
            if (family == kFamilyIPv6)
                Platform::SetMulticastInterfaceIPv6(s.Descriptor(), s.m_interface);
            else
                Platform::SetMulticastInterfaceIPv4(s.Descriptor(), &s.m_local.Raw());
            // Interface and hop limit are state of the socket, and the limit differs by group, so
            // they are set again before each send.
            Platform::SetMulticastHops(s.Descriptor(), family, g.hopLimit);
            size_t n = 0;
            if (Platform::SendTo(s.Descriptor(), data, size, to.Raw(), n) == 0 && n == size)
                sent = true;
        }
        SocketType& wildcard = *m_sockets[family == kFamilyIPv6 ? 0 : 1];
        // One complete send from an adapter socket is enough to skip the wildcard. Failures are
        // not reported to the caller.
        if (!sent && wildcard.IsOpen()) {
            if (family == kFamilyIPv6)
                Platform::SetMulticastInterfaceIPv6(wildcard.Descriptor(), 0);
            else
                Platform::SetMulticastInterfaceIPv4(wildcard.Descriptor(), nullptr);
            Platform::SetMulticastHops(wildcard.Descriptor(), family, g.hopLimit);
            size_t n = 0;
            Platform::SendTo(wildcard.Descriptor(), data, size, to.Raw(), n);
        }
    }
}

bool BrowseServerBase::SendDatagram(const void* data, size_t size, const SocketAddress& to)
{
    int family = to.Family();
    // Other families are refused first, because the index choice below would treat them as IPv4.
    // The result is also false until the wildcard of that family has been opened, or when only
    // part of the data was sent.
    if (family != kFamilyIPv4 && family != kFamilyIPv6)
        return false;
    SocketType& wildcard = *m_sockets[family == kFamilyIPv6 ? 0 : 1];
    if (!wildcard.IsOpen())
        return false;
    size_t n = 0;
    return Platform::SendTo(wildcard.Descriptor(), data, size, to.Raw(), n) == 0 && n == size;
}

}  // namespace Network
