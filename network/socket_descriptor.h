#pragma once
// The owned descriptor of a connected socket.
#include "network/socket_address.h"
#include "platform/descriptor.h"

namespace Network {

class SocketDescriptor {
public:
    explicit SocketDescriptor(Platform::Descriptor fd) : m_fd(std::move(fd)) {}
    SocketDescriptor(const SocketDescriptor&) = delete;
    SocketDescriptor& operator=(const SocketDescriptor&) = delete;

    int Get() const { return m_fd.Get(); }
    bool Valid() const { return m_fd.Valid(); }
    // Hands the descriptor over; this object then holds none.
    Platform::Descriptor Release() { return std::move(m_fd); }

    // getpeername / getsockname: true and the address, or false and the empty address.
    bool GetPeerAddress(SocketAddress& out) const;
    bool GetLocalAddress(SocketAddress& out) const;

private:
    Platform::Descriptor m_fd;
};

}  // namespace Network
