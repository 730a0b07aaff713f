#pragma once
// Test support for the event manager's tests: the machine store the manager reads its
// machine id from, a real manager over a component list of its own, test client sessions
// (one per thread, as the server dispatcher gives a request's thread its operational
// context) that are both the caller's identity and what session events bind to, and a
// handler that records what it receives with bounded waits.
// Tests only.
#include "common/error.h"
#include "common/resource.h"
#include "common/testing/latch.h"
#include "common/testing/temp_dir.h"
#include "core/zul/owner_access.h"
#include "core/zul/zul_error.h"
#include "events/event_handler.h"
#include "events/event_manager_impl.h"
#include "events/testing/list_components.h"
#include "platform/state_dir.h"
#include "serialization/db/session_event.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EventsTesting {

// Loads the shipped resource settings and gives the process a fresh state directory, once,
// so that the machine id can be read and stored.
inline void PrepareMachineStore()
{
    static CommonTesting::TempDir* state = [] {
        CommonTesting::TempDir* dir = new CommonTesting::TempDir;
        if (dir->Make("events-state-"))
            CommonTesting::RemoveWhenProcessEnds(dir->Path());
        std::ifstream in(AGENT_RESOURCE_XML, std::ios::binary);
        std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
        Platform::SetStateDirectory(dir->Path());
        return dir;
    }();
    (void)state;
}

// The real event manager, alone in a component list and initialised over it; ended (its
// queues destroyed, waking their absorbers) by End or at the latest by the destructor.
class ListedEventManager {
public:
    ListedEventManager()
    {
        PrepareMachineStore();
        EventManagement::AddEventManagerComponent(list);
        manager = list[0].component->Find<EventManagement::EventManagerImpl>();
        manager->Initialize(&components);
    }
    ~ListedEventManager() { End(); }
    ListedEventManager(const ListedEventManager&) = delete;
    ListedEventManager& operator=(const ListedEventManager&) = delete;

    void End()
    {
        if (!m_ended)
            manager->Deinitialize();
        m_ended = true;
    }

    Core::ComponentList list;
    ListComponents components{list};
    EventManagement::EventManagerImpl* manager = nullptr;

private:
    bool m_ended = false;
};

// A client session: its user, its privilege flag, and the session events bound to it.
class TestSession {
public:
    explicit TestSession(const std::u16string& user, bool privileged = false) : user(user), privileged(privileged) {}

    // Ends the session: every bound handler hears status 0, once.
    void End()
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        std::map<uint64_t, DB::SessionHandler*> bound = m_handlers;
        for (const auto& h : bound)
            if (m_handlers.count(h.first))
                h.second->OnSessionStatus(DB::SessionHandler::kSessionEnded);
    }
    size_t Bound()
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_handlers.size();
    }

    const std::u16string user;
    const bool privileged;

private:
    friend class TestContexts;
    // Held while handlers are told, so that Unregister waits for a notice under way.
    std::recursive_mutex m_lock;
    std::map<uint64_t, DB::SessionHandler*> m_handlers;
};

inline TestSession*& CurrentSession()
{
    static thread_local TestSession* session = nullptr;
    return session;
}

// The calling thread serves a request of the session while this lives.
class InSession {
public:
    explicit InSession(TestSession& session) : m_previous(CurrentSession()) { CurrentSession() = &session; }
    ~InSession() { CurrentSession() = m_previous; }

private:
    TestSession* m_previous;
};

// The contexts of the test sessions, as the caller's identity and as the bridge of session
// events; installed for its life.
class TestContexts : public ZUL::OperationalContextSource, public DB::OperationalContextBridge {
public:
    bool HasContext() override { return CurrentSession() != nullptr; }
    Common::Error GetUserId(std::u16string& id) override
    {
        if (!CurrentSession())
            return Common::Error(1, ZUL::ErrorCode::kNoOperationalContext);
        id = CurrentSession()->user;
        return Common::Error();
    }
    Common::Error QueryPrivilege(bool& privileged) override
    {
        if (!CurrentSession())
            return Common::Error(1, ZUL::ErrorCode::kNoOperationalContext);
        privileged = CurrentSession()->privileged;
        return Common::Error();
    }
    bool Register(DB::SessionHandler& handler, uint64_t& registration) override
    {
        TestSession* session = CurrentSession();
        if (!session)
            return false;
        if (registerFailure.IsFailure())
            throw registerFailure;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            registration = ++m_last;
            m_sessions[registration] = session;
        }
        // Never under m_lock: a session's end holds its lock while handlers unregister.
        std::lock_guard<std::recursive_mutex> holdSession(session->m_lock);
        session->m_handlers[registration] = &handler;
        return true;
    }
    void Unregister(uint64_t registration) noexcept override
    {
        TestSession* session = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto found = m_sessions.find(registration);
            if (found == m_sessions.end())
                return;
            session = found->second;
            m_sessions.erase(found);
        }
        std::lock_guard<std::recursive_mutex> holdSession(session->m_lock);
        session->m_handlers.erase(registration);
    }

    // What Register throws for a thread with a session (success: nothing).
    Common::Error registerFailure;

private:
    std::mutex m_lock;
    uint64_t m_last = 0;
    std::map<uint64_t, TestSession*> m_sessions;
};

class InstalledContexts {
public:
    InstalledContexts() : contexts(boost::make_shared<TestContexts>())
    {
        ZUL::SetOperationalContextSource(contexts);
        DB::SetOperationalContextBridge(contexts);
    }
    ~InstalledContexts()
    {
        ZUL::SetOperationalContextSource(boost::shared_ptr<ZUL::OperationalContextSource>());
        DB::SetOperationalContextBridge(boost::shared_ptr<DB::OperationalContextBridge>());
    }
    boost::shared_ptr<TestContexts> contexts;
};

// Records the events it is given, in order.
class RecordingHandler : public EventManagement::EventHandler {
public:
    Common::Error Handle(const EventManagement::EventPtr& event) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
        return m_result;
    }
    // True once `count` events arrived within the limit.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_events.size() >= count; });
    }
    std::vector<EventManagement::EventPtr> Events()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    void FailWith(const Common::Error& result)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_result = result;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<EventManagement::EventPtr> m_events;
    Common::Error m_result;
};

// Counts its calls and how many run at once; each call waits (bounded) for the latch.
class BlockingHandler : public EventManagement::EventHandler {
public:
    explicit BlockingHandler(CommonTesting::Latch& release) : m_release(release) {}
    Common::Error Handle(const EventManagement::EventPtr&) override
    {
        const int now = ++running;
        int seen = highWater;
        while (now > seen && !highWater.compare_exchange_weak(seen, now)) {
        }
        ++calls;
        m_release.Wait(std::chrono::seconds(20));
        --running;
        ++ended;
        return Common::Error();
    }
    std::atomic<int> running{0}, highWater{0}, calls{0}, ended{0};

private:
    CommonTesting::Latch& m_release;
};

// Polls (bounded) until the condition holds.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace EventsTesting
