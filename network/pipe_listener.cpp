#include "network/pipe_listener.h"

#include "common/bytes.h"
#include "common/log_rate_limit.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/network_error.h"
#include "network/thread_start.h"
#include "platform/local_socket.h"
#include "platform/poller.h"
#include "platform/socket.h"
#include "platform/system_error.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

namespace Network {

namespace {

const uint32_t kOpeningValue = 2;
// The poller's key of the listening socket; clients have their numbers, from 1.
const uint64_t kListenKey = 0;
// Accepted in one pass before the clients' opening values are read again.
const int kAcceptsPerPass = 64;


class PipeListenerImpl : public PipeListener {
public:
    PipeListenerImpl(const std::string& name, PipeHandler& handler, const PipeListenerOptions& options)
        : m_name(StripPipePrefix(name)), m_handler(handler), m_options(options),
          m_dropLog("pipe clients dropped in their opening (" + m_name + ")", 0),
          m_evictLog("pipe clients closed for new ones (" + m_name + ")", 0),
          m_failureLog("failures of pipe clients and of accepting them (" + m_name + ")", 0)
    {
        if (m_options.maxConcurrentClients == 0)
            m_options.maxConcurrentClients = 1;
        if (m_options.openingTimeoutMs < 0)
            m_options.openingTimeoutMs = 0;
    }

    ~PipeListenerImpl() override { Stop(); }

    void Start() override
    {
        Common::CriticalSectionGuard control(m_control);
        if (m_thread)
            return;
        Platform::Descriptor fd;
        uint32_t rc =
            Platform::ListenPipe(m_name, Platform::kMostPendingConnections, fd, m_fileId, m_options.onlyUser,
                                 m_options.socketMode);
        if (rc == Platform::kErrorUnsafePipeFolder) {
            Common::Error e = MakeError(0x5400102, ErrorCode::kGeneral,
                                        "The pipe folder belongs to another user or others may change it; "
                                        "the pipe is not opened.",
                                        rc);
            e.SetParameter("path", Common::Utf8ToWide(Platform::PipeFolder()));
            throw e;
        }
        if (rc == 0)
            rc = Platform::SetNonBlocking(fd.Get(), true);
        std::unique_ptr<Platform::Poller> poller(new Platform::Poller);
        if (rc == 0 && !poller->Valid())
            rc = Platform::kErrorNotEnoughMemory;
        if (rc != 0) {
            if (fd.Valid())
                Platform::RemovePipeSocket(m_name, m_fileId);
            ThrowError(0x5400101, ErrorCode::kGeneral, "The pipe cannot be opened for listening.", rc);
        }
        m_listen = std::move(fd);
        m_poller = std::move(poller);
        m_listenWatched = false;
        m_stopEvent.Reset();
        m_stopping.store(false);
        try {
            m_thread = Detail::StartThread([this]() { Run(); });
        } catch (const Common::Error&) {
            Platform::RemovePipeSocket(m_name, m_fileId);
            m_listen.Reset();
            m_poller.reset();
            throw;
        }
    }

    void Stop() override
    {
        Common::CriticalSectionGuard control(m_control);
        if (!m_thread)
            return;
        m_stopping.store(true);
        {
            Common::CriticalSectionGuard g(m_lock);
            for (auto& kv : m_clients)
                if (kv.second->interrupt)
                    kv.second->interrupt->Set();
        }
        m_stopEvent.Set();
        m_poller->Wake();
        Detail::JoinThread(m_thread);
        // The clients in their opening close with their pipes; those in the handler were
        // interrupted: wait for them to leave it.
        std::map<uint64_t, std::shared_ptr<Client>> clients;
        {
            Common::CriticalSectionGuard g(m_lock);
            clients.swap(m_clients);
        }
        for (auto& kv : clients)
            Detail::JoinThread(kv.second->thread);
        clients.clear();
        {
            Common::CriticalSectionGuard g(m_lock);
            m_held = m_opening = 0;
        }
        m_dropLog.Flush(true);
        m_evictLog.Flush(true);
        m_failureLog.Flush(true);
        Platform::RemovePipeSocket(m_name, m_fileId);
        m_listen.Reset();
        m_poller.reset();
    }

private:
    struct Client {
        enum Phase {
            kValue,    // the listener reads its opening value
            kOpening,  // the handler reads the rest of its opening
            kHandler,  // the handler has it, its opening over
            kDone,     // its thread is ending
        };
        uint64_t id = 0;
        int64_t deadline = 0;
        // When it came, and when a byte of its opening last came (ms of the monotonic clock).
        int64_t came = 0;
        int64_t heard = 0;
        // The listener's thread's alone, while the listener reads the opening value.
        std::unique_ptr<PipeImpl> pipe;
        uint8_t value[4] = {};
        size_t got = 0;
        std::unique_ptr<Common::Thread> thread;
        // Under the listener's lock.
        Phase phase = kValue;
        bool holdsPlace = true;
        boost::shared_ptr<Platform::WakeEvent> interrupt;
        Common::Error closed;  // why the listener closed it in its opening
    };

    // The opening of one client as its handler sees it.
    class Opening : public PipeOpening {
    public:
        Opening(PipeListenerImpl& listener, Client& client) : m_listener(listener), m_client(client) {}
        Common::Error EndOpening() override { return m_listener.EndOpening(m_client); }

    private:
        PipeListenerImpl& m_listener;
        Client& m_client;
    };

    void Run()
    {
        std::vector<uint64_t> ready;
        for (;;) {
            ReapFinished();
            const int64_t now = Platform::MonotonicMs();
            ExpireOpenings(now);
            WatchListener(MayAccept());
            int timeout = NextDeadline(now);
            // Lines left out of the log are said once their second is over.
            // Every log is flushed: no short-circuit.
            bool unsaid = m_dropLog.Flush();
            unsaid = m_evictLog.Flush() || unsaid;
            unsaid = m_failureLog.Flush() || unsaid;
            if (unsaid && (timeout < 0 || timeout > 1000))
                timeout = 1000;
            const Platform::WaitResult w = m_poller->Wait(timeout, ready);
            if (m_stopping.load())
                return;
            if (w == Platform::WaitResult::kFailed) {
                if (ReportAndPause(MakeError(0x5400201, ErrorCode::kGeneral, "Waiting for pipe clients failed.",
                                             Platform::GetLastError())))
                    return;
                continue;
            }
            for (uint64_t key : ready) {
                if (key == kListenKey) {
                    if (AcceptSome())
                        return;
                } else {
                    ReadOpeningValue(key);
                }
            }
        }
    }

    // A place for one more client: a free one, or one that a client in its opening can be
    // closed for.
    bool MayAccept()
    {
        Common::CriticalSectionGuard g(m_lock);
        return m_held < m_options.maxConcurrentClients || m_opening > 0;
    }

    // Watches the listening socket only while a client can be taken, so that the level of
    // its readiness does not spin the loop meanwhile.
    void WatchListener(bool watch)
    {
        if (watch == m_listenWatched)
            return;
        const uint32_t rc = watch ? m_poller->Add(m_listen.Get(), kListenKey) : m_poller->Remove(m_listen.Get());
        if (rc == 0)
            m_listenWatched = watch;
    }

    // Accepts what waits, as long as there is a place; true when the listener stops.
    bool AcceptSome()
    {
        for (int i = 0; i < kAcceptsPerPass && MayAccept(); ++i) {
            Platform::Descriptor fd;
            const uint32_t rc = Platform::AcceptSocket(m_listen.Get(), fd, nullptr);
            if (rc == Platform::kWsaWouldBlock)
                return false;
            if (rc == Platform::kWsaConnectionAborted)
                continue;
            if (rc != 0)
                return ReportAndPause(MakeError(0x5400202, ErrorCode::kGeneral, "A pipe client cannot be accepted.", rc));
            const int64_t now = Platform::MonotonicMs();
            MakePlace(now);
            Admit(std::move(fd), now);
        }
        return false;
    }

    // Logged (a few lines a second at most: clients can make handlers fail as fast as they
    // connect) and told to the handler.
    void Report(const Common::Error& e)
    {
        m_failureLog.LogError(Common::Trace::kDebug, e);
        try {
            m_handler.OnError(e);
        } catch (...) {
            // A handler that fails to take a report must not end the listener.
        }
    }

    // Reports a failure of the accepting loop, then gives the system a moment (out of
    // descriptors and the like) before the loop goes on; true when the listener stops
    // meanwhile.
    bool ReportAndPause(const Common::Error& e)
    {
        Report(e);
        return Platform::WaitDescriptor(m_stopEvent.Get(), false, nullptr, 100) == Platform::WaitResult::kReady;
    }

    void Admit(Platform::Descriptor fd, int64_t now)
    {
        auto client = std::make_shared<Client>();
        client->id = ++m_lastId;
        client->came = client->heard = now;
        client->deadline = now + m_options.openingTimeoutMs;
        client->pipe.reset(new PipeImpl(std::move(fd)));
        {
            Common::CriticalSectionGuard g(m_lock);
            m_clients[client->id] = client;
            ++m_held;
            ++m_opening;
        }
        if (!m_options.requireOpeningValue) {
            StartHandler(client);
            return;
        }
        const uint32_t rc = m_poller->Add(client->pipe->NativeDescriptor(), client->id);
        if (rc != 0)
            Drop(*client, MakeError(0x5400406, ErrorCode::kGeneral, "A pipe client cannot be watched; it is dropped.", rc));
    }

    // With every place taken, closes the client in its opening that has kept the listener
    // waiting longest: the first of those that have sent nothing and have nothing unread,
    // else the one heard from longest ago.
    void MakePlace(int64_t now)
    {
        std::shared_ptr<Client> victim;
        {
            Common::CriticalSectionGuard g(m_lock);
            if (m_held < m_options.maxConcurrentClients)
                return;
            std::shared_ptr<Client> quietest;
            for (auto& kv : m_clients) {
                const std::shared_ptr<Client>& c = kv.second;
                if (!InOpening(*c))
                    continue;
                if (c->phase == Client::kValue && c->got == 0 && !HasUnread(*c)) {
                    victim = c;  // the first to come, since the map is in their order
                    break;
                }
                if (!quietest || c->heard < quietest->heard)
                    quietest = c;
            }
            if (!victim)
                victim = quietest;
            if (!victim)
                return;
        }
        Common::Error e(0x5400405, ErrorCode::kGeneral,
                        "A pipe client was closed in its opening for a new client: every place was taken.");
        e.SetParameter("pipe", Common::Utf8ToWide(m_name));
        e.SetParameter("places", static_cast<int64_t>(m_options.maxConcurrentClients));
        e.SetParameter("waitedMs", static_cast<int64_t>(now - victim->came));
        e.SetParameter("sent", static_cast<int64_t>(victim->phase == Client::kValue ? victim->got : 4));
        m_evictLog.LogError(Common::Trace::kWarning, e);
        Close(*victim, e);
    }

    // Under the lock: a client in its opening that still holds its place (one closed in
    // the handler's part stays until its thread ends).
    static bool InOpening(const Client& c)
    {
        return c.holdsPlace && (c.phase == Client::kValue || c.phase == Client::kOpening);
    }

    static bool HasUnread(const Client& c)
    {
        return Platform::WaitDescriptor(c.pipe->NativeDescriptor(), false, nullptr, 0) == Platform::WaitResult::kReady;
    }

    void ReadOpeningValue(uint64_t key)
    {
        std::shared_ptr<Client> client;
        {
            Common::CriticalSectionGuard g(m_lock);
            auto it = m_clients.find(key);
            if (it == m_clients.end() || it->second->phase != Client::kValue)
                return;  // closed earlier in this pass
            client = it->second;
        }
        Client& c = *client;
        const size_t n = c.pipe->ReadPartialWithTimeout(c.value + c.got, sizeof c.value - c.got, 0);
        if (n == 0) {
            if (c.pipe->LastError() != Platform::kErrorTimeout)
                Drop(c, MakeError(0x5400401, ErrorCode::kGeneral,
                                  "A pipe client closed or sent nothing in time; it is dropped.", c.pipe->LastError()));
            return;
        }
        c.got += n;
        c.heard = Platform::MonotonicMs();
        if (c.got < sizeof c.value)
            return;
        m_poller->Remove(c.pipe->NativeDescriptor());
        if (Common::GetU32(c.value) != kOpeningValue) {
            Common::Error e(0x5400402, ErrorCode::kGeneral, "A pipe client sent a wrong opening value; it is dropped.");
            e.SetParameter("value", static_cast<int64_t>(Common::GetU32(c.value)));
            Drop(c, e);
            return;
        }
        StartHandler(client);
    }

    // Drops a client in the listener's hands, logged.
    void Drop(Client& c, const Common::Error& why)
    {
        m_dropLog.LogError(Common::Trace::kDebug, why);
        Close(c, why);
    }

    // Ends a client's opening from the listener's side: one in the listener's hands is
    // closed, one whose handler reads its opening is interrupted. Its place is free at once.
    void Close(Client& c, const Common::Error& why)
    {
        std::unique_ptr<PipeImpl> pipe;
        {
            Common::CriticalSectionGuard g(m_lock);
            if (c.phase == Client::kValue) {
                pipe = std::move(c.pipe);
                m_clients.erase(c.id);
            } else if (c.phase == Client::kOpening) {
                c.closed = why;
                if (c.interrupt)
                    c.interrupt->Set();
            } else {
                return;
            }
            LeavePlace(c, true);
        }
        if (pipe)
            m_poller->Remove(pipe->NativeDescriptor());
    }

    // Under the lock.
    void LeavePlace(Client& c, bool opening)
    {
        if (!c.holdsPlace)
            return;
        c.holdsPlace = false;
        --m_held;
        if (opening)
            --m_opening;
    }

    void ExpireOpenings(int64_t now)
    {
        std::vector<std::shared_ptr<Client>> late;
        {
            Common::CriticalSectionGuard g(m_lock);
            for (auto& kv : m_clients) {
                if (InOpening(*kv.second) && kv.second->deadline <= now)
                    late.push_back(kv.second);
            }
        }
        for (const std::shared_ptr<Client>& c : late) {
            if (c->phase == Client::kValue) {
                Drop(*c, MakeError(0x5400401, ErrorCode::kGeneral,
                                   "A pipe client closed or sent nothing in time; it is dropped.",
                                   Platform::kErrorTimeout));
                continue;
            }
            Common::Error e(0x5400407, ErrorCode::kGeneral, "A pipe client did not send its whole opening in time.");
            e.SetParameter("milliseconds", static_cast<int64_t>(m_options.openingTimeoutMs));
            Close(*c, e);
        }
    }

    // Milliseconds to the next deadline of a client in its opening; -1 when there is none.
    int NextDeadline(int64_t now)
    {
        Common::CriticalSectionGuard g(m_lock);
        int64_t next = -1;
        for (auto& kv : m_clients) {
            const Client& c = *kv.second;
            if (!InOpening(c))
                continue;
            const int64_t left = std::max<int64_t>(c.deadline - now, 0);
            if (next < 0 || left < next)
                next = left;
        }
        return static_cast<int>(std::min<int64_t>(next, 24 * 3600 * 1000));
    }

    void StartHandler(const std::shared_ptr<Client>& client)
    {
        Client& c = *client;
        PipeImpl* raw = c.pipe.release();
        {
            Common::CriticalSectionGuard g(m_lock);
            c.interrupt = raw->InterruptEvent();
            if (m_options.openingInHandler) {
                c.phase = Client::kOpening;
            } else {
                // Its place stays taken until the handler returns, but its opening is over.
                c.phase = Client::kHandler;
                --m_opening;
            }
        }
        try {
            c.thread = Detail::StartThread([this, client, raw]() { Serve(*client, std::unique_ptr<PipeImpl>(raw)); });
        } catch (const Common::Error& cause) {
            delete raw;
            {
                Common::CriticalSectionGuard g(m_lock);
                LeavePlace(c, c.phase == Client::kOpening);
                m_clients.erase(c.id);
            }
            Common::Error e(0x5400301, ErrorCode::kGeneral, "No thread for a pipe client; it is dropped.");
            e.SetCause(cause);
            m_dropLog.LogError(Common::Trace::kDebug, e);
        }
    }

    // The client's handler, on its own thread.
    void Serve(Client& c, std::unique_ptr<PipeImpl> pipe)
    {
        try {
            if (m_options.openingInHandler) {
                Opening opening(*this, c);
                m_handler.OnOpening(std::unique_ptr<Pipe>(std::move(pipe)), opening);
            } else {
                m_handler.OnConnection(std::unique_ptr<Pipe>(std::move(pipe)));
            }
        } catch (const Common::Error& e) {
            Report(e);
        } catch (const std::exception& e) {
            Report(Common::Error(0x5400403, ErrorCode::kGeneral, e.what()));
        } catch (...) {
            // The place below must be given back whatever the handler threw.
            Report(Common::Error(0x5400404, ErrorCode::kGeneral, "A pipe handler failed."));
        }
        pipe.reset();
        {
            Common::CriticalSectionGuard g(m_lock);
            LeavePlace(c, c.phase == Client::kOpening);
            c.phase = Client::kDone;
            c.interrupt.reset();
        }
        // The loop joins the thread, and may take a client again.
        m_poller->Wake();
    }

    Common::Error EndOpening(Client& c)
    {
        Common::CriticalSectionGuard g(m_lock);
        if (c.phase == Client::kOpening) {
            c.phase = Client::kHandler;
            LeavePlace(c, true);
        }
        return c.closed;
    }

    void ReapFinished()
    {
        std::vector<std::shared_ptr<Client>> finished;
        {
            Common::CriticalSectionGuard g(m_lock);
            for (auto it = m_clients.begin(); it != m_clients.end();) {
                if (it->second->phase == Client::kDone) {
                    finished.push_back(it->second);
                    it = m_clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const std::shared_ptr<Client>& c : finished)
            Detail::JoinThread(c->thread);
    }

    const std::string m_name;
    PipeHandler& m_handler;
    PipeListenerOptions m_options;
    Common::LogRateLimit m_dropLog;
    Common::LogRateLimit m_evictLog;
    Common::LogRateLimit m_failureLog;

    Common::CriticalSection m_control;  // serialises Start and Stop
    Platform::Descriptor m_listen;
    Platform::PipeFileId m_fileId;
    Platform::WakeEvent m_stopEvent;
    std::unique_ptr<Platform::Poller> m_poller;
    std::unique_ptr<Common::Thread> m_thread;
    std::atomic<bool> m_stopping{false};
    // The listener's thread's.
    bool m_listenWatched = false;
    uint64_t m_lastId = 0;

    Common::CriticalSection m_lock;  // guards the fields below and the clients' marked so
    // Every client with a thread, or in its opening, by number: in the order they came.
    std::map<uint64_t, std::shared_ptr<Client>> m_clients;
    size_t m_held = 0;     // clients that hold a place
    size_t m_opening = 0;  // of those, in their opening (so that a new client may close one)
};

}  // namespace

std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler,
                                                 const PipeListenerOptions& options)
{
    return std::unique_ptr<PipeListener>(new PipeListenerImpl(name, handler, options));
}

}  // namespace Network
