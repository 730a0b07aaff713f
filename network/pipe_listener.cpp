#include "network/pipe_listener.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/network_error.h"
#include "network/thread_start.h"
#include "platform/local_socket.h"
#include "platform/socket.h"
#include "platform/system_error.h"

#include "common/event.h"
#include "common/sync.h"

#include <list>

namespace Network {

namespace {

const uint32_t kOpeningValue = 2;

void Report(PipeHandler& handler, const Common::Error& e)
{
    Common::Trace::LogError(Common::Trace::kDebug, e);
    try {
        handler.OnError(e);
    } catch (...) {
        // A handler that fails to take a report must not end the listener.
    }
}

class PipeListenerImpl : public PipeListener {
public:
    PipeListenerImpl(const std::string& name, PipeHandler& handler, const PipeListenerOptions& options)
        : m_name(StripPipePrefix(name)), m_handler(handler), m_options(options)
    {
        if (m_options.maxConcurrentClients == 0)
            m_options.maxConcurrentClients = 1;
    }

    ~PipeListenerImpl() override { Stop(); }

    void Start() override
    {
        Common::CriticalSectionGuard control(m_control);
        if (m_thread)
            return;
        Platform::Descriptor fd;
        uint32_t rc = Platform::ListenPipe(m_name, 64, fd, m_fileId, m_options.onlyUser, m_options.socketMode);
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
        if (rc != 0)
            ThrowError(0x5400101, ErrorCode::kGeneral, "The pipe cannot be opened for listening.", rc);
        m_listen = std::move(fd);
        m_stopEvent.Reset();
        {
            Common::CriticalSectionGuard g(m_lock);
            m_stopping = false;
        }
        try {
            m_thread = Detail::StartThread([this]() { Run(); });
        } catch (const Common::Error&) {
            Platform::RemovePipeSocket(m_name, m_fileId);
            m_listen.Reset();
            throw;
        }
    }

    void Stop() override
    {
        Common::CriticalSectionGuard control(m_control);
        if (!m_thread)
            return;
        {
            Common::CriticalSectionGuard g(m_lock);
            m_stopping = true;
            for (Client& c : m_clients)
                if (c.interrupt)
                    c.interrupt->Set();
        }
        m_stopEvent.Set();
        m_slotOrStop.Set();
        Detail::JoinThread(m_thread);
        // Every client thread was interrupted; wait for them to leave the handler.
        std::list<Client> clients;
        {
            Common::CriticalSectionGuard g(m_lock);
            clients.swap(m_clients);
        }
        for (Client& c : clients)
            Detail::JoinThread(c.thread);
        Platform::RemovePipeSocket(m_name, m_fileId);
        m_listen.Reset();
    }

private:
    struct Client {
        std::unique_ptr<Common::Thread> thread;
        boost::shared_ptr<Platform::WakeEvent> interrupt;
        bool done = false;
    };

    void Run()
    {
        for (;;) {
            ReapFinished();
            // With every slot taken, the next client waits in the queue of the socket.
            for (;;) {
                {
                    Common::CriticalSectionGuard g(m_lock);
                    if (m_stopping)
                        return;
                    if (m_active < m_options.maxConcurrentClients)
                        break;
                }
                m_slotOrStop.Wait();
            }
            Platform::WaitResult w = Platform::WaitDescriptor(m_listen.Get(), false, &m_stopEvent, -1);
            if (w == Platform::WaitResult::kWoken)
                return;
            if (w != Platform::WaitResult::kReady) {
                if (ReportAndPause(MakeError(0x5400201, ErrorCode::kGeneral, "Waiting for pipe clients failed.",
                                             Platform::GetLastError())))
                    return;
                continue;
            }
            Platform::Descriptor c;
            uint32_t rc = Platform::AcceptSocket(m_listen.Get(), c, nullptr);
            if (rc == Platform::kWsaWouldBlock || rc == Platform::kWsaConnectionAborted)
                continue;
            if (rc != 0) {
                if (ReportAndPause(MakeError(0x5400202, ErrorCode::kGeneral, "A pipe client cannot be accepted.", rc)))
                    return;
                continue;
            }
            Serve(std::move(c));
        }
    }

    // Reports a failure of the accepting loop, then gives the system a moment (out of
    // descriptors and the like) before the loop goes on; true when the listener stops
    // meanwhile.
    bool ReportAndPause(const Common::Error& e)
    {
        Report(m_handler, e);
        return Platform::WaitDescriptor(m_stopEvent.Get(), false, nullptr, 100) == Platform::WaitResult::kReady;
    }

    void Serve(Platform::Descriptor fd)
    {
        std::unique_ptr<PipeImpl> pipe(new PipeImpl(std::move(fd)));
        Common::CriticalSectionGuard g(m_lock);
        if (m_stopping)
            return;  // accepted while stopping: the client sees the pipe close
        m_clients.emplace_back();
        Client& client = m_clients.back();
        client.interrupt = pipe->InterruptEvent();
        ++m_active;
        auto it = std::prev(m_clients.end());
        PipeImpl* raw = pipe.release();
        try {
            client.thread = Detail::StartThread([this, it, raw]() { ServeClient(it, std::unique_ptr<PipeImpl>(raw)); });
        } catch (const Common::Error& cause) {
            delete raw;
            m_clients.erase(it);
            --m_active;
            Common::Error e(0x5400301, ErrorCode::kGeneral, "No thread for a pipe client; it is dropped.");
            e.SetCause(cause);
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
    }

    void ServeClient(std::list<Client>::iterator self, std::unique_ptr<PipeImpl> pipe)
    {
        bool serve = true;
        if (m_options.requireOpeningValue) {
            uint8_t word[4];
            size_t got = pipe->ReadWithTimeout(word, sizeof word, m_options.openingTimeoutMs);
            if (got != sizeof word) {
                Common::Trace::LogError(Common::Trace::kDebug,
                                        MakeError(0x5400401, ErrorCode::kGeneral,
                                                  "A pipe client closed or sent nothing in time; it is dropped.",
                                                  pipe->LastError()));
                serve = false;
            } else if (Common::GetU32(word) != kOpeningValue) {
                Common::Error e(0x5400402, ErrorCode::kGeneral, "A pipe client sent a wrong opening value; it is dropped.");
                e.SetParameter("value", static_cast<int64_t>(Common::GetU32(word)));
                Common::Trace::LogError(Common::Trace::kDebug, e);
                serve = false;
            }
        }
        if (serve) {
            try {
                m_handler.OnConnection(std::unique_ptr<Pipe>(std::move(pipe)));
            } catch (const Common::Error& e) {
                Report(m_handler, e);
            } catch (const std::exception& e) {
                Report(m_handler, Common::Error(0x5400403, ErrorCode::kGeneral, e.what()));
            } catch (...) {
                // The slot below must be given back whatever the handler threw.
                Report(m_handler, Common::Error(0x5400404, ErrorCode::kGeneral, "A pipe handler failed."));
            }
        }
        pipe.reset();
        Common::CriticalSectionGuard g(m_lock);
        self->done = true;
        self->interrupt.reset();
        --m_active;
        m_slotOrStop.Set();
    }

    void ReapFinished()
    {
        std::list<Client> finished;
        {
            Common::CriticalSectionGuard g(m_lock);
            for (auto it = m_clients.begin(); it != m_clients.end();) {
                auto next = std::next(it);
                if (it->done)
                    finished.splice(finished.end(), m_clients, it);
                it = next;
            }
        }
        for (Client& c : finished)
            Detail::JoinThread(c.thread);
    }

    const std::string m_name;
    PipeHandler& m_handler;
    PipeListenerOptions m_options;

    Common::CriticalSection m_control;  // serialises Start and Stop
    Platform::Descriptor m_listen;
    Platform::PipeFileId m_fileId;
    Platform::WakeEvent m_stopEvent;
    std::unique_ptr<Common::Thread> m_thread;
    // Set when a client leaves its slot and when the listener stops.
    Common::Event m_slotOrStop{false, false};

    Common::CriticalSection m_lock;  // guards the fields below
    std::list<Client> m_clients;
    size_t m_active = 0;
    bool m_stopping = false;
};

}  // namespace

std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler,
                                                 const PipeListenerOptions& options)
{
    return std::unique_ptr<PipeListener>(new PipeListenerImpl(name, handler, options));
}

}  // namespace Network
