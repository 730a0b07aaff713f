/*
 * Moves bytes over connected sockets, opens and accepts connections, and rebuilds sockets from
 * serialized state. Sockets and listeners run in non-blocking mode: a call first tries the
 * operation, and when it would block waits for the descriptor or a wake event, then tries again.
 * The wake events of live sockets and of running connects sit in one locked registry, through
 * which InterruptAllSockets reaches them. A second locked table maps kind bytes to the readers
 * that DeserializeSocket uses for kinds other than its own.
 */
#include "network/stream_socket.h"

#include "network/network_error.h"
#include "platform/socket.h"
#include "platform/system_error.h"

#include "common/sync.h"

#include <map>
#include <set>

namespace Network {

// Sends the pieces in groups of three through WriteGather; 7 pieces make calls of 3, 3 and 1. On
// false, earlier groups may already have been sent. InterruptibleSocket works the other way round,
// with WriteGather calling WriteVector, so it has to override both or the two would call each
// other without end.
bool StreamSocket::WriteVector(const Platform::IoPiece* pieces, size_t count)
{
    for (size_t i = 0; i < count; i += 3) {
        const Platform::IoPiece* p = pieces + i;
        const size_t n = count - i < 3 ? count - i : 3;
        if (!WriteGather(p[0].data, p[0].size, n > 1 ? p[1].data : nullptr, n > 1 ? p[1].size : 0,
                         n > 2 ? p[2].data : nullptr, n > 2 ? p[2].size : 0))
            return false;
    }
    return true;
}

// The base class has no descriptor to wait on, so a class that can wait must override this.
Platform::WaitResult StreamSocket::WaitReadable(const Platform::WakeEvent*, int) { return Platform::WaitResult::kFailed; }

bool SocketDescriptor::GetPeerAddress(SocketAddress& out) const
{
    // Cleared first, so that a failed call leaves an empty address and not the caller's old one.
    out = SocketAddress();
    Platform::SockAddr raw;
    if (!m_fd.Valid() || Platform::GetPeerAddress(m_fd.Get(), raw) != 0)
        return false;
    out = SocketAddress(raw);
    return true;
}

bool SocketDescriptor::GetLocalAddress(SocketAddress& out) const
{
    out = SocketAddress();
    Platform::SockAddr raw;
    if (!m_fd.Valid() || Platform::GetLocalAddress(m_fd.Get(), raw) != 0)
        return false;
    out = SocketAddress(raw);
    return true;
}

namespace {

// The events that InterruptAllSockets sets: those of every live interruptible socket and
// of every connect in progress.
struct InterruptRegistry {
    Common::CriticalSection lock;
    std::set<Platform::WakeEvent*> events;
};

InterruptRegistry& Registry()
{
    // Never destroyed: sockets may still go away while the process exits.
    static InterruptRegistry* r = new InterruptRegistry;
    return *r;
}

// Keeps an event in the registry for as long as this object lives. The destructor takes the same
// lock that InterruptAllSockets holds while it sets events, so an event cannot go away in the
// middle of that loop. The event must outlive this object.
class RegisteredEvent {
public:
    explicit RegisteredEvent(Platform::WakeEvent& e) : m_event(e)
    {
        Common::CriticalSectionGuard g(Registry().lock);
        Registry().events.insert(&m_event);
    }
    ~RegisteredEvent()
    {
        Common::CriticalSectionGuard g(Registry().lock);
        Registry().events.erase(&m_event);
    }

private:
    Platform::WakeEvent& m_event;
};

// A socket whose blocked reads and writes another thread can end. Nothing in the class clears
// m_interrupt, so once it is set, reads and writes keep failing. After Serialize there is no
// descriptor, and the methods that need one check for that.
class InterruptibleSocket : public StreamSocket {
public:
    explicit InterruptibleSocket(std::unique_ptr<SocketDescriptor> d) : m_descriptor(std::move(d)), m_registered(m_interrupt)
    {
        // Without this mode a read or write could block inside the system call, where the wake
        // event cannot reach it.
        Platform::SetNonBlocking(m_descriptor->Get(), true);
    }

    bool SetNoDelay(bool on) override
    {
        return m_descriptor && Platform::SetNoDelay(m_descriptor->Get(), on) == 0;
    }

    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override
    {
        // A null pointer counts as an empty piece whatever its size, and WriteVector skips empty
        // pieces.
        const Platform::IoPiece pieces[3] = {{p1, p1 ? n1 : 0}, {p2, p2 ? n2 : 0}, {p3, p3 ? n3 : 0}};
        return WriteVector(pieces, 3);
    }

    bool WriteVector(const Platform::IoPiece* given, size_t count) override
    {
        if (!m_descriptor)
            return false;
        // What is left, in batches that one system write takes.
        const size_t kBatch = 16;
        Platform::IoPiece pieces[kBatch];
        size_t at = 0;
        while (at < count) {
            size_t n = 0;
            // Empty pieces are dropped, so n counts pieces that still have bytes to send; if all
            // are empty, nothing is written and the result is true. With 20 full pieces the first
            // batch takes 16 and the second 4.
            for (; at < count && n < kBatch; ++at)
                if (given[at].data && given[at].size)
                    pieces[n++] = given[at];
            size_t first = 0;
            while (first < n) {
                // Checked before each write, so that an interrupt also stops a writer that never
                // has to wait.
                if (m_interrupt.IsSet())
                    return false;
                size_t written = 0;
                uint32_t rc = Platform::WriteSome(m_descriptor->Get(), pieces + first, n - first, written);
                if (rc == Platform::kWsaWouldBlock) {
                    if (Platform::WaitDescriptor(m_descriptor->Get(), true, &m_interrupt, -1) !=
                        Platform::WaitResult::kReady)
                        return false;
                    continue;
                }
                if (rc != 0)
                    return false;
                // A write may stop anywhere. With pieces of 5 and 10 bytes and 8 written, the
                // first piece is done, and the second moves on by 3 and keeps 7. The batch is a
                // copy, so the caller's array stays as it was.
                while (first < n && written >= pieces[first].size) {
                    written -= pieces[first].size;
                    ++first;
                }
                if (first < n) {
                    pieces[first].data = static_cast<const uint8_t*>(pieces[first].data) + written;
                    pieces[first].size -= written;
                }
            }
        }
        return true;
    }

    // Fills a1 first, then a2. With partial set it returns after the first read that brings data;
    // otherwise it goes on until both are full. The end of the stream, an error or an interrupt
    // ends it early with the count so far, so a result of 0 does not tell these apart.
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override
    {
        if (!a1)
            n1 = 0;
        if (!a2)
            n2 = 0;
        size_t total = 0;
        if (!m_descriptor)
            return 0;
        while (n1 + n2 > 0) {
            if (m_interrupt.IsSet())
                break;
            size_t got = 0;
            uint32_t rc = Platform::ReadSome(m_descriptor->Get(), a1, n1, a2, n2, got);
            if (rc == Platform::kWsaWouldBlock) {
                if (Platform::WaitDescriptor(m_descriptor->Get(), false, &m_interrupt, -1) != Platform::WaitResult::kReady)
                    break;
                continue;
            }
            if (rc != 0 || got == 0)
                break;
            total += got;
            // Shares out what arrived: with n1 at 4, n2 at 6 and 7 bytes read, a1 takes 4 and is
            // full, a2 takes 3 and has room for 3 more.
            size_t in1 = got < n1 ? got : n1;
            a1 = static_cast<uint8_t*>(a1) + in1;
            n1 -= in1;
            got -= in1;
            a2 = static_cast<uint8_t*>(a2) + got;
            n2 -= got;
            if (partial)
                break;
        }
        return total;
    }

    // Waits until a read would not block, the caller's wake event is set or the time is up. An
    // interrupted or handed-over socket counts as ready, so the caller goes on to ReadAll and gets
    // 0.
    Platform::WaitResult WaitReadable(const Platform::WakeEvent* wake, int timeoutMs) override
    {
        if (!m_descriptor || m_interrupt.IsSet())
            return Platform::WaitResult::kReady;  // the read that follows ends
        const Platform::WaitResult r = Platform::WaitDescriptor(m_descriptor->Get(), false, &m_interrupt, wake, timeoutMs);
        // Either event can end the wait as kWoken. If the socket's own is set the answer becomes
        // kReady, even when wake is set too; otherwise kWoken tells the caller that its own event
        // fired.
        return r == Platform::WaitResult::kWoken && m_interrupt.IsSet() ? Platform::WaitResult::kReady : r;
    }

    void Interrupt() override { m_interrupt.Set(); }

    bool ShutdownSend() override { return m_descriptor && Platform::ShutdownSend(m_descriptor->Get()) == 0; }

    // Gives the descriptor away together with a one-byte state that DeserializeSocket accepts.
    // Afterwards this socket is empty: writes fail, reads return 0 and a second call throws.
    void Serialize(std::vector<uint8_t>& state, std::unique_ptr<SocketDescriptor>& descriptor) override
    {
        if (!m_descriptor)
            ThrowError(0x5100101, ErrorCode::kGeneral, "The socket has no descriptor to transfer.");
        // The receiver sets its own mode; hand the descriptor over as a plain blocking one.
        Platform::SetNonBlocking(m_descriptor->Get(), false);
        state.assign(1, kSocketKindInterruptible);
        descriptor = std::move(m_descriptor);
    }

    // The socket keeps ownership; the result is null after Serialize.
    SocketDescriptor* GetDescriptor() override { return m_descriptor.get(); }

private:
    std::unique_ptr<SocketDescriptor> m_descriptor;
    Platform::WakeEvent m_interrupt;
    // Declared after m_interrupt so that it is made later and destroyed earlier: the event leaves
    // the registry before it is destroyed.
    RegisteredEvent m_registered;
};

// Readers by the first byte of the state; lock guards the map.
struct KindTable {
    Common::CriticalSection lock;
    std::map<uint8_t, SocketKindReader> readers;
};

KindTable& Kinds()
{
    static KindTable* t = new KindTable;
    return *t;
}

}  // namespace

// Returns null for a missing or invalid descriptor, which lets the constructor use it unchecked.
std::unique_ptr<StreamSocket> CreateInterruptibleSocket(std::unique_ptr<SocketDescriptor> descriptor)
{
    if (!descriptor || !descriptor->Valid())
        return nullptr;
    return std::unique_ptr<StreamSocket>(new InterruptibleSocket(std::move(descriptor)));
}

// Reaches the sockets and connects registered at this moment; one made later is not affected.
void InterruptAllSockets()
{
    Common::CriticalSectionGuard g(Registry().lock);
    for (Platform::WakeEvent* e : Registry().events)
        e->Set();
}

// An empty reader removes the kind, and a second one for the same kind replaces the first. The
// built-in kind is ignored, because DeserializeSocket handles it before it looks at the table.
void RegisterSocketKind(uint8_t kind, const SocketKindReader& reader)
{
    if (kind == kSocketKindInterruptible)
        return;
    Common::CriticalSectionGuard g(Kinds().lock);
    if (reader)
        Kinds().readers[kind] = reader;
    else
        Kinds().readers.erase(kind);
}

// The first byte of the state picks the kind. Bad input for the built-in kind throws, while a kind
// without a reader gives null, and the descriptor passed in is then destroyed with the parameter.
std::unique_ptr<StreamSocket> DeserializeSocket(const std::vector<uint8_t>& state,
                                                std::unique_ptr<SocketDescriptor> descriptor,
                                                const boost::shared_ptr<CheckCertificateCallback>& checklist)
{
    if (state.empty())
        ThrowError(0x5100201, ErrorCode::kGeneral, "The serialized socket state is empty.");
    if (state[0] == kSocketKindInterruptible) {
        if (state.size() != 1)
            ThrowError(0x5100202, ErrorCode::kGeneral, "The serialized socket state is malformed.");
        if (!descriptor || !descriptor->Valid())
            ThrowError(0x5100203, ErrorCode::kGeneral, "The transferred socket has no descriptor.",
                       Platform::kErrorInvalidHandle);
        return CreateInterruptibleSocket(std::move(descriptor));
    }
    // The reader is copied under the lock and called after it is released, so a slow reader holds
    // up no other thread, and one that is replaced meanwhile can still finish.
    SocketKindReader reader;
    {
        Common::CriticalSectionGuard g(Kinds().lock);
        auto it = Kinds().readers.find(state[0]);
        if (it != Kinds().readers.end())
            reader = it->second;
    }
    if (!reader)
        return nullptr;
    return reader(state.data(), state.size(), std::move(descriptor), checklist);
}

// Does not throw for a failed connect: m_error keeps the code, and m_descriptor is set only on
// success. The event is registered during the connect so that InterruptAllSockets can end it.
TCPSocket::TCPSocket(const SocketAddress& address, int timeoutMs)
{
    Platform::Descriptor fd;
    m_error = Platform::CreateSocket(address.Family(), Platform::SocketType::kStream, fd);
    if (m_error != 0)
        return;
    Platform::WakeEvent wake;
    RegisteredEvent registered(wake);
    m_error = Platform::ConnectSocket(fd.Get(), address.Raw(), timeoutMs, &wake);
    if (m_error == 0)
        m_descriptor.reset(new SocketDescriptor(std::move(fd)));
}

// Each step runs only if those before it succeeded, so rc holds the first error, which is then
// thrown. Address reuse and the IPv6-only option have to be set before the bind to take effect on
// it.
TCPListener::TCPListener(const SocketAddress& address, int backlog)
{
    uint32_t rc = Platform::CreateSocket(address.Family(), Platform::SocketType::kStream, m_fd);
    if (rc == 0)
        rc = Platform::SetReuseAddress(m_fd.Get(), true);
    if (rc == 0 && address.Family() == kFamilyIPv6)
        rc = Platform::SetIPv6Only(m_fd.Get(), true);
    if (rc == 0)
        rc = Platform::BindSocket(m_fd.Get(), address.Raw());
    if (rc == 0)
        rc = Platform::ListenSocket(m_fd.Get(), backlog);
    // Accept relies on this mode: it tries first and waits itself, so that a timeout or an
    // interrupt can end the wait.
    if (rc == 0)
        rc = Platform::SetNonBlocking(m_fd.Get(), true);
    if (rc != 0)
        ThrowError(0x5100301, ErrorCode::kGeneral, "The TCP listener cannot be opened.", rc);
}

// For a listener bound to port 0 this gives the port the system chose; on failure the address is
// empty.
SocketAddress TCPListener::LocalAddress() const
{
    Platform::SockAddr raw;
    if (Platform::GetLocalAddress(m_fd.Get(), raw) != 0)
        return SocketAddress();
    return SocketAddress(raw);
}

// Returns the next connection, or null on timeout, interrupt or error. A negative timeout waits
// without limit; 0 takes a connection that is already waiting or returns at once.
std::unique_ptr<SocketDescriptor> TCPListener::Accept(int timeoutMs, SocketAddress* peer)
{
    // The deadline is fixed once, so retries do not stretch it: with a timeout of 500, a retry
    // after 200 ms waits at most 300 more.
    int64_t deadline = timeoutMs >= 0 ? Platform::MonotonicMs() + timeoutMs : 0;
    for (;;) {
        Platform::Descriptor c;
        Platform::SockAddr raw;
        uint32_t rc = Platform::AcceptSocket(m_fd.Get(), c, &raw);
        if (rc == 0) {
            if (peer)
                *peer = SocketAddress(raw);
            return std::unique_ptr<SocketDescriptor>(new SocketDescriptor(std::move(c)));
        }
        // A client that gave up before it was accepted is no error of the listener, so the loop
        // goes on to the next one.
        if (rc != Platform::kWsaWouldBlock && rc != Platform::kWsaConnectionAborted)
            return nullptr;
        int wait = -1;
        if (timeoutMs >= 0) {
            int64_t left = deadline - Platform::MonotonicMs();
            if (left <= 0)
                return nullptr;
            wait = static_cast<int>(left);
        }
        if (Platform::WaitDescriptor(m_fd.Get(), false, &m_interrupt, wait) != Platform::WaitResult::kReady)
            return nullptr;
    }
}

}  // namespace Network
