#pragma once
// Byte streams: the interface every stream of the transport implements (TCP, pipe, and
// the SSL stream of the SSL layer), the interruptible socket over a TCP descriptor, the
// connecting TCP socket and the rebuilding of a socket handed over by another process.
#include "network/socket_address.h"
#include "network/socket_descriptor.h"
#include "platform/descriptor.h"
#include "platform/socket.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Network {

class StreamSocket {
public:
    virtual ~StreamSocket() = default;

    // TCP_NODELAY on a TCP socket; true where there is nothing to switch.
    virtual bool SetNoDelay(bool on) = 0;
    // One gather write of up to three pieces (null or empty pieces are skipped); true only
    // when every byte was written.
    virtual bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) = 0;
    // The same for any number of pieces, in as few system writes as the stream can: a
    // reader at the other end then mostly finds the whole at once. By default in gather
    // writes of three pieces.
    virtual bool WriteVector(const Platform::IoPiece* pieces, size_t count);
    // Reads into up to two areas and waits until all requested bytes arrived (with
    // `partial`, until at least one did). Returns the count read: fewer on failure, at the
    // end of the stream or after an interrupt.
    virtual size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) = 0;
    // Waits until a read would find bytes or the end (or fail: the stream broke or was
    // interrupted) (kReady), `wake` is set (kWoken), or `timeoutMs` passes (negative: no
    // limit; kTimeout), for a reader that must stay wakeable. kFailed for a stream that
    // cannot wait so (the default): its reader waits inside its read.
    virtual Platform::WaitResult WaitReadable(const Platform::WakeEvent* wake, int timeoutMs);
    // Makes a blocked read or write return; the stream stays interrupted.
    virtual void Interrupt() = 0;
    // Shuts the sending direction down.
    virtual bool ShutdownSend() = 0;
    // The state for a transfer to another process: the bytes (first byte the kind) and the
    // descriptor, which this stream gives up. Throws Common::Error when it cannot.
    virtual void Serialize(std::vector<uint8_t>& state, std::unique_ptr<SocketDescriptor>& descriptor) = 0;
    // The socket descriptor, or null (a pipe stream has none).
    virtual SocketDescriptor* GetDescriptor() = 0;

    bool Write(const void* data, size_t size) { return WriteGather(data, size, nullptr, 0, nullptr, 0); }
    size_t Read(void* buffer, size_t size) { return ReadAll(buffer, size, nullptr, 0, false); }
};

// A stream that passes every operation on to another one (its target); what holds the
// target, and for how long, is the subclass's.
class ForwardingStreamSocket : public StreamSocket {
public:
    bool SetNoDelay(bool on) override { return Target().SetNoDelay(on); }
    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override
    {
        return Target().WriteGather(p1, n1, p2, n2, p3, n3);
    }
    bool WriteVector(const Platform::IoPiece* pieces, size_t count) override
    {
        return Target().WriteVector(pieces, count);
    }
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override
    {
        return Target().ReadAll(a1, n1, a2, n2, partial);
    }
    Platform::WaitResult WaitReadable(const Platform::WakeEvent* wake, int timeoutMs) override
    {
        return Target().WaitReadable(wake, timeoutMs);
    }
    void Interrupt() override { Target().Interrupt(); }
    bool ShutdownSend() override { return Target().ShutdownSend(); }
    void Serialize(std::vector<uint8_t>& state, std::unique_ptr<SocketDescriptor>& descriptor) override
    {
        Target().Serialize(state, descriptor);
    }
    SocketDescriptor* GetDescriptor() override { return Target().GetDescriptor(); }

protected:
    virtual StreamSocket& Target() = 0;
};

// The kinds of a serialized socket state (its first byte).
enum : uint8_t {
    kSocketKindInterruptible = 1,
    kSocketKindSSL = 2,
};

// An interruptible stream socket over a connected descriptor (ownership passes). It is
// registered for InterruptAllSockets while it lives. Null for an invalid descriptor.
std::unique_ptr<StreamSocket> CreateInterruptibleSocket(std::unique_ptr<SocketDescriptor> descriptor);

// Interrupts every interruptible socket that exists now.
void InterruptAllSockets();

// The certificate check of the SSL layer; opaque here.
class CheckCertificateCallback;

// Rebuilds a socket of one kind from its state; installed by the layer that owns the kind.
typedef boost::function<std::unique_ptr<StreamSocket>(const uint8_t* state, size_t size,
                                                      std::unique_ptr<SocketDescriptor> descriptor,
                                                      const boost::shared_ptr<CheckCertificateCallback>& checklist)>
    SocketKindReader;
// Installs (or, with an empty function, removes) the reader of a kind other than 1.
void RegisterSocketKind(uint8_t kind, const SocketKindReader& reader);

// Rebuilds the stream socket that Serialize described, on the received descriptor. Empty
// state throws 0x30002; an unknown kind gives null; a malformed state of a known kind or
// a missing descriptor throws 0x30002.
std::unique_ptr<StreamSocket> DeserializeSocket(const std::vector<uint8_t>& state,
                                                std::unique_ptr<SocketDescriptor> descriptor,
                                                const boost::shared_ptr<CheckCertificateCallback>& checklist);

// A TCP connection to an address, made at construction (bounded by a connect timeout and
// woken by InterruptAllSockets); on failure the object holds no connected socket.
class TCPSocket {
public:
    static const int kConnectTimeoutMs = 30000;

    explicit TCPSocket(const SocketAddress& address, int timeoutMs = kConnectTimeoutMs);
    bool IsConnected() const { return m_descriptor != nullptr; }
    // The Win32 or WSA number of a failed connect.
    uint32_t LastError() const { return m_error; }
    // Hands the connected descriptor over (null when not connected).
    std::unique_ptr<SocketDescriptor> TakeDescriptor() { return std::move(m_descriptor); }

private:
    std::unique_ptr<SocketDescriptor> m_descriptor;
    uint32_t m_error = 0;
};

// A listening TCP socket (the acceptor's and the tests').
class TCPListener {
public:
    // Binds (address reuse on) and listens; throws 0x30002 with the system cause.
    explicit TCPListener(const SocketAddress& address, int backlog = 64);
    // The bound address (with the port the system chose for port 0).
    SocketAddress LocalAddress() const;
    // Waits for the next connection, at most `timeoutMs` (negative: no limit); null on
    // timeout, after Interrupt or on failure.
    std::unique_ptr<SocketDescriptor> Accept(int timeoutMs = -1, SocketAddress* peer = nullptr);
    void Interrupt() { m_interrupt.Set(); }

private:
    Platform::Descriptor m_fd;
    Platform::WakeEvent m_interrupt;
};

}  // namespace Network
