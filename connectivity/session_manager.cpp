#include "connectivity/session_manager.h"

#include "common/event.h"
#include "common/sync.h"
#include "common/thread.h"
#include "common/trace.h"
#include "connectivity/body_budget.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/security_token.h"
#include "network/network_error.h"
#include "platform/clock.h"
#include "platform/thread_id.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteStopped = 0x00AF014200000001ull,
    kSiteHandler = 0x00AF014200000002ull,
};

class SystemClock : public SessionClock {
public:
    int64_t NowSeconds() override { return Platform::NowUtcMilliseconds() / 1000; }
    void Wait(Common::Event& wakeup, uint32_t milliseconds) override { wakeup.TimedWait(milliseconds); }
};

// Runs a report of the handler; one that throws must not end the manager's thread.
template <class F>
void Report(F report)
{
    try {
        report();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    } catch (...) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error(kSiteHandler, ErrorCode::kGeneral, "A session handler failed"));
    }
}

}  // namespace

std::u16string DescribePeer(const ConnectionInfo& peer)
{
    std::u16string text = peer.peerHost.empty() ? std::u16string(u"a peer without a name") : peer.peerHost;
    if (peer.token) {
        try {
            AccountName account;
            peer.token->GetAccount(account);
            text += u" (user " + account.Text() + u")";
        } catch (...) {
            // The address alone, then.
        }
    }
    return text;
}

boost::shared_ptr<SessionClock> SystemSessionClock()
{
    static boost::shared_ptr<SessionClock> clock = boost::make_shared<SystemClock>();
    return clock;
}

class SessionManager::Impl {
public:
    // A session's entry; it is the session's empty-callback. The manager detaches it when it
    // forgets the session, and waits for a callback that is running then.
    class SessionInfo : public Network::Session::OnEmptyCallback {
    public:
        SessionInfo(Impl* manager, const boost::shared_ptr<Network::Session>& session, const ConnectionInfo& info)
            : session(session), id(session->Id()), info(info), m_manager(manager)
        {
        }
        ~SessionInfo() override { session->UnregisterOnEmptyCallback(this); }

        void OnEmpty() override
        {
            Common::CriticalSectionGuard g(m_link);
            if (m_manager)
                m_manager->OnEmpty(id);
        }
        void OnStreamEnded() override
        {
            Common::CriticalSectionGuard g(m_link);
            if (m_manager)
                m_manager->OnEnded();
        }
        void Detach()
        {
            Common::CriticalSectionGuard g(m_link);
            m_manager = nullptr;
        }

        const boost::shared_ptr<Network::Session> session;
        const uint64_t id;
        int64_t expiry = 0;  // under the manager's lock
        const ConnectionInfo info;

    private:
        Common::CriticalSection m_link;
        Impl* m_manager;
    };

    // What the session tells of its channels; passes them to the target. Detached the same
    // way as the entries.
    class ChannelListenerProxy : public Network::ChannelListener {
    public:
        ChannelListenerProxy(Impl* manager, Network::ChannelListener* target) : m_manager(manager), m_target(target) {}

        void OnChannel(const boost::shared_ptr<Network::Session>& session, std::unique_ptr<Network::StreamSocket> channel,
                       const uint8_t* data, size_t size) override
        {
            Common::CriticalSectionGuard g(m_link);
            if (m_manager && session)
                m_manager->InUse(session->Id());
            if (m_target)
                m_target->OnChannel(session, std::move(channel), data, size);
        }
        void Detach()
        {
            Common::CriticalSectionGuard g(m_link);
            m_manager = nullptr;
            m_target = nullptr;
        }

    private:
        Common::CriticalSection m_link;
        Impl* m_manager;
        Network::ChannelListener* m_target;
    };

    typedef std::vector<boost::shared_ptr<SessionInfo>> EntryList;

    Impl(uint32_t linger, const boost::shared_ptr<SessionClock>& clock)
        : m_linger(linger), m_clock(clock ? clock : SystemSessionClock())
    {
        m_reaper.reset(new Common::Thread(boost::function<void()>([this] { ReapExpiredSessions(); })));
    }

    std::atomic<SessionHandler*> handler{nullptr};

    boost::shared_ptr<Network::Session> AddSession(std::unique_ptr<Network::StreamSocket> socket,
                                                   Network::ChannelListener* target, const ConnectionInfo& info,
                                                   const boost::shared_ptr<Network::ChannelBufferAllocator>& allocator)
    {
        // Held throughout, so that a channel that arrives at once waits for the entry.
        Common::CriticalSectionGuard g(m_lock);
        if (m_stopping)
            throw Common::Error(kSiteStopped, Network::ErrorCode::kGeneral, "The session manager is stopped.");
        boost::shared_ptr<ChannelListenerProxy> proxy = boost::make_shared<ChannelListenerProxy>(this, target);
        Network::SessionParameters parameters;
        // A peer that reads nothing holds a writer no longer than a body that stopped coming.
        parameters.stallTimeoutMs = GetUnfinishedBodyLimits().stallMs;
        parameters.peer = DescribePeer(info);
        // The writers of a server's session are the workers that answer; its reader reads.
        parameters.callersRead = false;
        boost::shared_ptr<Network::Session> session =
            Network::CreateSession(std::move(socket), proxy, 0, allocator, &parameters);
        const uint64_t id = session->Id();
        if (SessionHandler* h = handler.load())
            Report([&] { h->OnSessionOpened(id); });
        KeepListener(session.get(), proxy);
        boost::shared_ptr<SessionInfo> entry = boost::make_shared<SessionInfo>(this, session, info);
        session->RegisterOnEmptyCallback(entry);
        m_sessions[id] = entry;
        entry->expiry = 0;
        m_wakeup.Set();
        return session;
    }

    ConnectionInfo GetConnectionInfo(uint64_t id) const
    {
        {
            Common::CriticalSectionGuard g(m_lock);
            auto it = m_sessions.find(id);
            if (it != m_sessions.end())
                return it->second->info;
        }
        ConnectionInfo unknown;
        unknown.accessFlags = kAccessDenied;
        unknown.clientVersion = 0;
        unknown.messageVersion = 0;
        return unknown;
    }

    size_t SessionCount() const
    {
        Common::CriticalSectionGuard g(m_lock);
        return m_sessions.size();
    }

    size_t CloseEnded(uint32_t waitMs)
    {
        uint64_t endsSeen;
        {
            std::lock_guard<std::mutex> g(m_endsLock);
            endsSeen = m_ends;
        }
        EntryList ended = TakeEnded();
        if (ended.empty() && waitMs > 0) {
            {
                std::unique_lock<std::mutex> l(m_endsLock);
                m_endsCv.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return m_ends != endsSeen; });
            }
            ended = TakeEnded();
        }
        Close(ended);
        return ended.size();
    }

    void CloseAll()
    {
        EntryList all;
        {
            Common::CriticalSectionGuard g(m_lock);
            for (auto& kv : m_sessions)
                all.push_back(kv.second);
            m_sessions.clear();
        }
        Close(all);
    }

    void Stop()
    {
        CloseAll();
        {
            Common::CriticalSectionGuard g(m_lock);
            m_stopping = true;
        }
        m_wakeup.Set();
        // A report on the reaper thread that stops the manager cannot wait for itself.
        if (m_reaper && m_reaper->Id() != Platform::CurrentThreadId()) {
            m_reaper->TimedWait(Common::kInfinite);
            m_reaper.reset();
        }
    }

private:
    // Neither an emptied session nor one in use again wakes the reaper: nothing is due at
    // that moment, and the reaper's next pass, at most one wait later, finds a linger that
    // has run out by then.
    void OnEmpty(uint64_t id)
    {
        Common::CriticalSectionGuard g(m_lock);
        auto it = m_sessions.find(id);
        if (it != m_sessions.end() && it->second->expiry == 0)
            it->second->expiry = m_clock->NowSeconds() + m_linger;
    }

    // A session whose peer went gives its place back at once: the reaper's pass comes now.
    void OnEnded()
    {
        {
            std::lock_guard<std::mutex> g(m_endsLock);
            ++m_ends;
        }
        m_endsCv.notify_all();
        m_wakeup.Set();
    }

    EntryList TakeEnded()
    {
        EntryList ended;
        Common::CriticalSectionGuard g(m_lock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second->session->IsOpen()) {
                ++it;
                continue;
            }
            ended.push_back(it->second);
            it = m_sessions.erase(it);
        }
        return ended;
    }

    void InUse(uint64_t id)
    {
        Common::CriticalSectionGuard g(m_lock);
        auto it = m_sessions.find(id);
        if (it != m_sessions.end())
            it->second->expiry = 0;
    }

    void KeepListener(const Network::Session* session, const boost::shared_ptr<ChannelListenerProxy>& proxy)
    {
        if (!session || !proxy)
            return;
        Common::CriticalSectionGuard g(m_listenersLock);
        m_listeners.emplace(session, proxy);  // an existing entry is kept
    }

    void RemoveListener(const Network::Session* session)
    {
        boost::shared_ptr<ChannelListenerProxy> proxy;
        {
            Common::CriticalSectionGuard g(m_listenersLock);
            auto it = m_listeners.find(session);
            if (it == m_listeners.end())
                return;
            proxy = it->second;
            m_listeners.erase(it);
        }
        proxy->Detach();
    }

    // Outside the manager's lock: a session's own callbacks take it.
    void Close(const EntryList& entries)
    {
        for (const boost::shared_ptr<SessionInfo>& entry : entries) {
            if (SessionHandler* h = handler.load())
                Report([&] { h->OnSessionClosed(entry->id); });
            entry->session->Close();
            RemoveListener(entry->session.get());
            entry->Detach();
        }
    }

    uint32_t WaitMs() const { return m_linger >= kReaperWaitMs ? m_linger : kReaperWaitMs; }

    // Under the manager's lock.
    EntryList TakeExpired()
    {
        EntryList expired;
        const int64_t now = m_clock->NowSeconds();
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            SessionInfo& e = *it->second;
            // A channel may have come after the empty report that set the expiry: a session
            // in use lingers from its next empty report on.
            if (e.expiry != 0 && e.session->ChannelCount() != 0)
                e.expiry = 0;
            // A session whose peer went is of no use to anyone: it goes at once.
            if ((e.expiry != 0 && e.expiry <= now) || !e.session->IsOpen()) {
                expired.push_back(it->second);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        return expired;
    }

    void ReapExpiredSessions()
    {
        const uint32_t waitMs = WaitMs();
        m_lock.Enter();
        while (!m_stopping || !m_sessions.empty()) {
            EntryList expired = TakeExpired();
            m_lock.Leave();
            Close(expired);
            expired.clear();
            m_lock.Enter();
            if (!m_stopping || !m_sessions.empty()) {
                m_lock.Leave();
                m_clock->Wait(m_wakeup, waitMs);
                m_lock.Enter();
            }
        }
        m_lock.Leave();
    }

    const uint32_t m_linger;
    const boost::shared_ptr<SessionClock> m_clock;
    std::unique_ptr<Common::Thread> m_reaper;
    bool m_stopping = false;
    std::map<uint64_t, boost::shared_ptr<SessionInfo>> m_sessions;
    mutable Common::CriticalSection m_lock;
    Common::Event m_wakeup{false, false};
    // The ends of sessions' streams counted, for a CloseEnded that waits for one.
    std::mutex m_endsLock;
    std::condition_variable m_endsCv;
    uint64_t m_ends = 0;
    Common::CriticalSection m_listenersLock;
    std::map<const Network::Session*, boost::shared_ptr<ChannelListenerProxy>> m_listeners;
};

SessionManager::SessionManager(uint32_t lingerSeconds, const boost::shared_ptr<SessionClock>& clock)
    : m_impl(new Impl(lingerSeconds, clock))
{
}

SessionManager::~SessionManager() { m_impl->Stop(); }

void SessionManager::SetHandler(SessionHandler* handler) { m_impl->handler.store(handler); }

boost::shared_ptr<Network::Session> SessionManager::AddSession(
    std::unique_ptr<Network::StreamSocket> socket, Network::ChannelListener* target, const ConnectionInfo& info,
    const boost::shared_ptr<Network::ChannelBufferAllocator>& allocator)
{
    return m_impl->AddSession(std::move(socket), target, info, allocator);
}

ConnectionInfo SessionManager::GetConnectionInfo(const Network::Session* session) const
{
    // Identifiers are never 0.
    return m_impl->GetConnectionInfo(session ? session->Id() : 0);
}

ConnectionInfo SessionManager::GetConnectionInfo(uint64_t sessionId) const
{
    return m_impl->GetConnectionInfo(sessionId);
}

size_t SessionManager::SessionCount() const { return m_impl->SessionCount(); }

size_t SessionManager::CloseEnded(uint32_t waitMs) { return m_impl->CloseEnded(waitMs); }

void SessionManager::CloseAll() { m_impl->CloseAll(); }

void SessionManager::Stop() { m_impl->Stop(); }

}  // namespace Connectivity
