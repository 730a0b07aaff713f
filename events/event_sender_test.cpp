// The event sender over the real event manager found through a component manager: copies,
// extra context entries, stamping of the copy only, transactions, and a component manager
// without an event manager.
#include "events/event_sender.h"

#include "binding/component.h"
#include "common/text.h"
#include "core/zul/machine_id.h"
#include "events/event_manager_impl.h"
#include "events/testing/list_components.h"
#include "events/testing/manager_support.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>

namespace {

using namespace EventManagement;

using EventsTesting::ListComponents;

// Watches type 5 in two ways, through a queue and through a local handler, because a transaction
// holds back the first and not the second.
class EventSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = m_events.manager;
        m_sender = CreateEventSender(m_events.components);
        ASSERT_TRUE(m_manager->CreateQueue(5, m_queue).IsSuccess());
        m_manager->Subscribe(5, m_local);
    }
    void TearDown() override
    {
        // m_local is declared after m_events and so is destroyed before it; the table keeps only
        // its address, which must be gone by then.
        m_manager->Unsubscribe(5, m_local);
        m_events.End();
    }

    EventList Queued()
    {
        EventList events;
        // An empty queue gives an empty list here, so AbsorbQueue is expected to succeed only when
        // there is something to take.
        if (m_manager->QueuedEvents(m_queue) == 0)
            return events;
        EXPECT_TRUE(m_manager->AbsorbQueue(m_queue, events).IsSuccess());
        return events;
    }

    EventsTesting::ListedEventManager m_events;
    EventManagerImpl* m_manager = nullptr;
    // Holds a plain pointer into m_events; declared after it, the sender is destroyed first.
    std::unique_ptr<EventSender> m_sender;
    uint32_t m_queue = 0;
    EventsTesting::RecordingHandler m_local;
};

TEST_F(EventSenderTest, SendDispatchesAStampedCopyWithTheExtraEntries)
{
    Event event;
    event.Type = 5;
    event.SubType = 2;
    event.Context["TaskID"] = u"own";
    // "TaskID" clashes and "TaskName" is new, so the copy ends with two entries: "own" and
    // "nightly".
    m_sender->Send(event, {{"TaskID", u"extra"}, {"TaskName", u"nightly"}});

    EXPECT_EQ(event.MachineID, Common::GUID()) << "the caller's event changed";
    EXPECT_EQ(event.Time, 0);
    EXPECT_EQ(event.Context.size(), 1u);

    EventList queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    const Event& sent = queued.front();
    // The copy keeps the ID the caller's event was created with, so a caller can recognise its
    // event later.
    EXPECT_EQ(sent.ID, event.ID);
    EXPECT_EQ(sent.MachineID, ZUL::GetCurrentMachineId());
    EXPECT_NE(sent.Time, 0);
    EXPECT_EQ(sent.Context.at("TaskID"), u"own") << "the event's own value wins";
    EXPECT_EQ(sent.Context.at("TaskName"), u"nightly");
    // The handler is run asynchronously, hence the wait; the queue above is read without one.
    ASSERT_TRUE(m_local.WaitFor(1));
}

TEST_F(EventSenderTest, InsideATransactionSendReachesTheQueuesAtTheCommitOnly)
{
    Event event;
    event.Type = 5;
    m_sender->Begin();
    m_sender->Send(event, {});
    ASSERT_TRUE(m_local.WaitFor(1)) << "local subscribers get it at once";
    EXPECT_EQ(m_manager->QueuedEvents(m_queue), 0u);
    m_sender->Commit();
    EXPECT_EQ(Queued().size(), 1u);

    // Queued() has emptied the queue, so a count of 0 after the Rollback can only mean that the
    // second event was dropped.
    m_sender->Begin();
    m_sender->Send(event, {});
    m_sender->Rollback();
    EXPECT_EQ(m_manager->QueuedEvents(m_queue), 0u);

    // The Rollback ended this thread's transaction, so this Commit finds none open.
    try {
        m_sender->Commit();
        ADD_FAILURE() << "Commit without Begin";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), kErrorTransactionNotStarted);
    }
}

TEST(EventSenderWithoutManager, EveryOperationFailsWithTheAbsentManager)
{
    // With no components to find, CreateEventSender leaves the sender's manager pointer null.
    Core::ComponentList none;
    ListComponents components(none);
    std::unique_ptr<EventSender> sender = CreateEventSender(components);
    ASSERT_TRUE(sender);
    Event event;
    // Send copies the event before it asks for the manager, the other three ask at once; all four
    // end in ThrowNoEventManager.
    const std::function<void()> calls[] = {
        [&] { sender->Send(event, {}); },
        [&] { sender->Begin(); },
        [&] { sender->Commit(); },
        [&] { sender->Rollback(); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 1u);
            EXPECT_EQ(Common::WideToUtf8(e.Text()), "Cannot get event manager.");
        }
    }
}

}  // namespace
