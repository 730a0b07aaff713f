#include "serialization/db/session_event.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

// Stands in for the service host's operational contexts: one context for the threads that
// enter it, notified by the test.
class FakeContexts : public DB::OperationalContextBridge {
public:
    bool Register(DB::SessionHandler& handler, uint64_t& registration) override
    {
        if (failRegister)
            throw Common::Error(1, 0x123, "refused");
        if (!t_inContext)
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        registration = ++m_next;
        m_handlers[registration] = &handler;
        return true;
    }
    void Unregister(uint64_t registration) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handlers.erase(registration);
        ++unregistered;
    }
    void Notify(uint32_t status)
    {
        std::map<uint64_t, DB::SessionHandler*> handlers;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            handlers = m_handlers;
        }
        for (auto& h : handlers)
            h.second->OnSessionStatus(status);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handlers.size();
    }

    static thread_local bool t_inContext;
    bool failRegister = false;
    int unregistered = 0;

private:
    std::mutex m_lock;
    uint64_t m_next = 0;
    std::map<uint64_t, DB::SessionHandler*> m_handlers;
};
thread_local bool FakeContexts::t_inContext = false;

class CountingAction : public DB::ExpirationAction {
public:
    CountingAction(int& invoked, bool& destroyed) : m_invoked(invoked), m_destroyed(destroyed) {}
    ~CountingAction() override { m_destroyed = true; }
    void Invoke() override { ++m_invoked; }

private:
    int& m_invoked;
    bool& m_destroyed;
};

class SessionEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_contexts.reset(new FakeContexts);
        DB::SetOperationalContextBridge(m_contexts);
        FakeContexts::t_inContext = true;
    }
    void TearDown() override
    {
        FakeContexts::t_inContext = false;
        DB::SetOperationalContextBridge(boost::shared_ptr<DB::OperationalContextBridge>());
    }
    std::unique_ptr<DB::ExpirationAction> Action() { return std::unique_ptr<DB::ExpirationAction>(new CountingAction(m_invoked, m_destroyed)); }

    boost::shared_ptr<FakeContexts> m_contexts;
    int m_invoked = 0;
    bool m_destroyed = false;
};

TEST_F(SessionEvents, ActionRunsOnceWhenTheSessionEnds)
{
    std::unique_ptr<DB::ExpirationEvent> event = DB::CreateSessionEvent(Action());
    ASSERT_TRUE(event);
    EXPECT_EQ(m_contexts->Count(), 1u);
    m_contexts->Notify(1);  // other statuses are no end
    EXPECT_EQ(m_invoked, 0);
    m_contexts->Notify(0);
    EXPECT_EQ(m_invoked, 1);
    EXPECT_TRUE(m_destroyed);
    EXPECT_EQ(m_contexts->Count(), 0u);
    m_contexts->Notify(0);
    EXPECT_EQ(m_invoked, 1);
    event.reset();
    EXPECT_EQ(m_contexts->unregistered, 1);
}

TEST_F(SessionEvents, CancelAndDestructionDropTheRegistration)
{
    std::unique_ptr<DB::ExpirationEvent> cancelled = DB::CreateSessionEvent(Action());
    ASSERT_TRUE(cancelled);
    cancelled->Cancel();
    cancelled->Cancel();
    EXPECT_EQ(m_contexts->Count(), 0u);
    m_contexts->Notify(0);
    EXPECT_EQ(m_invoked, 0);
    {
        int invoked = 0;
        bool destroyed = false;
        std::unique_ptr<DB::ExpirationEvent> dropped =
            DB::CreateSessionEvent(std::unique_ptr<DB::ExpirationAction>(new CountingAction(invoked, destroyed)));
        ASSERT_TRUE(dropped);
        dropped.reset();
        EXPECT_TRUE(destroyed);
        m_contexts->Notify(0);
        EXPECT_EQ(invoked, 0);
    }
    EXPECT_EQ(m_contexts->unregistered, 2);
}

TEST_F(SessionEvents, NoContextGivesNoEvent)
{
    FakeContexts::t_inContext = false;
    EXPECT_FALSE(DB::CreateSessionEvent(Action()));
    EXPECT_TRUE(m_destroyed);
    m_destroyed = false;
    DB::SetOperationalContextBridge(boost::shared_ptr<DB::OperationalContextBridge>());
    EXPECT_FALSE(DB::CreateSessionEvent(Action()));
    EXPECT_TRUE(m_destroyed);
}

TEST_F(SessionEvents, RegistrationFailureIsThrown)
{
    m_contexts->failRegister = true;
    try {
        DB::CreateSessionEvent(Action());
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x123u);
    }
    EXPECT_TRUE(m_destroyed);
}

}  // namespace
