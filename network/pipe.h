#pragma once
// Named pipes: "\\.\pipe\NAME" is a local stream socket in the state directory. A pipe
// carries raw bytes and messages (a u32 length, then that many bytes), and can pass a
// descriptor or a kernel-checked identity to its peer, whose own identity it knows from
// the socket's peer credentials.
#include "network/stream_socket.h"
#include "platform/descriptor.h"
#include "platform/local_socket.h"
#include "platform/socket.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Network {

// The prefix of pipe names: \\.\pipe\ .
extern const char kPipePrefix[];
// The name after the prefix (the prefix matched without regard to case); a name without
// the prefix is returned as it is.
std::string StripPipePrefix(const std::string& name);

// The largest message ReadMessage takes unless told otherwise.
const size_t kMaxPipeMessage = 1u << 20;

class Pipe {
public:
    virtual ~Pipe() = default;

    // Raw bytes: true when all were written.
    virtual bool Write(const void* data, size_t size) = 0;
    // The pieces in order, as one write where the pipe can gather them; true when all were
    // written. By default small ones are joined into one write, large ones written in turn.
    virtual bool WriteGather(const Platform::IoPiece* pieces, size_t count);
    // Raw bytes: waits for all of them; fewer when the peer closed, on failure or after an
    // interrupt.
    virtual size_t Read(void* buffer, size_t size) = 0;
    // What one read delivers once something arrived: 0 when the peer closed, on failure,
    // after an interrupt and for a size of 0.
    virtual size_t ReadPartial(void* buffer, size_t size) = 0;
    // Flushes and disconnects: the peer sees the end of the stream and every read or write
    // here fails from now on.
    virtual void Close() = 0;
    // Makes a blocked read or write return; the pipe stays interrupted.
    virtual void Interrupt() = 0;
    // As StreamSocket::WaitReadable; kFailed by default (the pipe cannot wait so).
    virtual Platform::WaitResult WaitReadable(const Platform::WakeEvent* wake, int timeoutMs);
    // Bytes with a descriptor attached to the first of them (SCM_RIGHTS).
    virtual bool WriteWithDescriptor(const void* data, size_t size, int descriptor) = 0;
    // Waits for `size` bytes and takes a descriptor sent with them (invalid when none was).
    virtual size_t ReadWithDescriptor(void* buffer, size_t size, Platform::Descriptor& received) = 0;
    // Bytes with an identity attached that the kernel checks (SCM_CREDENTIALS): false when
    // they could not be written or the kernel refused the claim.
    virtual bool WriteWithCredentials(const void* data, size_t size, const Platform::PeerCredentials& claim) = 0;
    // Waits for `size` bytes and the identity the kernel attached to them; fewer bytes when
    // the peer closed, on failure, or when they came without credentials or with two.
    virtual size_t ReadWithCredentials(void* buffer, size_t size, Platform::PeerCredentials& sender) = 0;
    // Who connected at the other end, from the kernel (SO_PEERCRED); null when unknown.
    virtual Platform::TokenRef GetPeerToken() = 0;

    // One message: the u32 length and the bytes in one write. Throws 0x30002.
    void WriteMessage(const void* data, size_t size);
    void WriteMessage(const std::vector<uint8_t>& data) { WriteMessage(data.data(), data.size()); }
    // One message into `message`; a length above `maxSize` is refused before anything is
    // allocated, and a message cut short fails. Throws 0x30002.
    void ReadMessage(std::vector<uint8_t>& message, size_t maxSize = kMaxPipeMessage);

    // The client end of a named pipe (with or without the prefix); null when it cannot be
    // opened.
    static std::unique_ptr<Pipe> Open(const std::string& name);
};

// Reads one message through `readAll` (which reads exactly the asked number of bytes or
// fewer on failure). Throws 0x30002.
void ReadPipeMessage(const boost::function<size_t(void*, size_t)>& readAll, std::vector<uint8_t>& message,
                     size_t maxSize = kMaxPipeMessage);

// A pipe over a connected local stream socket: the client end that PipeImpl(name) opens,
// or a server end accepted by a listener.
class PipeImpl : public Pipe {
public:
    // Opens the client end of the named pipe; IsOpen tells whether it worked.
    explicit PipeImpl(const std::string& name);
    explicit PipeImpl(Platform::Descriptor connected);
    ~PipeImpl() override;

    bool IsOpen() const { return m_fd.Valid(); }
    // The connected socket's number, for a wait on many pipes at once (-1 once released).
    int NativeDescriptor() const { return m_fd.Get(); }
    uint32_t LastError() const { return m_error; }

    bool Write(const void* data, size_t size) override;
    // One gather write of the pieces where they lie (writev), no joining copy.
    bool WriteGather(const Platform::IoPiece* pieces, size_t count) override;
    size_t Read(void* buffer, size_t size) override;
    size_t ReadPartial(void* buffer, size_t size) override;
    void Close() override;
    void Interrupt() override { m_interrupt->Set(); }
    Platform::WaitResult WaitReadable(const Platform::WakeEvent* wake, int timeoutMs) override;
    bool WriteWithDescriptor(const void* data, size_t size, int descriptor) override;
    size_t ReadWithDescriptor(void* buffer, size_t size, Platform::Descriptor& received) override;
    bool WriteWithCredentials(const void* data, size_t size, const Platform::PeerCredentials& claim) override;
    size_t ReadWithCredentials(void* buffer, size_t size, Platform::PeerCredentials& sender) override;
    Platform::TokenRef GetPeerToken() override;

    // Reads all `size` bytes unless `timeoutMs` passes first.
    size_t ReadWithTimeout(void* buffer, size_t size, int timeoutMs);
    // What one read delivers within `timeoutMs` (0: only what is there now); 0 when nothing
    // came, and LastError then tells the time passing (ERROR_TIMEOUT) from the peer's end
    // or a failure.
    size_t ReadPartialWithTimeout(void* buffer, size_t size, int timeoutMs);
    // Hands the connected descriptor over, so that another stream can run over the same
    // connection (an SSL stream, or a socket handed to another process); the pipe holds none
    // afterwards and every operation on it fails. Nothing may be blocked on the pipe.
    Platform::Descriptor ReleaseDescriptor();
    // The interrupt of this pipe, shared so that an owner of the listener can interrupt it
    // after the pipe has been handed on.
    boost::shared_ptr<Platform::WakeEvent> InterruptEvent() const { return m_interrupt; }

private:
    size_t ReadUntil(void* buffer, size_t size, bool partial, int timeoutMs);

    Platform::Descriptor m_fd;
    boost::shared_ptr<Platform::WakeEvent> m_interrupt;
    std::atomic<bool> m_closed{false};
    std::atomic<uint32_t> m_error{0};
};

// A stream socket over a pipe (ownership passes). It has no socket descriptor and cannot
// be transferred; shutting down the sending side is not supported.
class PipeSocket : public StreamSocket {
public:
    explicit PipeSocket(std::unique_ptr<Pipe> pipe) : m_pipe(std::move(pipe)) {}
    // Null when there is no pipe.
    static std::unique_ptr<StreamSocket> Create(std::unique_ptr<Pipe> pipe);

    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override;
    bool WriteVector(const Platform::IoPiece* pieces, size_t count) override
    {
        return m_pipe->WriteGather(pieces, count);
    }
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override;
    Platform::WaitResult WaitReadable(const Platform::WakeEvent* wake, int timeoutMs) override
    {
        return m_pipe->WaitReadable(wake, timeoutMs);
    }
    void Interrupt() override { m_pipe->Interrupt(); }
    bool ShutdownSend() override { return false; }
    void Serialize(std::vector<uint8_t>& state, std::unique_ptr<SocketDescriptor>& descriptor) override;
    SocketDescriptor* GetDescriptor() override { return nullptr; }

    Pipe& GetPipe() { return *m_pipe; }

private:
    std::unique_ptr<Pipe> m_pipe;
};

}  // namespace Network
