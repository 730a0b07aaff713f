#include "connectivity/packet_processor.h"

#include "common/bytes.h"
#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/packet_assembly.h"
#include "platform/thread_id.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteStartFailed = 0x00AF010100000003ull,
    kSiteReaderOutOfMemory = 0x00AF010100000004ull,
    kSiteReaderException = 0x00AF010100000005ull,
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

// Reads a body of `length` bytes into the front of `buffer`, growing the buffer as the bytes
// arrive, to hold `spare` bytes more behind the body at the end. A buffer that holds the
// body already, or a body no larger than the first step, is read in one read straight into
// the buffer, as before; only a body larger than both grows the buffer in steps, copying
// what it holds at each step.
bool ReadBody(Network::StreamSocket& socket, std::vector<uint8_t>& buffer, size_t length, size_t spare)
{
    const size_t room = length + spare;
    size_t received = 0;
    while (received < length) {
        size_t target = BodyBufferTarget(buffer.size(), received, length);
        if (target >= length)
            target = std::max(target, room);  // the step that takes the body takes the spare too
        if (buffer.size() < target)
            buffer.resize(target);
        size_t want = std::min(target, length) - received;
        size_t got = socket.ReadAll(buffer.data() + received, want, nullptr, 0, false);
        received += got;
        if (got < want)
            return false;
    }
    if (buffer.size() < room)
        buffer.resize(room);
    return true;
}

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

bool PacketProcessor::ThreadSafeMembers::ReadPacket(uint8_t* header, std::vector<uint8_t>& buffer, uint64_t& length,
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
    // The buffer grows to the largest body seen and is reused; it never shrinks.
    if (!ReadBody(*socket, buffer, static_cast<size_t>(announced), spare)) {
        OnReadClosed();
        return false;
    }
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

bool PacketProcessor::ThreadSafeMembers::OnData(const uint8_t* data, size_t size)
{
    Common::Error failure;
    try {
        while (!IsClosed()) {
            const size_t taken = assembly->Take(data, size);
            data += taken;
            size -= taken;
            switch (assembly->GetState()) {
            case PacketAssembly::kAssembling:
                return true;  // everything taken
            case PacketAssembly::kRefused:
                Common::Trace::LogError(Common::Trace::kWarning, assembly->Refusal());
                // The rest of the stream is never read.
                OnReadClosed();
                return false;
            case PacketAssembly::kComplete:
                Deliver(assembly->Header(), assembly->Body(), assembly->Length());
                assembly->Next();
                break;
            }
        }
        return false;  // closed: nothing more is delivered
    } catch (...) {
        failure = CurrentExceptionError(kSiteReaderOutOfMemory, kSiteReaderException);
    }
    Fail(failure);
    return false;
}

void PacketProcessor::ThreadSafeMembers::OnEnd()
{
    // The end of the stream, also inside a packet: as a read that comes back short.
    OnReadClosed();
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

void PacketProcessor::Start()
{
    Common::CriticalSectionGuard g(m_threadLock);
    if (m_readerThread || m_receiving)
        return;
    if (auto* channel = dynamic_cast<Network::ReceivingChannel*>(m_members->socket.get())) {
        // Packets are put together where the session reads them: no thread of our own, and
        // nothing to wait for.
        try {
            m_members->assembly.reset(new PacketAssembly(m_members->maxBodySize));
        } catch (const std::bad_alloc&) {
            m_members->closed.store(1);
            m_members->CloseTransport();
            throw OutOfMemoryError(kSiteStartFailed);
        }
        if (channel->SetReceiver(m_members)) {
            m_receiving = true;
            return;
        }
        m_members->assembly.reset();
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

bool PacketProcessor::ReadPacket(uint8_t* header, std::vector<uint8_t>& readBuffer, uint64_t& length)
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
        std::vector<uint8_t> buffer(1024);
        uint8_t header[kPacketHeaderSize];
        while (!members->IsClosed()) {
            uint64_t length = 0;
            // A spare byte behind the body, for a parse of it that borrows the byte behind
            // the text it parses (DeliveryScope).
            if (!members->ReadPacket(header, buffer, length, 1))
                continue;  // every failed read has set the flag
            members->Deliver(header, buffer.data(), length);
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
