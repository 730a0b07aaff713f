#pragma once
// Helpers of the connection and conversation tests: socket pairs, a raw peer that reads and
// writes bytes with bounded waits, a socket whose end can be awaited, recording handlers and
// packets laid out by hand.
#include "common/bytes.h"
#include "common/error.h"
#include "common/testing/latch.h"
#include "common/text.h"
#include "connectivity/body_budget.h"
#include "connectivity/connection.h"
#include "connectivity/packet.h"
#include "network/stream_socket.h"
#include "platform/descriptor.h"
#include "platform/local_socket.h"
#include "platform/socket.h"
#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ConnectivityTest {

typedef std::vector<uint8_t> Bytes;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A whole packet as it must look on the wire, laid out field by field.
inline Bytes PacketBytes(uint8_t type, uint64_t field, const Bytes& body, uint32_t version = 2,
                         uint16_t signature = 0x5F3B)
{
    Bytes out;
    Common::PutU32(out, version);
    Common::PutU16(out, signature);
    Common::PutU8(out, type);
    Common::PutU64(out, field);
    Common::PutU64(out, body.size());
    Common::PutBytes(out, body.data(), body.size());
    return out;
}

inline std::unique_ptr<Network::StreamSocket> SocketOn(Platform::Descriptor fd)
{
    return Network::CreateInterruptibleSocket(std::unique_ptr<Network::SocketDescriptor>(
        new Network::SocketDescriptor(std::move(fd))));
}

// A stream socket that sets a flag when it is destroyed: the last reference to a
// connection's transport goes once its reader thread has been joined.
class SignallingSocket : public Network::ForwardingStreamSocket {
public:
    SignallingSocket(std::unique_ptr<Network::StreamSocket> inner, std::shared_ptr<CommonTesting::Latch> signal)
        : m_inner(std::move(inner)), m_signal(std::move(signal))
    {
    }
    ~SignallingSocket() override
    {
        m_inner.reset();
        m_signal->Set();
    }

protected:
    Network::StreamSocket& Target() override { return *m_inner; }

private:
    std::unique_ptr<Network::StreamSocket> m_inner;
    std::shared_ptr<CommonTesting::Latch> m_signal;
};

// The other end of a connection under test, spoken byte by byte. Every read is bounded.
class RawPeer {
public:
    explicit RawPeer(Platform::Descriptor fd) : m_fd(std::move(fd)) { Platform::SetNonBlocking(m_fd.Get(), true); }

    bool Write(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            Platform::IoPiece piece{bytes.data() + done, bytes.size() - done};
            size_t written = 0;
            uint32_t rc = Platform::WriteSome(m_fd.Get(), &piece, 1, written);
            if (rc == Platform::kWsaWouldBlock) {
                if (Platform::WaitDescriptor(m_fd.Get(), true, nullptr, 10000) != Platform::WaitResult::kReady)
                    return false;
                continue;
            }
            if (rc != 0)
                return false;
            done += written;
        }
        return true;
    }
    bool Send(uint8_t type, uint64_t field, const Bytes& body) { return Write(PacketBytes(type, field, body)); }

    // Up to `n` bytes: fewer when the stream ended or `ms` passed.
    Bytes Read(size_t n, int ms = 10000)
    {
        Bytes out(n);
        size_t got = 0;
        const int64_t end = Platform::MonotonicMs() + ms;
        while (got < n) {
            const int64_t left = end - Platform::MonotonicMs();
            if (left <= 0)
                break;
            size_t now = 0;
            uint32_t rc = Platform::ReadSome(m_fd.Get(), out.data() + got, n - got, nullptr, 0, now);
            if (rc == Platform::kWsaWouldBlock) {
                if (Platform::WaitDescriptor(m_fd.Get(), false, nullptr, static_cast<int>(left)) ==
                    Platform::WaitResult::kTimeout)
                    break;
                continue;
            }
            if (rc != 0 || now == 0)
                break;
            got += now;
        }
        out.resize(got);
        return out;
    }

    struct Packet {
        bool complete = false;
        uint32_t version = 0;
        uint16_t signature = 0;
        uint8_t type = 0;
        uint64_t field = 0;
        Bytes body;
        Bytes raw;  // every byte of the packet as read
    };
    Packet ReadPacket(int ms = 10000)
    {
        Packet p;
        p.raw = Read(23, ms);
        if (p.raw.size() < 23)
            return p;
        p.version = Common::GetU32(p.raw.data());
        p.signature = Common::GetU16(p.raw.data() + 4);
        p.type = p.raw[6];
        p.field = Common::GetU64(p.raw.data() + 7);
        const uint64_t length = Common::GetU64(p.raw.data() + 15);
        if (length > (64u << 20))
            return p;
        p.body = Read(static_cast<size_t>(length), ms);
        p.raw.insert(p.raw.end(), p.body.begin(), p.body.end());
        p.complete = p.body.size() == length;
        return p;
    }
    // The next packet that is not client information.
    Packet ReadPacketAfterClientInfo(int ms = 10000)
    {
        Packet p = ReadPacket(ms);
        return p.type == Connectivity::kPacketClientInformation ? ReadPacket(ms) : p;
    }

    // True when the stream ends (the other side shut its sending direction down or closed)
    // before any further byte and within `ms`.
    bool SeesEnd(int ms = 10000) { return Read(1, ms).empty() && Ended(); }
    // Reads packets until the stream ends; false when one of them has the type or the end
    // does not come.
    bool EndsWithout(uint8_t type)
    {
        for (;;) {
            Packet p = ReadPacket();
            if (!p.complete)
                return p.raw.empty() && SeesEnd(100);
            if (p.type == type)
                return false;
        }
    }
    // True when nothing arrives within `ms` and the stream is still open.
    bool Quiet(int ms)
    {
        if (Platform::WaitDescriptor(m_fd.Get(), false, nullptr, ms) != Platform::WaitResult::kTimeout)
            return false;
        return true;
    }

    void ShutdownSend() { Platform::ShutdownSend(m_fd.Get()); }
    void Close() { m_fd.Reset(); }

private:
    bool Ended()
    {
        if (Platform::WaitDescriptor(m_fd.Get(), false, nullptr, 0) != Platform::WaitResult::kReady)
            return false;
        uint8_t b;
        size_t now = 0;
        uint32_t rc = Platform::ReadSome(m_fd.Get(), &b, 1, nullptr, 0, now);
        return rc != Platform::kWsaWouldBlock && now == 0;
    }

    Platform::Descriptor m_fd;
};

// A socket pair: the agent's end as a stream socket, the other end raw.
struct Pair {
    std::unique_ptr<Network::StreamSocket> socket;
    std::unique_ptr<RawPeer> peer;
    std::shared_ptr<CommonTesting::Latch> ended = std::make_shared<CommonTesting::Latch>();

    // With `signal`, the socket tells when it is destroyed.
    explicit Pair(bool signal = false)
    {
        Platform::Descriptor a, b;
        EXPECT_EQ(Platform::CreateSocketPair(a, b), 0u);
        socket = SocketOn(std::move(a));
        if (signal)
            socket.reset(new SignallingSocket(std::move(socket), ended));
        peer.reset(new RawPeer(std::move(b)));
    }
};

// Two connected stream sockets.
inline void SocketPair(std::unique_ptr<Network::StreamSocket>& a, std::unique_ptr<Network::StreamSocket>& b)
{
    Platform::Descriptor x, y;
    EXPECT_EQ(Platform::CreateSocketPair(x, y), 0u);
    a = SocketOn(std::move(x));
    b = SocketOn(std::move(y));
}

// Waits on a condition under a mutex, bounded.
class Recorder {
public:
    // Told under the lock: a waiter that sees the change may destroy the recorder at once.
    template <class F>
    void Change(F f)
    {
        std::lock_guard<std::mutex> g(lock);
        f();
        cond.notify_all();
    }
    bool WaitUntil(const std::function<bool()>& done, int ms = 10000)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::milliseconds(ms), done);
    }

    std::mutex lock;
    std::condition_variable cond;
};

// A packet handler that records what it is given, and on which thread the packets came.
class RecordingPacketHandler : public Connectivity::PacketHandler {
public:
    struct Received {
        uint8_t type;
        uint64_t field;
        std::vector<uint8_t> body;
        uint32_t thread;
    };

    // `onPacket` runs after the packet is recorded, inside the delivery.
    void OnPacket(uint8_t type, const uint64_t* field, const uint8_t* body, uint64_t length) override
    {
        rec.Change([&] {
            packets.push_back({type, *field, std::vector<uint8_t>(body, body + length), Platform::CurrentThreadId()});
        });
        if (onPacket)
            onPacket();
    }
    void OnClosed() override
    {
        rec.Change([&] { ++closed; });
    }
    void OnError(const Common::Error& e) override
    {
        rec.Change([&] { errors.push_back(e); });
    }

    size_t PacketCount()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return packets.size();
    }
    int Closed()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return closed;
    }
    bool WaitClosed() { return rec.WaitUntil([this] { return closed > 0; }); }
    bool WaitPackets(size_t n) { return rec.WaitUntil([this, n] { return packets.size() >= n; }); }

    Recorder rec;
    std::vector<Received> packets;
    std::vector<Common::Error> errors;
    int closed = 0;
    std::function<void()> onPacket;
};

// The prefix of a packet that announces a body of `length` bytes, and `sent` bytes of it.
inline Bytes StartedPacket(uint64_t field, uint64_t length, size_t sent, uint8_t fill = 0x3C)
{
    Bytes wire = PacketBytes(1, field, Bytes());
    Common::SetU64(wire.data() + 15, length);
    wire.resize(wire.size() + sent, fill);
    return wire;
}

// The process's limits of unfinished bodies as `change` makes them, for connections made
// while they last; the limits before are given back at the end.
class ScopedBodyLimits {
public:
    template <class Change>
    explicit ScopedBodyLimits(Change change) : m_before(Connectivity::GetUnfinishedBodyLimits())
    {
        Connectivity::UnfinishedBodyLimits limits = m_before;
        change(limits);
        Connectivity::SetUnfinishedBodyLimits(limits);
    }
    ~ScopedBodyLimits() { Connectivity::SetUnfinishedBodyLimits(m_before); }
    ScopedBodyLimits(const ScopedBodyLimits&) = delete;
    ScopedBodyLimits& operator=(const ScopedBodyLimits&) = delete;

private:
    const Connectivity::UnfinishedBodyLimits m_before;
};

// The process's stall deadline for bodies, and the bytes a body must bring in each stall
// window (1: any byte keeps it going).
class StallDeadline : public ScopedBodyLimits {
public:
    explicit StallDeadline(uint32_t ms, uint32_t minimumRate = 1)
        : ScopedBodyLimits([ms, minimumRate](Connectivity::UnfinishedBodyLimits& limits) {
              limits.stallMs = ms;
              limits.minimumRate = minimumRate;
          })
    {
    }
};

// A connection's budget of `limit` bytes, under a process budget of the test's own.
inline boost::shared_ptr<Connectivity::BodyBudget> TestBodyBudget(uint64_t limit)
{
    boost::shared_ptr<Connectivity::BodyBudget> process(new Connectivity::BodyBudget(u"process", 1ull << 40));
    return boost::shared_ptr<Connectivity::BodyBudget>(new Connectivity::BodyBudget(u"connection", limit, process));
}

// The peer's description a processor logs.
inline Connectivity::ConnectionInfo PeerAt(const std::u16string& host)
{
    Connectivity::ConnectionInfo info;
    info.peerHost = host;
    return info;
}

// True when the logged errors hold one whose text is `text` and whose reason's text holds
// every one of `parts`.
template <class Sink>
bool LoggedWithReason(Sink& sink, const std::string& text, std::initializer_list<std::string> parts)
{
    for (const auto& e : sink.Errors()) {
        if (Common::WideToUtf8(e.error.Text()) != text)
            continue;
        const std::string reason = Common::WideToUtf8(e.error.Reason().Text());
        bool all = true;
        for (const std::string& part : parts)
            all = all && reason.find(part) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

inline Connectivity::ConnectionInfo ClientPresentation()
{
    Connectivity::ConnectionInfo info;
    info.clientFlag = 1;
    info.clientVersion = 1;
    info.messageVersion = 2;
    return info;
}

}  // namespace ConnectivityTest
