// The record store's session events over the operational contexts: an event made while a
// request runs fires once when the client's session of its conversation ends, never when
// it was cancelled first, and none is made on a thread without a context.
#include "core/dispatch/session_event_bridge.h"

#include "core/dispatch/conversation_context.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

using namespace Core;

// A conversation record's status dispatcher, reduced to its list of subscribers.
class ListDispatcher : public ConversationStatusDispatcher,
                       public boost::enable_shared_from_this<ListDispatcher> {
public:
    void RegisterStatusHandler(boost::shared_ptr<ConversationNotifyHolder>& holder,
                               ConversationStatusHandler* handler) override
    {
        struct Holder : ConversationNotifyHolder {
            Holder(ListDispatcher& d, ConversationStatusHandler* h) : d(d), h(h) {}
            ~Holder() override
            {
                std::lock_guard<std::recursive_mutex> hold(d.lock);
                d.handlers.erase(std::remove(d.handlers.begin(), d.handlers.end(), h), d.handlers.end());
            }
            ListDispatcher& d;
            ConversationStatusHandler* h;
        };
        std::lock_guard<std::recursive_mutex> hold(lock);
        handlers.push_back(handler);
        holder.reset(new Holder(*this, handler));
    }
    void SessionClosed()
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        std::vector<ConversationStatusHandler*> copy = handlers;
        for (ConversationStatusHandler* h : copy)
            if (std::find(handlers.begin(), handlers.end(), h) != handlers.end())
                h->OnSessionClosed();
    }
    std::recursive_mutex lock;
    std::vector<ConversationStatusHandler*> handlers;
};

struct CountingAction : DB::ExpirationAction {
    explicit CountingAction(std::atomic<int>& n) : n(n) {}
    void Invoke() override { ++n; }
    std::atomic<int>& n;
};

TEST(SessionEvents, FireOnceWhenTheSessionEndsAndNeverWhenCancelled)
{
    auto dispatcher = boost::make_shared<ListDispatcher>();
    auto bridge = boost::make_shared<SessionEventBridge>();
    DB::SetOperationalContextBridge(bridge);
    std::atomic<int> fired{0}, cancelledFired{0};

    EXPECT_FALSE(DB::CreateSessionEvent(std::unique_ptr<DB::ExpirationAction>(new CountingAction(fired))))
        << "an event on a thread without a context";

    ConversationContext context(boost::shared_ptr<Communication::Conversation>(), {}, Connectivity::ConnectionInfo(),
                                dispatcher, boost::shared_ptr<ProgressQueue>(), 0);
    GetOperationalContextAccessor().SetOperationalContext(&context);
    std::unique_ptr<DB::ExpirationEvent> event =
        DB::CreateSessionEvent(std::unique_ptr<DB::ExpirationAction>(new CountingAction(fired)));
    std::unique_ptr<DB::ExpirationEvent> cancelled =
        DB::CreateSessionEvent(std::unique_ptr<DB::ExpirationAction>(new CountingAction(cancelledFired)));
    GetOperationalContextAccessor().SetOperationalContext(nullptr);
    ASSERT_TRUE(event);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(bridge->Count(), 2u);
    cancelled->Cancel();

    dispatcher->SessionClosed();
    dispatcher->SessionClosed();
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(cancelledFired.load(), 0);
    EXPECT_EQ(bridge->Count(), 0u) << "a fired event stays registered";
    // The context's own subscription is all that is left.
    EXPECT_EQ(dispatcher->handlers.size(), 1u);
    DB::SetOperationalContextBridge(boost::shared_ptr<DB::OperationalContextBridge>());
}

}  // namespace
