#include "network/session.h"

#include "network/network_error.h"
#include "network/thread_start.h"
#include "platform/thread_id.h"

#include "common/bytes.h"
#include "common/trace.h"

#include <openssl/crypto.h>

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace Network {

namespace {

// Frame types; see docs/formats.md.
enum : uint8_t {
    kFrameHello = 0,
    kFrameOpen = 1,
    kFrameData = 2,
    kFrameEnd = 3,
    kFrameClose = 4,
    kFrameWindow = 5,
};

const size_t kHeaderSize = 9;
const uint32_t kMaxData = 32768;
const uint32_t kHelloSize = 8;
const uint16_t kVersion = 1;
// Set in a frame about a channel that the receiver of the frame opened.
const uint32_t kReceiverOpened = 0x80000000u;
const uint32_t kMaxNumber = 0x7FFFFFFFu;
const uint32_t kMinWindow = 4096;
const uint32_t kMaxWindow = 16u * 1024 * 1024;

std::atomic<uint64_t> g_nextId{1};

struct RxChunk {
    boost::shared_ptr<ChannelBuffer> buffer;
    size_t begin;
    size_t end;
};

struct ChannelState {
    ChannelState(uint32_t n, bool m) : number(n), mine(m) {}
    const uint32_t number;
    const bool mine;  // opened by this end

    std::deque<RxChunk> rx;
    size_t rxBytes = 0;       // buffered for the reader
    uint32_t rxUnacked = 0;   // read by the reader, not yet given back to the peer
    uint64_t rxCredit = 0;    // what the peer may still send
    uint64_t txCredit = 0;    // what this end may still send
    bool peerEnded = false;   // END or CLOSE received (or the stream ended)
    bool peerClosed = false;  // CLOSE received (or the stream ended)
    bool localEnded = false;  // END or CLOSE sent
    bool localClosed = false; // the channel object is gone
    bool interrupted = false;
    bool counted = true;      // counts toward the session's channels
    // The readers blocked on the channel, and what the one reader there waits for before a
    // wake-up is worth it: a packet body spread over several frames wakes it once, not once
    // a frame. Never more than a quarter of the window, so that it gives the window back
    // in time.
    int readersWaiting = 0;
    size_t readerWants = 1;
    std::condition_variable cv;

    uint32_t Wire() const { return mine ? number : (number | kReceiverOpened); }
};

class SessionCore;

class ChannelSocket : public StreamSocket {
public:
    ChannelSocket(const boost::shared_ptr<SessionCore>& core, const boost::shared_ptr<ChannelState>& state)
        : m_core(core), m_state(state)
    {
    }
    ~ChannelSocket() override;

    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override;
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override;
    void Interrupt() override;
    bool ShutdownSend() override;
    void Serialize(std::vector<uint8_t>&, std::unique_ptr<SocketDescriptor>&) override
    {
        ThrowError(0x5200101, ErrorCode::kGeneral, "A session channel cannot be transferred.");
    }
    SocketDescriptor* GetDescriptor() override { return nullptr; }

private:
    boost::shared_ptr<SessionCore> m_core;
    boost::shared_ptr<ChannelState> m_state;
    std::mutex m_writeLock;  // one write of the channel at a time, so pieces stay together
};

class SessionCore : public boost::enable_shared_from_this<SessionCore> {
public:
    SessionCore(std::unique_ptr<StreamSocket> stream, const boost::shared_ptr<ChannelListener>& listener,
                const boost::shared_ptr<ChannelBufferAllocator>& allocator, const SessionParameters& parameters)
        : id(g_nextId++), m_stream(std::move(stream)), m_listener(listener), m_allocator(allocator),
          m_parameters(parameters)
    {
    }

    void Start(const boost::weak_ptr<Session>& facade);
    void Close();

    std::unique_ptr<StreamSocket> OpenChannel(const void* data, size_t size);
    void Register(const boost::shared_ptr<Session::OnEmptyCallback>& callback)
    {
        std::lock_guard<std::mutex> g(lock);
        if (!m_closed && callback)
            m_callbacks.push_back(callback);
    }
    void Unregister(const Session::OnEmptyCallback* callback)
    {
        std::lock_guard<std::mutex> g(lock);
        m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                         [&](const boost::weak_ptr<Session::OnEmptyCallback>& w) {
                                             boost::shared_ptr<Session::OnEmptyCallback> s = w.lock();
                                             return !s || s.get() == callback;
                                         }),
                          m_callbacks.end());
    }
    bool IsOpen() const { return !m_dead; }
    bool WaitClosed(uint32_t ms)
    {
        std::unique_lock<std::mutex> l(lock);
        return m_endedCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_readerEnded; });
    }
    size_t ChannelCount() const
    {
        std::lock_guard<std::mutex> g(lock);
        return m_live;
    }

    // Writes one frame; false when the session is dead or the write failed.
    // The payload is `payload` followed by `more` (which may be null).
    bool WriteFrame(uint8_t type, uint32_t wire, const void* payload, size_t size, const void* more = nullptr,
                    size_t moreSize = 0);
    bool WriteFrameLocked(uint8_t type, uint32_t wire, const void* payload, size_t size, const void* more = nullptr,
                          size_t moreSize = 0);
    bool Dead() const { return m_dead; }
    uint32_t ReceiveWindow() const { return m_parameters.receiveWindow; }
    // Forgets a channel that both ends have closed. Under `lock`.
    void RemoveLocked(const boost::shared_ptr<ChannelState>& s);

    const uint64_t id;
    mutable std::mutex lock;  // every channel state, the tables, the queue

private:
    struct Event {
        enum Kind { kChannel, kEmpty, kRefuse } kind;
        boost::shared_ptr<ChannelState> state;
        std::vector<uint8_t> data;
    };

    void ReaderMain();
    void DispatcherMain();
    // Handles one frame under `lock`; false with `why` when the peer broke the framing.
    // `wake` receives a channel whose readers are to be woken after the lock is let go.
    bool ProcessLocked(uint8_t type, uint32_t wire, const uint8_t* payload, uint32_t size, const char*& why,
                       boost::shared_ptr<ChannelState>& wake);
    bool AppendLocked(ChannelState& s, const uint8_t* payload, uint32_t size);
    void EndStream(const char* why);
    void QueueLocked(Event e)
    {
        m_events.push_back(std::move(e));
        m_dispatchCv.notify_all();
    }

    std::unique_ptr<StreamSocket> m_stream;
    boost::shared_ptr<ChannelListener> m_listener;
    boost::shared_ptr<ChannelBufferAllocator> m_allocator;
    const SessionParameters m_parameters;
    boost::weak_ptr<Session> m_facade;

    std::mutex m_writeLock;  // one frame on the stream at a time
    std::atomic<bool> m_dead{false};

    std::map<uint32_t, boost::shared_ptr<ChannelState>> m_mine, m_theirs;
    uint32_t m_nextMine = 1;
    uint32_t m_lastTheirs = 0;
    size_t m_live = 0;
    size_t m_theirsLive = 0;
    bool m_helloSeen = false;
    uint32_t m_peerWindow = 0;
    bool m_closed = false;
    bool m_dispatching = false;  // the dispatcher runs a caller's code
    bool m_readerEnded = false;
    std::condition_variable m_endedCv;
    std::condition_variable m_dispatchCv;
    std::deque<Event> m_events;
    std::vector<boost::weak_ptr<Session::OnEmptyCallback>> m_callbacks;

    std::unique_ptr<Common::Thread> m_reader;
    std::unique_ptr<Common::Thread> m_dispatcher;
    std::atomic<uint32_t> m_readerThreadId{0};
    std::atomic<uint32_t> m_dispatcherThreadId{0};
};

class SessionImpl : public Session {
public:
    explicit SessionImpl(const boost::shared_ptr<SessionCore>& core) : m_core(core) {}
    ~SessionImpl() override { m_core->Close(); }

    uint64_t Id() const override { return m_core->id; }
    std::unique_ptr<StreamSocket> OpenChannel(const void* data, size_t size, uint32_t) override
    {
        return m_core->OpenChannel(data, size);
    }
    void RegisterOnEmptyCallback(const boost::shared_ptr<OnEmptyCallback>& callback) override
    {
        m_core->Register(callback);
    }
    void UnregisterOnEmptyCallback(const OnEmptyCallback* callback) override { m_core->Unregister(callback); }
    void Close() override { m_core->Close(); }
    bool IsOpen() const override { return m_core->IsOpen(); }
    bool WaitClosed(uint32_t milliseconds) override { return m_core->WaitClosed(milliseconds); }
    size_t ChannelCount() const override { return m_core->ChannelCount(); }

private:
    boost::shared_ptr<SessionCore> m_core;
};

// Runs a member of the core on a session thread, holding the core only while it runs.
void RunCore(const boost::shared_ptr<boost::shared_ptr<SessionCore>>& box, void (SessionCore::*member)())
{
    boost::shared_ptr<SessionCore> core;
    core.swap(*box);
    ((*core).*member)();
}

// ---------------------------------------------------------------------------------------
// The core

void SessionCore::Start(const boost::weak_ptr<Session>& facade)
{
    m_facade = facade;
    uint8_t hello[kHelloSize];
    Common::SetU16(hello, kVersion);
    Common::SetU16(hello + 2, 0);
    Common::SetU32(hello + 4, m_parameters.receiveWindow);
    // The first frame on the stream; channels opened later follow it.
    WriteFrame(kFrameHello, 0, hello, sizeof hello);

    auto readerBox = boost::make_shared<boost::shared_ptr<SessionCore>>(shared_from_this());
    auto dispatcherBox = boost::make_shared<boost::shared_ptr<SessionCore>>(shared_from_this());
    m_reader = Detail::StartThread(boost::bind(&RunCore, readerBox, &SessionCore::ReaderMain));
    try {
        m_dispatcher = Detail::StartThread(boost::bind(&RunCore, dispatcherBox, &SessionCore::DispatcherMain));
    } catch (...) {
        Close();
        throw;
    }
}

void SessionCore::Close()
{
    // What the session held of its callers goes after the lock is left: their destructors
    // may wait for channels, which need the lock.
    boost::shared_ptr<ChannelListener> listener;
    std::vector<boost::weak_ptr<Session::OnEmptyCallback>> callbacks;
    std::deque<Event> events;
    bool dispatching;
    {
        std::lock_guard<std::mutex> g(lock);
        if (m_closed)
            return;
        m_closed = true;
        dispatching = m_dispatching;
        listener.swap(m_listener);
        callbacks.swap(m_callbacks);
        events.swap(m_events);
        for (auto* table : {&m_mine, &m_theirs})
            for (auto& kv : *table)
                kv.second->cv.notify_all();
        m_dispatchCv.notify_all();
    }
    m_dead = true;
    m_stream->Interrupt();
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        m_stream->ShutdownSend();
    }
    // The reader runs no code of callers, so it always ends. The dispatcher is waited for
    // only when it is idle: inside a callback it may wait for whoever closes, so it is then
    // left to end by itself (it starts no callback any more).
    const uint32_t self = Platform::CurrentThreadId();
    if (m_readerThreadId != self)
        Detail::JoinThread(m_reader);
    if (!dispatching && m_dispatcherThreadId != self)
        Detail::JoinThread(m_dispatcher);
}

bool SessionCore::WriteFrame(uint8_t type, uint32_t wire, const void* payload, size_t size, const void* more,
                             size_t moreSize)
{
    std::lock_guard<std::mutex> g(m_writeLock);
    return WriteFrameLocked(type, wire, payload, size, more, moreSize);
}

bool SessionCore::WriteFrameLocked(uint8_t type, uint32_t wire, const void* payload, size_t size, const void* more,
                                   size_t moreSize)
{
    uint8_t header[kHeaderSize];
    header[0] = type;
    Common::SetU32(header + 1, wire);
    Common::SetU32(header + 5, static_cast<uint32_t>(size + moreSize));
    if (m_dead)
        return false;
    if (!m_stream->WriteGather(header, sizeof header, payload, size, more, moreSize)) {
        // The stream is broken: make the reader see its end too.
        m_dead = true;
        m_stream->Interrupt();
        return false;
    }
    return true;
}

std::unique_ptr<StreamSocket> SessionCore::OpenChannel(const void* data, size_t size)
{
    if (size > Session::kMaxOpenData || (size > 0 && !data))
        return nullptr;
    // Numbers go out in the order they are given: the write lock is held from one to the other.
    std::lock_guard<std::mutex> w(m_writeLock);
    boost::shared_ptr<ChannelState> s;
    {
        std::lock_guard<std::mutex> g(lock);
        if (m_closed || m_dead || m_nextMine > kMaxNumber)
            return nullptr;
        try {
            s = boost::make_shared<ChannelState>(m_nextMine, true);
            s->rxCredit = m_parameters.receiveWindow;
            s->txCredit = m_helloSeen ? m_peerWindow : 0;
            m_mine[s->number] = s;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        ++m_nextMine;
        ++m_live;
    }
    if (!WriteFrameLocked(kFrameOpen, s->Wire(), data, size)) {
        // Forgotten at once: nothing of it reached the peer.
        std::lock_guard<std::mutex> g(lock);
        s->localClosed = s->peerClosed = true;
        RemoveLocked(s);
        return nullptr;
    }
    return std::unique_ptr<StreamSocket>(new ChannelSocket(shared_from_this(), s));
}

void SessionCore::RemoveLocked(const boost::shared_ptr<ChannelState>& s)
{
    auto& table = s->mine ? m_mine : m_theirs;
    auto it = table.find(s->number);
    if (it == table.end() || it->second != s)
        return;
    table.erase(it);
    if (!s->counted)
        return;
    s->counted = false;
    if (!s->mine)
        --m_theirsLive;
    if (--m_live == 0 && !m_closed) {
        try {
            QueueLocked(Event{Event::kEmpty, nullptr, {}});
        } catch (const std::bad_alloc&) {
        }
    }
}

bool SessionCore::AppendLocked(ChannelState& s, const uint8_t* payload, uint32_t size)
{
    while (size > 0) {
        if (s.rx.empty() || s.rx.back().end == s.rx.back().buffer->Capacity()) {
            boost::shared_ptr<ChannelBuffer> b = m_allocator->Allocate(ChannelBufferAllocator::kBlockSize);
            if (!b)
                return false;
            try {
                s.rx.push_back(RxChunk{b, 0, 0});
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        RxChunk& tail = s.rx.back();
        size_t take = std::min<size_t>(size, tail.buffer->Capacity() - tail.end);
        std::copy(payload, payload + take, tail.buffer->Data() + tail.end);
        tail.end += take;
        s.rxBytes += take;
        payload += take;
        size -= static_cast<uint32_t>(take);
    }
    return true;
}

bool SessionCore::ProcessLocked(uint8_t type, uint32_t wire, const uint8_t* payload, uint32_t size,
                                const char*& why, boost::shared_ptr<ChannelState>& wake)
{
    if (!m_helloSeen) {
        if (type != kFrameHello || wire != 0) {
            why = "The peer's first session frame is not a hello.";
            return false;
        }
        uint16_t version = Common::GetU16(payload);
        uint32_t window = Common::GetU32(payload + 4);
        if (version != kVersion) {
            why = "The peer speaks another session version.";
            return false;
        }
        if (window < kMinWindow || window > kMaxWindow) {
            why = "The peer's session window is out of bounds.";
            return false;
        }
        m_helloSeen = true;
        m_peerWindow = window;
        for (auto& kv : m_mine) {
            kv.second->txCredit += window;
            kv.second->cv.notify_all();
        }
        return true;
    }
    if (type == kFrameHello) {
        why = "The peer sent a second session hello.";
        return false;
    }
    if (type == kFrameOpen) {
        if ((wire & kReceiverOpened) || wire == 0 || wire <= m_lastTheirs) {
            why = "The peer opened a channel with a number that is not new.";
            return false;
        }
        m_lastTheirs = wire;
        boost::shared_ptr<ChannelState> s = boost::make_shared<ChannelState>(wire, false);
        s->rxCredit = m_parameters.receiveWindow;
        s->txCredit = m_peerWindow;
        m_theirs[wire] = s;
        if (m_closed || !m_listener || m_theirsLive >= m_parameters.maxPeerChannels) {
            // Refused: closed at once from this end, forgotten when the peer's close comes.
            s->counted = false;
            s->localEnded = s->localClosed = true;
            QueueLocked(Event{Event::kRefuse, s, {}});
        } else {
            ++m_live;
            ++m_theirsLive;
            QueueLocked(Event{Event::kChannel, s, std::vector<uint8_t>(payload, payload + size)});
        }
        return true;
    }

    auto& table = (wire & kReceiverOpened) ? m_mine : m_theirs;
    auto it = table.find(wire & ~kReceiverOpened);
    if (it == table.end()) {
        why = "The peer sent a frame for a channel that does not exist.";
        return false;
    }
    boost::shared_ptr<ChannelState> s = it->second;
    if (s->peerClosed) {
        why = "The peer sent a frame on a channel it had closed.";
        return false;
    }
    switch (type) {
    case kFrameData:
        if (s->peerEnded) {
            why = "The peer sent data after the end of its channel.";
            return false;
        }
        if (size > s->rxCredit) {
            why = "The peer sent more than the channel's window.";
            return false;
        }
        s->rxCredit -= size;
        // Data for a channel already closed here is dropped.
        if (!s->localClosed) {
            if (!AppendLocked(*s, payload, size)) {
                why = "No memory for the channel's data.";
                return false;
            }
            // Woken once the lock is let go: a reader woken under it would only block on
            // it once more. A lone reader that waits for more than is there sleeps on.
            if (s->readersWaiting != 1 || s->rxBytes >= s->readerWants)
                wake = s;
        }
        return true;
    case kFrameEnd:
        if (s->peerEnded) {
            why = "The peer ended its channel twice.";
            return false;
        }
        s->peerEnded = true;
        s->cv.notify_all();
        return true;
    case kFrameClose:
        s->peerEnded = s->peerClosed = true;
        s->cv.notify_all();
        if (s->localClosed)
            RemoveLocked(s);
        return true;
    case kFrameWindow: {
        uint32_t increment = Common::GetU32(payload);
        if (increment == 0 || s->txCredit + increment > m_peerWindow) {
            why = "The peer gave more window than it announced.";
            return false;
        }
        s->txCredit += increment;
        s->cv.notify_all();
        return true;
    }
    default:
        why = "The peer sent a session frame of an unknown type.";
        return false;
    }
}

void SessionCore::ReaderMain()
{
    m_readerThreadId = Platform::CurrentThreadId();
    struct AtEnd {
        ~AtEnd() { OPENSSL_thread_stop(); }
    } atEnd;
    // What the stream gave, read as far as it goes: one read mostly brings a whole frame,
    // often several.
    std::vector<uint8_t> input;
    size_t begin = 0;  // the first byte not yet taken
    size_t have = 0;   // the end of what was read
    const char* why = nullptr;
    try {
        input.resize(2 * (kHeaderSize + std::max<size_t>(kMaxData, Session::kMaxOpenData)));
    } catch (const std::bad_alloc&) {
        why = "No memory for the session's reader.";
    }
    // At least `need` bytes from `begin` on; false when the stream ended first.
    auto fill = [&](size_t need) {
        if (input.size() - begin < need) {
            std::copy(input.begin() + static_cast<ptrdiff_t>(begin), input.begin() + static_cast<ptrdiff_t>(have),
                      input.begin());
            have -= begin;
            begin = 0;
        }
        while (have - begin < need) {
            size_t got = m_stream->ReadAll(input.data() + have, input.size() - have, nullptr, 0, true);
            if (got == 0)
                return false;
            have += got;
        }
        return true;
    };
    while (!why) {
        if (!fill(kHeaderSize)) {
            if (have != begin && !m_dead)
                why = "The session stream ended inside a frame header.";
            break;
        }
        const uint8_t* header = input.data() + begin;
        begin += kHeaderSize;
        const uint8_t type = header[0];
        const uint32_t wire = Common::GetU32(header + 1);
        const uint32_t size = Common::GetU32(header + 5);
        bool sizeOk = false;
        switch (type) {
        case kFrameHello: sizeOk = size == kHelloSize; break;
        case kFrameOpen: sizeOk = size <= Session::kMaxOpenData; break;
        case kFrameData: sizeOk = size >= 1 && size <= kMaxData; break;
        case kFrameEnd:
        case kFrameClose: sizeOk = size == 0; break;
        case kFrameWindow: sizeOk = size == 4; break;
        default: break;
        }
        if (!sizeOk) {
            why = type > kFrameWindow ? "The peer sent a session frame of an unknown type."
                                      : "The peer sent a session frame of a wrong length.";
            break;
        }
        if (size > 0 && !fill(size)) {
            if (!m_dead)
                why = "The session stream ended inside a frame.";
            break;
        }
        const uint8_t* payload = input.data() + begin;
        begin += size;
        boost::shared_ptr<ChannelState> wake;
        bool processed = false;
        {
            std::lock_guard<std::mutex> g(lock);
            try {
                processed = ProcessLocked(type, wire, payload, size, why, wake);
            } catch (const std::bad_alloc&) {
                why = "No memory for the session's channels.";
            }
        }
        if (wake)
            wake->cv.notify_all();
        if (!processed)
            break;
    }
    EndStream(why);
}

void SessionCore::EndStream(const char* why)
{
    if (why) {
        Common::Trace::LogError(Common::Trace::kWarning,
                                MakeError(0x5200201, ErrorCode::kGeneral, why));
    }
    m_dead = true;
    // Let the peer see the end too; a peer that broke the framing gets nothing more.
    m_stream->Interrupt();
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        m_stream->ShutdownSend();
    }
    std::lock_guard<std::mutex> g(lock);
    for (auto* table : {&m_mine, &m_theirs}) {
        std::vector<boost::shared_ptr<ChannelState>> gone;
        for (auto& kv : *table) {
            ChannelState& s = *kv.second;
            s.peerEnded = s.peerClosed = true;
            s.cv.notify_all();
            if (s.localClosed)
                gone.push_back(kv.second);
        }
        for (auto& s : gone)
            RemoveLocked(s);
    }
    m_readerEnded = true;
    m_endedCv.notify_all();
}

void SessionCore::DispatcherMain()
{
    m_dispatcherThreadId = Platform::CurrentThreadId();
    struct AtEnd {
        // The SSL library keeps state per thread; it goes with the thread.
        ~AtEnd() { OPENSSL_thread_stop(); }
    } atEnd;
    for (;;) {
        Event e;
        boost::shared_ptr<ChannelListener> listener;
        std::vector<boost::shared_ptr<Session::OnEmptyCallback>> callbacks;
        {
            std::unique_lock<std::mutex> l(lock);
            m_dispatching = false;
            m_dispatchCv.wait(l, [&] { return m_closed || !m_events.empty(); });
            if (m_closed)
                return;
            e = std::move(m_events.front());
            m_events.pop_front();
            listener = m_listener;
            if (e.kind == Event::kEmpty) {
                // Still empty? A channel may have been opened since.
                if (m_live != 0)
                    continue;
                for (auto& w : m_callbacks)
                    if (boost::shared_ptr<Session::OnEmptyCallback> c = w.lock())
                        callbacks.push_back(c);
            }
            m_dispatching = true;
        }
        try {
            switch (e.kind) {
            case Event::kRefuse:
                WriteFrame(kFrameClose, e.state->Wire(), nullptr, 0);
                break;
            case Event::kChannel: {
                std::unique_ptr<StreamSocket> channel(new ChannelSocket(shared_from_this(), e.state));
                boost::shared_ptr<Session> session = m_facade.lock();
                if (session && listener)
                    listener->OnChannel(session, std::move(channel), e.data.data(), e.data.size());
                break;
            }
            case Event::kEmpty:
                for (auto& c : callbacks)
                    c->OnEmpty();
                break;
            }
        } catch (const Common::Error& error) {
            Common::Trace::LogError(Common::Trace::kWarning, error);
        } catch (const std::exception& x) {
            Common::Trace::LogMessageA(Common::Trace::kError, 3, ErrorCode::kGeneral, x.what());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Channels

ChannelSocket::~ChannelSocket()
{
    bool send = false;
    {
        std::lock_guard<std::mutex> g(m_core->lock);
        ChannelState& s = *m_state;
        s.localClosed = true;
        // Always answered with a close of our own, so that the peer can forget the channel.
        send = !m_core->Dead();
        s.localEnded = true;
        s.rx.clear();
        s.rxBytes = 0;
        if (s.peerClosed)
            m_core->RemoveLocked(m_state);
    }
    if (send)
        m_core->WriteFrame(kFrameClose, m_state->Wire(), nullptr, 0);
}

bool ChannelSocket::WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3)
{
    std::lock_guard<std::mutex> g(m_writeLock);
    // The pieces go out as one stream of data frames, each as long as the window and the
    // frame bound allow, so that a small message is one frame (one write, one wake-up of
    // the reader at the other end) however many pieces it has.
    struct Piece {
        const uint8_t* data;
        size_t size;
    } pieces[3];
    size_t count = 0;
    for (const auto& piece : {Piece{static_cast<const uint8_t*>(p1), n1}, Piece{static_cast<const uint8_t*>(p2), n2},
                              Piece{static_cast<const uint8_t*>(p3), n3}})
        if (piece.data && piece.size > 0)
            pieces[count++] = piece;
    size_t left = 0;
    for (size_t i = 0; i < count; ++i)
        left += pieces[i].size;
    ChannelState& s = *m_state;
    size_t at = 0;  // the current piece
    std::vector<uint8_t> scratch;
    while (left > 0) {
        size_t chunk;
        {
            std::unique_lock<std::mutex> l(m_core->lock);
            auto stop = [&] { return m_core->Dead() || s.peerClosed || s.interrupted || s.localEnded; };
            s.cv.wait(l, [&] { return s.txCredit > 0 || stop(); });
            if (stop())
                return false;
            chunk = static_cast<size_t>(std::min<uint64_t>({left, kMaxData, s.txCredit}));
            s.txCredit -= chunk;
        }
        // The frame's payload: up to two slices of the pieces as they stand, or a copy.
        const uint8_t* slices[2] = {nullptr, nullptr};
        size_t sliceSizes[2] = {0, 0};
        size_t slicesUsed = 0;
        size_t need = chunk;
        size_t first = at;
        bool copy = false;
        for (size_t i = at; need > 0; ++i) {
            if (i - first >= 2) {
                copy = true;
                break;
            }
            size_t take = std::min(need, pieces[i].size);
            slices[slicesUsed] = pieces[i].data;
            sliceSizes[slicesUsed] = take;
            ++slicesUsed;
            need -= take;
        }
        if (copy) {
            scratch.clear();
            for (size_t i = at, rest = chunk; rest > 0; ++i) {
                size_t take = std::min(rest, pieces[i].size);
                scratch.insert(scratch.end(), pieces[i].data, pieces[i].data + take);
                rest -= take;
            }
            slices[0] = scratch.data();
            sliceSizes[0] = chunk;
            slices[1] = nullptr;
            sliceSizes[1] = 0;
        }
        if (!m_core->WriteFrame(kFrameData, s.Wire(), slices[0], sliceSizes[0], slices[1], sliceSizes[1]))
            return false;
        // Past what was sent.
        for (size_t rest = chunk; rest > 0;) {
            size_t take = std::min(rest, pieces[at].size);
            pieces[at].data += take;
            pieces[at].size -= take;
            rest -= take;
            if (pieces[at].size == 0)
                ++at;
        }
        left -= chunk;
    }
    return true;
}

size_t ChannelSocket::ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial)
{
    uint8_t* areas[2] = {static_cast<uint8_t*>(a1), static_cast<uint8_t*>(a2)};
    size_t left[2] = {a1 ? n1 : 0, a2 ? n2 : 0};
    int area = 0;
    size_t total = 0;
    ChannelState& s = *m_state;
    std::unique_lock<std::mutex> l(m_core->lock);
    for (;;) {
        while (area < 2 && left[area] == 0)
            ++area;
        while (area < 2 && !s.rx.empty()) {
            RxChunk& c = s.rx.front();
            size_t take = std::min(left[area], c.end - c.begin);
            std::copy(c.buffer->Data() + c.begin, c.buffer->Data() + c.begin + take, areas[area]);
            areas[area] += take;
            left[area] -= take;
            c.begin += take;
            s.rxBytes -= take;
            s.rxUnacked += static_cast<uint32_t>(take);
            total += take;
            if (c.begin == c.end)
                s.rx.pop_front();
            while (area < 2 && left[area] == 0)
                ++area;
        }
        // Give the window back in steps of a quarter, also while this read still waits,
        // so that the peer never waits for a reader that has room.
        if (!s.peerEnded && s.rxUnacked >= std::max<uint32_t>(1, m_core->ReceiveWindow() / 4)) {
            uint8_t body[4];
            Common::SetU32(body, s.rxUnacked);
            s.rxCredit += s.rxUnacked;
            s.rxUnacked = 0;
            l.unlock();
            m_core->WriteFrame(kFrameWindow, s.Wire(), body, sizeof body);
            l.lock();
            continue;
        }
        if (area == 2 || (partial && total > 0))
            break;
        if (s.peerEnded || s.interrupted || m_core->Dead())
            break;
        const size_t rest = (area == 0 ? left[0] + left[1] : left[1]);
        const size_t quarter = std::max<size_t>(1, m_core->ReceiveWindow() / 4);
        s.readerWants = partial ? 1 : std::max<size_t>(1, std::min(rest, quarter));
        ++s.readersWaiting;
        s.cv.wait(l);
        --s.readersWaiting;
        s.readerWants = 1;
    }
    return total;
}

void ChannelSocket::Interrupt()
{
    std::lock_guard<std::mutex> g(m_core->lock);
    m_state->interrupted = true;
    m_state->cv.notify_all();
}

bool ChannelSocket::ShutdownSend()
{
    std::lock_guard<std::mutex> w(m_writeLock);
    {
        std::lock_guard<std::mutex> g(m_core->lock);
        if (m_state->localEnded)
            return true;
        if (m_state->peerClosed || m_core->Dead())
            return false;
        m_state->localEnded = true;
        m_state->cv.notify_all();
    }
    return m_core->WriteFrame(kFrameEnd, m_state->Wire(), nullptr, 0);
}

}  // namespace

boost::shared_ptr<Session> CreateSession(std::unique_ptr<StreamSocket> stream,
                                         const boost::shared_ptr<ChannelListener>& listener, uint32_t,
                                         const boost::shared_ptr<ChannelBufferAllocator>& allocator,
                                         const SessionParameters* parameters)
{
    if (!stream)
        ThrowError(0x5200301, ErrorCode::kGeneral, "A session needs a stream.");
    SessionParameters p = parameters ? *parameters : SessionParameters();
    p.receiveWindow = std::min(std::max(p.receiveWindow, kMinWindow), kMaxWindow);
    // Frames are small and interleaved: send each at once.
    stream->SetNoDelay(true);
    auto core = boost::make_shared<SessionCore>(std::move(stream), listener,
                                                allocator ? allocator : CreateDefaultBufferAllocator(), p);
    boost::shared_ptr<Session> session = boost::make_shared<SessionImpl>(core);
    core->Start(session);
    return session;
}

}  // namespace Network
