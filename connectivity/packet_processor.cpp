#include "connectivity/packet_processor.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/packet_assembly.h"
#include "connectivity/security_token.h"
#include "platform/thread_id.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteStartFailed = 0x00AF010100000003ull,
    kSiteReaderOutOfMemory = 0x00AF010100000004ull,
    kSiteReaderException = 0x00AF010100000005ull,
    kSiteBodyStalled = 0x00AF010100000006ull,
    kSiteClosedFrom = 0x00AF010100000007ull,
};

// What Start hands to the new reader thread; valid until the thread has set `started`.
struct StartArgument {
    boost::shared_ptr<PacketProcessor::ThreadSafeMembers> members;
    Common::Event* started;
};

// The packet prefix and the small pieces joined in front of the large ones of a write: a
// small packet goes out as one block.
constexpr size_t kJoinedPrefixSize = 512;

// How long Start waits for the reader at a time before it looks whether the thread ended
// without ever running (its identity could not be taken over).
constexpr uint32_t kStartPollMs = 50;

int64_t Signed(uint64_t n) { return static_cast<int64_t>(n > INT64_MAX ? INT64_MAX : n); }

Common::Error BodyStalledError(uint64_t length, uint64_t received, uint32_t deadlineMs, uint64_t minimumBytes)
{
    Common::Error error(kSiteBodyStalled, ErrorCode::kGeneral, "A packet body stopped arriving; its channel is closed.");
    error.SetParameter("length", Signed(length));
    error.SetParameter("received", Signed(received));
    error.SetParameter("timeoutMs", static_cast<int64_t>(deadlineMs));
    error.SetParameter("minimumBytes", Signed(minimumBytes));
    return error;
}

std::u16string Decimal(uint64_t n) { return Common::Utf8ToWide(std::to_string(n)); }

}  // namespace

PacketProcessor::ThreadSafeMembers::ThreadSafeMembers(std::unique_ptr<Network::StreamSocket> s)
    : socket(std::move(s)), maxBodySize(GetMaxPacketBodySize())
{
}

void PacketProcessor::ThreadSafeMembers::SetHandler(const boost::weak_ptr<PacketHandler>& h)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_handler = h;
}

boost::shared_ptr<PacketHandler> PacketProcessor::ThreadSafeMembers::LockHandler()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_handler.lock();
}

bool PacketProcessor::ThreadSafeMembers::MarkClosed()
{
    uint32_t expected = 0;
    return closed.compare_exchange_strong(expected, 1);
}

void PacketProcessor::ThreadSafeMembers::CloseTransport()
{
    if (!socket)
        return;
    socket->ShutdownSend();
    socket->Interrupt();
}

void PacketProcessor::ThreadSafeMembers::OnReadClosed()
{
    if (!MarkClosed())
        return;
    if (boost::shared_ptr<PacketHandler> h = LockHandler())
        h->OnClosed();
}

bool PacketProcessor::ThreadSafeMembers::Write(uint8_t type, const uint64_t* field, const Packet& body)
{
    // The header, the body length and the leading pieces that fit go into one block on the
    // stack; what is left are at most two pieces of a gather write. A packet of more large
    // pieces (none of ours) is joined.
    uint8_t prefix[kJoinedPrefixSize];
    PacketHeader h;
    h.type = type;
    h.field = field ? *field : 0;
    h.Write(prefix);
    Common::SetU64(prefix + kPacketHeaderSize, body.Size());
    size_t used = kPacketPrefixSize;
    PacketPiece pieces[kMaxPacketPieces];
    const size_t count = body.Pieces(pieces);
    size_t next = 0;
    for (; next < count && pieces[next].size <= sizeof prefix - used; ++next) {
        std::memcpy(prefix + used, pieces[next].data, pieces[next].size);
        used += pieces[next].size;
    }
    PacketPiece rest[2] = {{nullptr, 0}, {nullptr, 0}};
    std::string joined;
    if (count - next <= 2) {
        for (size_t i = next; i < count; ++i)
            rest[i - next] = pieces[i];
    } else {
        for (size_t i = next; i < count; ++i)
            joined.append(reinterpret_cast<const char*>(pieces[i].data), pieces[i].size);
        rest[0] = PacketPiece{reinterpret_cast<const uint8_t*>(joined.data()), joined.size()};
    }

    bool written;
    {
        Common::CriticalSectionGuard g(writeLock);
        written = socket && socket->WriteGather(prefix, used, rest[0].data, rest[0].size, rest[1].data, rest[1].size);
    }
    if (written)
        return true;

    if (boost::shared_ptr<PacketHandler> handler = LockHandler()) {
        if (MarkClosed()) {
            CloseTransport();
            handler->OnClosed();
        }
    } else {
        closed.store(1);
        CloseTransport();
    }
    return false;
}

bool PacketProcessor::ThreadSafeMembers::PacketHeaderCheck(const uint8_t* header)
{
    const char* refusal = PacketHeaderRefusal(header);
    if (!refusal)
        return true;
    Common::Trace::LogError(Common::Trace::kWarning, HeaderRefusedError(refusal));
    // The rest of the stream is never read.
    OnReadClosed();
    return false;
}

void PacketProcessor::ThreadSafeMembers::SetBodyBudget(const boost::shared_ptr<BodyBudget>& budget,
                                                       const ConnectionInfo& peer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_budget = budget;
    m_peer = peer;
}

boost::shared_ptr<BodyBudget> PacketProcessor::ThreadSafeMembers::BodyBudgetOf()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_budget)
        m_budget = ConnectionBodyBudget(kNoSessionId);
    return m_budget;
}

Common::Error PacketProcessor::ThreadSafeMembers::WithPeer(const Common::Error& error, const std::u16string& what)
{
    ConnectionInfo peer;
    {
        std::lock_guard<std::mutex> g(m_lock);
        peer = m_peer;
    }
    std::u16string from = peer.peerHost.empty() ? std::u16string(u"a peer without a name") : peer.peerHost;
    if (peer.token) {
        try {
            AccountName account;
            peer.token->GetAccount(account);
            from += u" (user " + account.Text() + u")";
        } catch (...) {
            // The address alone, then.
        }
    }
    Common::Error logged = error;
    logged.SetCause(Common::MakeTextError(kSiteClosedFrom, ErrorCode::kGeneral,
                                          u"The channel from " + from + u" is closed: " + what));
    return logged;
}

void PacketProcessor::ThreadSafeMembers::CloseRefused(const Common::Error& refusal)
{
    if (!MarkClosed())
        return;
    std::u16string budget;
    int64_t limit = 0, held = 0, share = 0;
    if (refusal.GetStringParameter("budget", budget) && refusal.GetIntParameter("limit", limit) &&
        refusal.GetIntParameter("held", held)) {
        const std::u16string whose =
            refusal.GetIntParameter("share", share)
                ? u", its account's share of " + Decimal(static_cast<uint64_t>(share)) + u" % of the process budget"
                : std::u16string();
        Common::Trace::LogError(Common::Trace::kWarning,
                                WithPeer(refusal, u"its unfinished packet bodies would hold more than the " + budget +
                                                      u" budget of " + Decimal(static_cast<uint64_t>(limit)) +
                                                      u" bytes (" + Decimal(static_cast<uint64_t>(held)) +
                                                      u" held)" + whose + u"."));
    } else {
        Common::Trace::LogError(Common::Trace::kWarning, refusal);
    }
    // The rest of the stream is never read.
    if (boost::shared_ptr<PacketHandler> h = LockHandler())
        h->OnClosed();
}

void PacketProcessor::ThreadSafeMembers::WatchBodies()
{
    if (m_watched.load(std::memory_order_relaxed) || m_watched.exchange(true))
        return;
    if (!BodyStallWatch::Instance().Watch(boost::weak_ptr<BodyStallWatch::Holder>(shared_from_this())))
        m_watched.store(false);  // asked again with the next body
}

bool PacketProcessor::ThreadSafeMembers::BodyNow(BodyStallWatch::Progress& progress, uint64_t& length)
{
    if (assembly ? !assembly->BodyUnfinished() : !m_readingBody)
        return false;
    progress.received = assembly ? assembly->BodyReceived() : m_readReceived;
    // What the connection took before this body began: the same for all of it, and more
    // for the next, which begins behind it.
    progress.body = m_bodyProgress - progress.received;
    length = assembly ? assembly->AnnouncedLength() : m_readLength;
    return true;
}

bool PacketProcessor::ThreadSafeMembers::UnfinishedBody(BodyStallWatch::Progress& progress)
{
    std::lock_guard<std::mutex> g(m_bodyLock);
    uint64_t length = 0;
    return BodyNow(progress, length);
}

void PacketProcessor::ThreadSafeMembers::OnBodyStalled(const BodyStallWatch::Progress& since, uint64_t minimumBytes,
                                                       uint32_t deadlineMs)
{
    Common::Error stalled;
    uint64_t brought = 0;
    {
        std::lock_guard<std::mutex> g(m_bodyLock);
        BodyStallWatch::Progress now;
        uint64_t length = 0;
        if (!BodyNow(now, length) || now.body != since.body)
            return;  // that body is over
        brought = now.received - since.received;
        if (brought >= minimumBytes)
            return;  // it caught up meanwhile
        stalled = BodyStalledError(length, now.received, deadlineMs, minimumBytes);
        // Its memory and its charge go at once, whenever the owner lets the connection go.
        if (assembly)
            assembly->Abandon(stalled);
    }
    if (!MarkClosed())
        return;
    const std::u16string why = brought == 0
                                   ? u"no byte of its packet body came for " + Decimal(deadlineMs) + u" ms."
                                   : u"its packet body brought " + Decimal(brought) + u" bytes in " +
                                         Decimal(deadlineMs) + u" ms, fewer than the " + Decimal(minimumBytes) +
                                         u" it must bring in that time.";
    Common::Trace::LogError(Common::Trace::kWarning, WithPeer(stalled, why));
    // A reader waiting inside the body returns, and the peer sees the end.
    CloseTransport();
    if (boost::shared_ptr<PacketHandler> h = LockHandler())
        h->OnClosed();
}

bool PacketProcessor::ThreadSafeMembers::ReadBody(BodyBuffer& buffer, size_t length, size_t spare)
{
    // Read straight into the front of the buffer, which grows as the bytes arrive, to hold
    // `spare` bytes more behind the body at the end. A buffer that holds the body already,
    // or a body no larger than the first step, takes it in place; only a body larger than
    // both grows the buffer in steps, copying what arrived at each step. The buffer is
    // charged for before it grows and once a read leaves the body unfinished; a small body
    // that comes whole is charged nothing.
    const size_t room = length + spare;
    std::optional<BodyCharge> charge;
    auto hold = [&](size_t bytes) {
        if (!charge)
            charge.emplace(BodyBudgetOf());
        const BodyBudget* refused = charge->Hold(bytes);
        if (refused)
            CloseRefused(BodyOverBudgetError(length, *refused));
        return refused == nullptr;
    };
    {
        std::lock_guard<std::mutex> g(m_bodyLock);
        m_readingBody = true;
        m_readLength = length;
        m_readReceived = 0;
    }
    WatchBodies();
    size_t received = 0;
    bool whole = true;
    while (received < length) {
        size_t target = BodyBufferTarget(buffer.Size(), received, length);
        if (target >= length)
            target = std::max(target, room);  // the step that takes the body takes the spare too
        if (buffer.Size() < target) {
            if (!hold(target)) {
                whole = false;
                break;
            }
            buffer.Resize(target, received, room);
        }
        const size_t want = std::min(target, length) - received;
        // As the bytes come, so that the watch sees a slow body move.
        const size_t got = socket->ReadAll(buffer.Data() + received, want, nullptr, 0, true);
        if (got == 0) {
            whole = false;
            break;
        }
        received += got;
        {
            std::lock_guard<std::mutex> g(m_bodyLock);
            m_bodyProgress += got;
            m_readReceived = received;
        }
        if (received < length && !hold(buffer.Size())) {
            whole = false;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(m_bodyLock);
        m_readingBody = false;
    }
    if (whole && buffer.Size() < room)
        buffer.Resize(room, received, room);
    return whole;
}

bool PacketProcessor::ThreadSafeMembers::ReadPacket(uint8_t* header, BodyBuffer& buffer, uint64_t& length,
                                                    size_t spare)
{
    Common::CriticalSectionGuard g(readLock);
    length = 0;
    if (!socket || socket->ReadAll(header, kPacketHeaderSize, nullptr, 0, false) < kPacketHeaderSize) {
        OnReadClosed();
        return false;
    }
    if (!PacketHeaderCheck(header))
        return false;
    uint8_t size[8];
    if (socket->ReadAll(size, sizeof size, nullptr, 0, false) < sizeof size) {
        OnReadClosed();
        return false;
    }
    const uint64_t announced = Common::GetU64(size);
    if (announced > maxBodySize) {
        Common::Trace::LogError(Common::Trace::kWarning, BodyTooLargeError(announced, maxBodySize));
        OnReadClosed();
        return false;
    }
    // The buffer grows with the body and is reused for the next (ReaderLoop lets go of a
    // large one).
    if (announced > 0 && !ReadBody(buffer, static_cast<size_t>(announced), spare)) {
        OnReadClosed();
        return false;
    }
    if (buffer.Size() < announced + spare)
        buffer.Resize(static_cast<size_t>(announced) + spare, static_cast<size_t>(announced), 0);
    // The spare bytes held a byte of an earlier body.
    if (spare)
        std::memset(buffer.Data() + announced, 0, spare);
    length = announced;
    return true;
}

void PacketProcessor::ThreadSafeMembers::Deliver(const uint8_t* header, uint8_t* body, uint64_t length)
{
    boost::shared_ptr<PacketHandler> handler = LockHandler();
    if (!handler)
        return;
    const uint64_t field = PacketHeader::Read(header).field;
    // The body is read no more once delivered: its last reader may parse in it.
    DeliveryScope delivered(body, length);
    handler->OnPacket(header[6], &field, body, length);
}

void PacketProcessor::ThreadSafeMembers::Fail(const Common::Error& failure)
{
    KeepReaderError(failure);
    try {
        if (boost::shared_ptr<PacketHandler> handler = LockHandler())
            handler->OnError(failure);
    } catch (...) {
        Common::Trace::LogError(Common::Trace::kError, failure);
    }
    try {
        OnReadClosed();
    } catch (...) {
    }
}

size_t PacketProcessor::ThreadSafeMembers::TakeIntoAssembly(const uint8_t* data, size_t size,
                                                            PacketAssembly::State& state, bool& unfinished)
{
    std::lock_guard<std::mutex> g(m_bodyLock);
    const size_t taken = assembly->Take(data, size);
    m_bodyProgress += taken;
    state = assembly->GetState();
    unfinished = assembly->BodyUnfinished();
    return taken;
}

bool PacketProcessor::ThreadSafeMembers::OnData(const uint8_t* data, size_t size)
{
    Common::Error failure;
    try {
        while (!IsClosed()) {
            PacketAssembly::State state;
            bool unfinished = false;
            const size_t taken = TakeIntoAssembly(data, size, state, unfinished);
            data += taken;
            size -= taken;
            switch (state) {
            case PacketAssembly::kAssembling:
                // Everything taken. A body that waits for more bytes is watched from now on.
                if (unfinished)
                    WatchBodies();
                return true;
            case PacketAssembly::kRefused:
                // Refused here or by the stall watch: the refusal stays as it is from now on.
                CloseRefused(assembly->Refusal());
                return false;
            case PacketAssembly::kComplete:
                // Outside the lock: nothing else touches a complete packet.
                Deliver(assembly->Header(), assembly->Body(), assembly->Length());
                {
                    std::lock_guard<std::mutex> g(m_bodyLock);
                    assembly->Next();
                }
                break;
            }
        }
        DropBody();
        return false;  // closed: nothing more is delivered
    } catch (...) {
        failure = CurrentExceptionError(kSiteReaderOutOfMemory, kSiteReaderException);
    }
    DropBody();
    Fail(failure);
    return false;
}

void PacketProcessor::ThreadSafeMembers::OnEnd()
{
    DropBody();
    // The end of the stream, also inside a packet: as a read that comes back short.
    OnReadClosed();
}

void PacketProcessor::ThreadSafeMembers::SetAssembly(std::unique_ptr<PacketAssembly> made)
{
    std::lock_guard<std::mutex> g(m_bodyLock);
    assembly = std::move(made);
}

void PacketProcessor::ThreadSafeMembers::DropBody()
{
    // Nothing is delivered any more: an unfinished body and its charge go now, not with the
    // connection.
    std::lock_guard<std::mutex> g(m_bodyLock);
    if (assembly && assembly->GetState() != PacketAssembly::kRefused)
        assembly->Abandon(Common::Error());
}

void PacketProcessor::ThreadSafeMembers::KeepReaderError(const Common::Error& error)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_readerError = error;
}

Common::Error PacketProcessor::ThreadSafeMembers::ReaderError()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_readerError;
}

PacketProcessor::PacketProcessor(std::unique_ptr<Network::StreamSocket> socket)
    : m_members(new ThreadSafeMembers(std::move(socket)))
{
}

PacketProcessor::~PacketProcessor()
{
    m_members->closed.store(1);
    Common::CriticalSectionGuard g(m_threadLock);
    if (!m_readerThread)
        return;
    if (m_readerThread->Id() == Platform::CurrentThreadId()) {
        // Dropped on its own reader thread: the thread holds what it still needs and ends
        // by itself once the current delivery returns.
        m_readerThread.reset();
        return;
    }
    // The owner has closed the transport already; make sure a read in progress returns.
    if (m_members->socket)
        m_members->socket->Interrupt();
    try {
        m_readerThread->Wait();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    } catch (...) {
    }
    m_readerThread.reset();
}

void PacketProcessor::SetHandler(const boost::weak_ptr<PacketHandler>& handler) { m_members->SetHandler(handler); }

void PacketProcessor::SetBodyBudget(const boost::shared_ptr<BodyBudget>& budget, const ConnectionInfo& peer)
{
    m_members->SetBodyBudget(budget, peer);
}

void PacketProcessor::Start()
{
    Common::CriticalSectionGuard g(m_threadLock);
    if (m_readerThread || m_receiving)
        return;
    if (auto* channel = dynamic_cast<Network::ReceivingChannel*>(m_members->socket.get())) {
        // Packets are put together where the session reads them: no thread of our own, and
        // nothing to wait for.
        try {
            m_members->SetAssembly(
                std::unique_ptr<PacketAssembly>(new PacketAssembly(m_members->maxBodySize, m_members->BodyBudgetOf())));
        } catch (const std::bad_alloc&) {
            m_members->closed.store(1);
            m_members->CloseTransport();
            throw OutOfMemoryError(kSiteStartFailed);
        }
        if (channel->SetReceiver(m_members)) {
            m_receiving = true;
            return;
        }
        m_members->SetAssembly(nullptr);
    }

    Common::Error cause;
    auto fail = [this](const Common::Error& why) {
        m_members->closed.store(1);
        m_members->CloseTransport();
        Common::Error error = OutOfMemoryError(kSiteStartFailed);
        if (why.IsFailure())
            error.SetCause(why);
        throw error;
    };

    Common::Event started(false, false);
    StartArgument argument{m_members, &started};
    std::unique_ptr<Common::ThreadAccessor> thread;
    try {
        // A connection per call is common (each call job opens its own): an idle pool thread
        // saves starting a thread for each. The reader runs under the creating thread's
        // identity either way.
        thread = Common::ThreadAccessor::CreateReusedPoolThread(&ReaderLoop, &argument);
    } catch (const Common::Error& e) {
        fail(e);
    } catch (const std::bad_alloc&) {
        fail(Common::Error::OutOfMemory());
    }
    while (!started.TimedWait(kStartPollMs)) {
        if (thread->TimedWait(0)) {
            // The thread ended without running its routine.
            try {
                thread->Wait();
            } catch (const Common::Error& e) {
                cause = e;
            } catch (...) {
            }
            fail(cause);
        }
    }
    m_readerThread = std::move(thread);
}

bool PacketProcessor::HasReaderThread()
{
    Common::CriticalSectionGuard g(m_threadLock);
    return m_readerThread != nullptr;
}

void PacketProcessor::Close()
{
    m_members->closed.store(1);
    m_members->CloseTransport();
}

bool PacketProcessor::PacketHeaderWrite(uint8_t type, const uint64_t* field, const void* body, uint64_t length)
{
    return m_members->Write(type, field, PacketDataProxy(body, length));
}

bool PacketProcessor::PacketWrite(uint8_t type, const uint64_t* field, const Packet& body)
{
    return m_members->Write(type, field, body);
}

bool PacketProcessor::ReadPacket(uint8_t* header, BodyBuffer& readBuffer, uint64_t& length)
{
    return m_members->ReadPacket(header, readBuffer, length);
}

uint64_t PacketProcessor::NextPacketId()
{
    return PacketIdFromCounter(m_nextId.fetch_add(1) + 1);
}

uint32_t PacketProcessor::ReaderLoop(void* argument)
{
    boost::shared_ptr<ThreadSafeMembers> members;
    {
        StartArgument* start = static_cast<StartArgument*>(argument);
        members = start->members;
        start->started->Set();  // `start` is gone from here on
    }

    Common::Error failure;
    try {
        BodyBuffer buffer(1024);
        uint8_t header[kPacketHeaderSize];
        while (!members->IsClosed()) {
            uint64_t length = 0;
            // A spare byte behind the body, for a parse of it that borrows the byte behind
            // the text it parses (DeliveryScope).
            if (!members->ReadPacket(header, buffer, length, 1))
                continue;  // every failed read has set the flag
            members->Deliver(header, buffer.Data(), length);
            if (buffer.Size() > kKeptBodyBuffer) {
                buffer.Drop();
                buffer.Resize(1024, 0, 1024);
            }
        }
    } catch (...) {
        failure = CurrentExceptionError(kSiteReaderOutOfMemory, kSiteReaderException);
    }
    if (failure.IsFailure())
        members->Fail(failure);
    return 0;
}

boost::shared_ptr<ReleasePacketProcessor> ReleasePacketProcessor::Acquire()
{
    // Made once, under the language's guarded static initialisation, and never destroyed.
    static boost::shared_ptr<ReleasePacketProcessor>* instance =
        new boost::shared_ptr<ReleasePacketProcessor>(new ReleasePacketProcessor());
    return *instance;
}

ReleasePacketProcessor::ReleasePacketProcessor() : m_workEvent(false, false) {}

void ReleasePacketProcessor::AddUser() { m_users.fetch_add(1); }

void ReleasePacketProcessor::RemoveUser() { m_users.fetch_sub(1); }

void ReleasePacketProcessor::Queue(boost::shared_ptr<PacketProcessor>& processor)
{
    boost::shared_ptr<PacketProcessor> taken;
    taken.swap(processor);
    if (!taken)
        return;
    if (!taken->HasReaderThread()) {
        taken.reset();
        return;
    }
    {
        Common::CriticalSectionGuard g(m_lock);
        if (!m_thread) {
            try {
                m_thread = Common::ThreadAccessor::CreatePoolThread(&ReleaseLoop, this, 0);
            } catch (const Common::Error& e) {
                Common::Trace::LogError(Common::Trace::kWarning, e);
            } catch (const std::bad_alloc&) {
            }
        }
        if (m_thread) {
            try {
                m_queue.push_back(taken);
                taken.reset();
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (taken) {
        // No release thread: drop it here. A processor never waits for its own reader.
        taken.reset();
        return;
    }
    try {
        m_workEvent.Set();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
}

uint32_t ReleasePacketProcessor::ReleaseLoop(void* argument)
{
    ReleasePacketProcessor* self = static_cast<ReleasePacketProcessor*>(argument);
    for (;;) {
        try {
            self->m_workEvent.Wait();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
            return 1;
        }
        for (;;) {
            boost::shared_ptr<PacketProcessor> next;
            {
                Common::CriticalSectionGuard g(self->m_lock);
                if (self->m_queue.empty())
                    break;
                next.swap(self->m_queue.front());
                self->m_queue.pop_front();
            }
            // Outside the lock: this may wait for a reader thread.
            next.reset();
        }
    }
}

}  // namespace Connectivity
