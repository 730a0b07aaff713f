#pragma once
// The UDP side of the network browser: IPv4 and IPv6 sockets on the wildcard address and
// on each local address, the multicast groups of the settings, datagrams to the groups and
// to single computers, and the rebuilding of the sockets when the local addresses change.
#include "network/adapters.h"
#include "network/async_multiplexer.h"
#include "network/network_settings.h"
#include "platform/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Network {

class BrowseServerBase : public AsyncMultiplexer, public ComputerBrowserConfig {
public:
    // One UDP socket of the browser.
    class SocketType : public AsyncMultiplexer::Socket {
    public:
        explicit SocketType(BrowseServerBase* owner) : m_owner(owner) {}
        int Descriptor() const override { return m_fd.Get(); }
        // Receives one datagram (at most 2048 bytes) and hands a non-empty one to the owner.
        void OnReadable() override;

        bool IsOpen() const { return m_fd.Valid(); }
        // The address bound; for a per-address socket the local address.
        const SocketAddress& LocalAddress() const { return m_local; }
        // The interface index of the adapter of a per-address socket (0 for the wildcard).
        uint32_t InterfaceIndex() const { return m_interface; }

    private:
        friend class BrowseServerBase;
        BrowseServerBase* m_owner;
        Platform::Descriptor m_fd;
        SocketAddress m_local;
        uint32_t m_interface = 0;
    };

    // A socket that becomes readable when a local address of its family changes.
    class AddressListChangeSocketType : public AsyncMultiplexer::Socket {
    public:
        AddressListChangeSocketType() = default;
        void SetOwner(BrowseServerBase* owner) { m_owner = owner; }
        bool Open(int family);
        void Close() { m_fd.Reset(); }
        bool IsOpen() const { return m_fd.Valid(); }
        int Descriptor() const override { return m_fd.Get(); }
        // Asks again for the next change, then tells the owner.
        void OnReadable() override;

    private:
        BrowseServerBase* m_owner = nullptr;
        Platform::Descriptor m_fd;
    };

    // No settings: ports 0, the option words 1, 1, 1, 1, 1, 1, 0, no address-change
    // sockets, two closed sockets.
    BrowseServerBase();
    BrowseServerBase(const ComputerBrowserConfig& settings, bool withAddresses);
    ~BrowseServerBase() override;

    // Binds the wildcard socket of the family to `port` (0: an ephemeral port, then used
    // for the rest) and one socket per local address of that family, each added to the
    // multiplexer. False when the wildcard socket cannot be bound.
    bool OpenSocketV6(uint16_t port);
    bool OpenSocketV4(uint16_t port);
    // Joins each group of the family on every per-address socket; when none joined, on
    // the wildcard socket with the default interface.
    void JoinGroupsV6();
    void JoinGroupsV4();
    // Sends to every group with `port`: through every per-address socket of the group's
    // family (that address or adapter as multicast interface, the group's hop limit), or,
    // when none of them sent it, once through the wildcard socket.
    void SendToGroups(const void* data, size_t size, uint16_t port);
    // Through the wildcard socket of the address's family; true when all bytes were sent.
    bool SendDatagram(const void* data, size_t size, const SocketAddress& to);

    // The owner side of the address-change sockets; with addresses, opens them (each asks
    // for the first change), adds them, and loads the adapter list; then allocates the
    // socket array (2 + the number of local addresses), all closed.
    void InitSockets(bool withAddresses);

    // A datagram arrived (on the multiplexer thread).
    virtual void OnDatagram(SocketType& socket, const uint8_t* data, size_t size, const SocketAddress& source) = 0;
    // Closes and removes every open UDP socket, reloads the adapter list and allocates a
    // new socket array.
    virtual void OnAddressListChange();

    const std::vector<LocalAdapter>& Adapters() const { return m_adapters; }
    // Element 0 the IPv6 wildcard socket, 1 the IPv4 one, then one per local address.
    const std::vector<std::unique_ptr<SocketType>>& Sockets() const { return m_sockets; }

private:
    bool OpenSockets(int family, uint16_t port);
    void JoinGroups(int family);
    void LoadAdapters();
    void AllocateSockets();
    void CloseSocket(SocketType& socket);
    void CloseSockets();

    std::vector<LocalAdapter> m_adapters;
    // Which adapter each per-address element belongs to.
    std::vector<size_t> m_adapterOf;
    AddressListChangeSocketType m_changeV6;
    AddressListChangeSocketType m_changeV4;
    std::vector<std::unique_ptr<SocketType>> m_sockets;
};

}  // namespace Network
