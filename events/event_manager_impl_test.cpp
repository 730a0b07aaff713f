// The event manager in process: stamping, local subscribers, remote queues and their
// semantics, per-thread transactions, the handler pool seen through the manager, the
// stop, queue ownership and the queues' end with their client session.
#include "events/event_manager_impl.h"

#include "common/guid.h"
#include "common/registry.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "common/thread.h"
#include "core/zul/machine_id.h"
#include "core/zul/time_helpers.h"
#include "events/testing/manager_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace EventManagement;
using EventsTesting::BlockingHandler;
using EventsTesting::Eventually;
using EventsTesting::InSession;
using EventsTesting::InstalledContexts;
using EventsTesting::RecordingHandler;
using EventsTesting::TestSession;

// Sets type and subtype and leaves the other fields as the Event constructor made them. Several
// tests use the subtype as a sequence mark to tell which events came out and in what order.
EventPtr MakeEvent(uint32_t type, uint32_t subType = 1)
{
    EventPtr event(new Event);
    event->Type = type;
    event->SubType = subType;
    return event;
}

std::string TextOf(const Common::Error& e) { return Common::WideToUtf8(e.Text()); }

// An error without a catalogue number gives 0xFFFFFFFF, so a missing number cannot pass for the
// 444 or 450 that the tests expect.
uint32_t CatalogueNumberOf(const Common::Error& e)
{
    uint32_t number = 0;
    return e.CatalogueNumber(number) ? number : 0xFFFFFFFFu;
}

// The outcome of an AbsorbQueue run on a thread of its own.
struct Absorbed {
    Common::Error result;
    EventList events;
};

// A test starts with a fresh, initialised manager. Objects local to a test body are destroyed
// before TearDown resets the manager, so a test that subscribes a local handler has to unsubscribe
// it, or replace or stop the manager, before its body ends.
class EventManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EventsTesting::PrepareMachineStore();
        Make(EventManagerSettings());
    }
    void TearDown() override { m_manager.reset(); }

    void Make(const EventManagerSettings& settings, bool initialise = true)
    {
        // The old manager is destroyed before the new one is constructed. With the second reset
        // alone, the new object would be built first and two managers would exist for a moment.
        m_manager.reset();
        m_manager.reset(new EventManagerImpl(settings));
        if (initialise)
            m_manager->Initialize(nullptr);
    }

    // A failure is recorded with EXPECT because the ASSERT macros return without a value and so
    // need a void function. The caller carries on with whatever id holds, 0 if nothing was
    // written.
    uint32_t Queue(uint32_t type)
    {
        uint32_t id = 0;
        EXPECT_TRUE(m_manager->CreateQueue(type, id).IsSuccess());
        return id;
    }

    // AbsorbQueue on another thread, waited for (bounded); a call still waiting at the limit
    // is cancelled so that the test ends.
    std::future<Absorbed> StartAbsorb(uint32_t id, TestSession* session = nullptr)
    {
        // The explicit async policy gives the call a thread of its own. Under a deferred policy it
        // would run inside get(), and the timed wait in Finish could not bound it.
        return std::async(std::launch::async, [this, id, session] {
            // Declared outside the if so that the session guard lives until AbsorbQueue has
            // returned. With a null session the call runs without one.
            std::unique_ptr<InSession> in;
            if (session)
                in.reset(new InSession(*session));
            Absorbed a;
            a.result = m_manager->AbsorbQueue(id, a.events);
            return a;
        });
    }
    // get() has no time limit, so after ten seconds the failure is recorded and the queue is
    // cancelled and then destroyed to release the caller. The id must be that of the queue on
    // which the pending call waits, or the call is not woken.
    Absorbed Finish(std::future<Absorbed>& pending, uint32_t id)
    {
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "AbsorbQueue did not return";
            m_manager->CancelQueueAbsorbing(id);
            m_manager->DestroyQueue(id);
        }
        return pending.get();
    }
    // For queues that should answer at once. The detour over another thread turns a call that
    // waits by mistake into a failed test instead of a hang.
    Absorbed Absorb(uint32_t id)
    {
        std::future<Absorbed> pending = StartAbsorb(id);
        return Finish(pending, id);
    }
    // Tests call this before they cancel, destroy or dispatch, so that the action meets a call
    // that is really waiting and not one that has yet to start. The count must match exactly; a
    // higher one does not pass.
    bool AbsorberWaits(size_t count = 1)
    {
        return Eventually([&] { return m_manager->WaitingAbsorbers() == count; });
    }

    std::unique_ptr<EventManagerImpl> m_manager;
};

// Machine and time are stamped independently of each other: the row "time only" keeps its 77 and
// still gets the current machine. A zero GUID and a zero time are what count as not given.
TEST_F(EventManagerTest, EventsWithoutMachineOrTimeAreStampedAndOthersKeepTheirs)
{
    const Common::GUID machine = ZUL::GetCurrentMachineId();
    Common::GUID own;
    // One non-zero part is enough to make the GUID count as given.
    own.Data1 = 0x12345678;
    struct Row {
        const char* what;
        Common::GUID machineIn;
        int64_t timeIn;
        bool stampedMachine, stampedTime;
    } rows[] = {
        {"neither", Common::GUID(), 0, true, true},
        {"both given", own, 1000, false, false},
        {"time only", Common::GUID(), 77, true, false},
        {"machine only", own, 0, false, true},
    };
    const uint32_t id = Queue(0);
    for (const Row& r : rows) {
        EventPtr event = MakeEvent(3);
        event->MachineID = r.machineIn;
        event->Time = r.timeIn;
        // Read before the dispatch as the lower bound; the upper bound is read after the event has
        // come out. Both comparisons include equality because the clock counts whole seconds and
        // the three readings often agree.
        const int64_t before = ZUL::GetCurrentTimeSeconds();
        ASSERT_TRUE(m_manager->Dispatch(event).IsSuccess());
        Absorbed a = Absorb(id);
        ASSERT_TRUE(a.result.IsSuccess()) << r.what;
        ASSERT_EQ(a.events.size(), 1u) << r.what;
        const Event& out = a.events.front();
        EXPECT_EQ(out.MachineID, r.stampedMachine ? machine : r.machineIn) << r.what;
        if (r.stampedTime) {
            EXPECT_GE(out.Time, before) << r.what;
            EXPECT_LE(out.Time, ZUL::GetCurrentTimeSeconds()) << r.what;
        } else {
            EXPECT_EQ(out.Time, r.timeIn) << r.what;
        }
        EXPECT_EQ(out.ID, event->ID) << r.what;
    }
}

// Three events go in, of types 5, 4 and 5, so the type-0 queue holds 3 and a type-5 queue 2. The
// counts are read straight after Dispatch, which means that the queues must be filled by the time
// it returns.
TEST_F(EventManagerTest, QueuesSelectByTypeAndEachHoldsItsOwnCopy)
{
    // A fresh manager counts ids up from 1, and declarators in one statement are initialised from
    // left to right, so the three values are fixed.
    const uint32_t all = Queue(0), fives = Queue(5), otherFives = Queue(5);
    EXPECT_EQ(all, 1u);
    EXPECT_EQ(fives, 2u);
    EXPECT_EQ(otherFives, 3u);
    m_manager->Dispatch(MakeEvent(5, 2));
    m_manager->Dispatch(MakeEvent(4, 3));
    m_manager->Dispatch(MakeEvent(5, 7));
    EXPECT_EQ(m_manager->QueuedEvents(all), 3u);
    EXPECT_EQ(m_manager->QueuedEvents(fives), 2u);

    Absorbed a = Absorb(fives);
    ASSERT_TRUE(a.result.IsSuccess());
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events.front().SubType, 2u) << "oldest first";
    EXPECT_EQ(a.events.back().SubType, 7u);
    EXPECT_EQ(m_manager->QueuedEvents(otherFives), 2u) << "absorbing one queue left the other";

    // Ids are never given again.
    EXPECT_TRUE(m_manager->DestroyQueue(otherFives).IsSuccess());
    EXPECT_EQ(Queue(5), 4u);
}

// What an AbsorbQueue call returns, by what the queue holds and what happens while it
// waits.
TEST_F(EventManagerTest, AbsorbReturnsEventsOrTellsWhyItWasWoken)
{
    enum Action { kNothing, kCancel, kDestroy, kDispatch };
    // Destroying a queue under a waiting AbsorbQueue gives kTextConsumeNotFound, whereas an id
    // that is unknown when the call starts gives kTextAbsorbNotFound.
    struct Row {
        const char* what;
        int eventsBefore;
        Action whileWaiting;
        uint32_t code;
        const char* text;    // for code 1
        uint32_t catalogue;  // for other codes
        size_t events;
    } rows[] = {
        {"events waiting: returned at once", 2, kNothing, 0, "", 0, 2},
        {"cancelled on an empty queue", 0, kCancel, kErrorAbsorbCancelled, "", 444, 0},
        {"cancelled with events: they are returned", 2, kCancel, 0, "", 0, 2},
        {"destroyed while waiting", 0, kDestroy, 1, kTextConsumeNotFound, 0, 0},
        {"an event arrives while waiting", 0, kDispatch, 0, "", 0, 1},
    };
    for (const Row& r : rows) {
        const uint32_t id = Queue(7);
        for (int i = 0; i < r.eventsBefore; ++i)
            m_manager->Dispatch(MakeEvent(7, i));
        std::future<Absorbed> pending;
        // Rows with an empty queue start the absorber first, so that the action has a waiting call
        // to wake. Rows with events act first and absorb afterwards, below.
        if (r.eventsBefore == 0) {
            pending = StartAbsorb(id);
            ASSERT_TRUE(AbsorberWaits()) << r.what;
        }
        switch (r.whileWaiting) {
        case kCancel:
            EXPECT_TRUE(m_manager->CancelQueueAbsorbing(id).IsSuccess()) << r.what;
            break;
        case kDestroy:
            EXPECT_TRUE(m_manager->DestroyQueue(id).IsSuccess()) << r.what;
            break;
        case kDispatch:
            m_manager->Dispatch(MakeEvent(7));
            break;
        case kNothing:
            break;
        }
        // A cancel that came while nobody waited must not spoil this later call: with 2 events
        // queued it returns both and code 0, not the cancellation.
        if (r.eventsBefore != 0)
            pending = StartAbsorb(id);
        Absorbed a = Finish(pending, id);
        EXPECT_EQ(a.result.Code(), r.code) << r.what;
        if (r.code == 1) {
            EXPECT_EQ(TextOf(a.result), r.text) << r.what;
        }
        // Rows with code 0 or 1 have catalogue 0, which means that no number is checked.
        if (r.catalogue) {
            EXPECT_EQ(CatalogueNumberOf(a.result), r.catalogue) << r.what;
        }
        EXPECT_EQ(a.events.size(), r.events) << r.what;
        // In the "destroyed" row the queue is already gone. The second destroy does no harm, since
        // an unknown id counts as success.
        m_manager->DestroyQueue(id);
    }
}

// The calls run directly on the test thread, so an unknown id has to be answered without waiting.
// DestroyQueue reports success with an empty text, because the queue is absent either way.
TEST_F(EventManagerTest, AnIdThatNamesNoQueueGetsTheTextOfItsMethod)
{
    RecordingHandler sink;
    EventList events;
    struct Row {
        const char* method;
        std::function<Common::Error()> call;
        uint32_t code;
        const char* text;
    } rows[] = {
        {"AbsorbQueue", [&] { return m_manager->AbsorbQueue(42, events); }, 1, kTextAbsorbNotFound},
        {"ConsumeQueue", [&] { return m_manager->ConsumeQueue(42, sink); }, 1, kTextConsumeNotFound},
        {"CancelQueueAbsorbing", [&] { return m_manager->CancelQueueAbsorbing(42); }, 1, kTextCancelNotFound},
        {"DestroyQueue", [&] { return m_manager->DestroyQueue(42); }, 0, ""},
    };
    for (const Row& r : rows) {
        Common::Error e = r.call();
        EXPECT_EQ(e.Code(), r.code) << r.method;
        EXPECT_EQ(TextOf(e), r.text) << r.method;
    }
}

// Local subscribers: by type, type 0 for every event, one entry per (type, handler).
TEST_F(EventManagerTest, SubscribersReceiveTheirTypeAndTypeZeroReceivesEverything)
{
    struct Row {
        const char* what;
        std::vector<uint32_t> subscriptions;  // of one handler
        uint32_t eventType;
        size_t received;
    } rows[] = {
        {"its own type", {5}, 5, 1},
        {"another type", {4}, 5, 0},
        {"type 0", {0}, 5, 1},
        {"its type and type 0: twice", {5, 0}, 5, 2},
        {"subscribed twice to one type: once", {5, 5}, 5, 1},
        {"an event of type 0 reaches a type-0 handler twice", {0}, 0, 2},
    };
    for (const Row& r : rows) {
        RecordingHandler handler;
        for (uint32_t type : r.subscriptions)
            ASSERT_TRUE(m_manager->Subscribe(type, handler).IsSuccess());
        // The count is checked directly afterwards, without a wait: synchronous delivery has
        // called the handlers before it returns.
        m_manager->DispatchSynchronously(MakeEvent(r.eventType));
        EXPECT_EQ(handler.Events().size(), r.received) << r.what << " (synchronously)";
        m_manager->Dispatch(MakeEvent(r.eventType));
        // The synchronous dispatch already gave the handler r.received events and the asynchronous
        // one adds as many, hence the factor 2. For the row that expects nothing this proves
        // nothing, so the fence below is needed.
        EXPECT_TRUE(handler.WaitFor(2 * r.received)) << r.what;
        // Let a delivery that should not come have its chance, then count.
        m_manager->Dispatch(MakeEvent(0xFFFF));
        RecordingHandler fence;
        m_manager->Subscribe(0xFFFF, fence);
        m_manager->Dispatch(MakeEvent(0xFFFF));
        ASSERT_TRUE(fence.WaitFor(1));
        m_manager->Unsubscribe(0xFFFF, fence);
        // A type-0 handler also records the 0xFFFF events, so the total would be too high.
        // Counting by type, the subscriptions {5, 0} give 2 events synchronously and 2
        // asynchronously, 4 in all.
        size_t ofTheType = 0;
        for (const EventPtr& e : handler.Events())
            ofTheType += e->Type == r.eventType;
        EXPECT_EQ(ofTheType, 2 * r.received) << r.what;
        // For {5, 5} the second call finds no entry left, since the double subscription made just
        // one, and it must still succeed.
        for (uint32_t type : r.subscriptions)
            EXPECT_TRUE(m_manager->Unsubscribe(type, handler).IsSuccess());
        // A handler thread may still be on its way out of the handlers: a new manager,
        // once the old one has waited for them.
        Make(EventManagerSettings());
    }
    // Unsubscribing a handler that was never subscribed is a success too.
    RecordingHandler never;
    EXPECT_TRUE(m_manager->Unsubscribe(5, never).IsSuccess());
}

// The type-0 handler subscribes first and is still called last, so the order follows the type and
// not the time of subscription. Both handlers return an error, yet the second one runs, the queue
// gets its event and the dispatch succeeds.
TEST_F(EventManagerTest, HandlersOfTheTypeComeBeforeThoseOfTypeZero)
{
    std::vector<std::string> order;
    struct Named : EventHandler {
        Named(std::vector<std::string>& order, const char* name) : order(order), name(name) {}
        Common::Error Handle(const EventPtr&) override
        {
            order.push_back(name);
            return Common::Error(1, 0x00EE0001);  // a failure changes nothing
        }
        std::vector<std::string>& order;
        const char* name;
    };
    Named wildcard(order, "type 0"), own(order, "type 6");
    m_manager->Subscribe(0, wildcard);
    m_manager->Subscribe(6, own);
    const uint32_t id = Queue(6);
    EXPECT_TRUE(m_manager->DispatchSynchronously(MakeEvent(6)).IsSuccess());
    EXPECT_EQ(order, (std::vector<std::string>{"type 6", "type 0"}));
    EXPECT_EQ(m_manager->QueuedEvents(id), 1u);
    m_manager->Unsubscribe(0, wildcard);
    m_manager->Unsubscribe(6, own);
}

// Transactions, one thread: what reaches the queue after each step.
TEST_F(EventManagerTest, TransactionsHoldEventsUntilTheOutermostCommit)
{
    // Traced for "BBSCAC": the event S waits at the inner level, the first C moves it to the outer
    // one, A joins it there, and the last C releases both, so the count jumps from 0 to 2. In
    // "BSBARC" the R discards A alone, and the commit releases S.
    struct Row {
        const char* what;
        const char* steps;     // B begin, C commit, R rollback, S DispatchSynchronously, A Dispatch
        const char* queued;    // the queue's count after each step
        int failingStep;       // the step that throws 0x840008, -1 for none
    } rows[] = {
        {"a synchronous event at the commit", "BSC", "001", -1},
        {"an asynchronous event at the commit", "BAC", "001", -1},
        {"outermost rollback drops both forms", "BSAR", "0000", -1},
        {"a nested commit moves events to the enclosing level", "BBSCAC", "000002", -1},
        {"a nested rollback drops its own level only", "BSBARC", "000001", -1},
        {"outside a transaction at once", "SA", "12", -1},
        {"commit without begin", "C", "0", 0},
        {"rollback without begin", "R", "0", 0},
        {"a second commit", "BCC", "000", 2},
    };
    for (const Row& r : rows) {
        const uint32_t id = Queue(9);
        RecordingHandler local;
        m_manager->Subscribe(9, local);
        // Counts the S steps so far. It is raised before the check, so the handler must already
        // hold the event just dispatched, even though a transaction may keep that event from the
        // queue.
        size_t synchronous = 0;
        for (int i = 0; r.steps[i]; ++i) {
            bool threw = false;
            try {
                switch (r.steps[i]) {
                case 'B':
                    m_manager->Begin();
                    break;
                case 'C':
                    m_manager->Commit();
                    break;
                case 'R':
                    m_manager->Rollback();
                    break;
                case 'S':
                    m_manager->DispatchSynchronously(MakeEvent(9));
                    ++synchronous;
                    // Local subscribers get it at once, transaction or not.
                    EXPECT_GE(local.Events().size(), synchronous) << r.what;
                    break;
                case 'A':
                    m_manager->Dispatch(MakeEvent(9));
                    break;
                }
            } catch (const Common::Error& e) {
                threw = true;
                EXPECT_EQ(e.Code(), kErrorTransactionNotStarted) << r.what;
                EXPECT_EQ(CatalogueNumberOf(e), 450u) << r.what;
            }
            // Both directions are checked: the marked step must throw and the others must not.
            // With failingStep at -1 the comparison is false for the whole row, so a throw at any
            // step fails.
            EXPECT_EQ(threw, i == r.failingStep) << r.what << ", step " << i;
            EXPECT_EQ(m_manager->QueuedEvents(id), size_t(r.queued[i] - '0')) << r.what << ", step " << i;
        }
        // Holds for the failing rows as well: a commit or rollback without a begin must not leave
        // an entry behind for its thread.
        EXPECT_EQ(m_manager->TransactionThreads(), 0u) << r.what;
        m_manager->Unsubscribe(9, local);
        Make(EventManagerSettings());
    }
}

TEST_F(EventManagerTest, ATransactionBelongsToItsThreadAndEndsWithIt)
{
    const uint32_t id = Queue(9);
    // This transaction stays open on the test thread while another thread dispatches. That event
    // reaches the queue at once, and the other thread's Commit finds nothing of its own to end.
    m_manager->Begin();
    std::thread([&] {
        m_manager->Dispatch(MakeEvent(9));
        EXPECT_THROW(m_manager->Commit(), Common::Error) << "another thread's transaction";
    }).join();
    EXPECT_EQ(m_manager->QueuedEvents(id), 1u);
    m_manager->Rollback();

    // The thread ends two levels deep with one event held back. Its transaction entry must go with
    // it and the event must be dropped, so the queue keeps the single event from before.
    std::thread([&] {
        m_manager->Begin();
        m_manager->Begin();
        m_manager->Dispatch(MakeEvent(9));
    }).join();
    EXPECT_EQ(m_manager->TransactionThreads(), 0u) << "a thread ended inside a transaction";
    EXPECT_EQ(m_manager->QueuedEvents(id), 1u);
}

// The fix of the subscriber lock: the event thread holds no lock while it waits for a slot.
TEST_F(EventManagerTest, AHandlerThatSubscribesWhileEverySlotIsBusyFinishes)
{
    // One event for kHandlerThreads + 1 of these handlers fills the slots and leaves one delivery
    // waiting. If a lock were held during that wait, Subscribe would block, and no slot would come
    // free, since the running handlers wait for the release.
    struct Saturating : EventHandler {
        Saturating(EventManagerImpl& m, std::atomic<int>& running, CommonTesting::Latch& subscribed,
                   CommonTesting::Latch& release)
            : m(m), running(running), subscribed(subscribed), release(release)
        {
        }
        Common::Error Handle(const EventPtr&) override
        {
            // The atomic increment gives this value to exactly one call, so one handler
            // subscribes. The extra handler, which runs after the release, gets the next higher
            // value and skips the block.
            if (++running == int(kHandlerThreads)) {
                // Every slot is taken and the event thread waits for one.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                m.Subscribe(2, extra);
                subscribed.Set();
            }
            // Twice as long as the test waits for the subscription, so the slots stay taken until
            // the result is known. The limit also ends the handlers if no release comes.
            release.Wait(std::chrono::seconds(20));
            return Common::Error();
        }
        EventManagerImpl& m;
        std::atomic<int>& running;
        CommonTesting::Latch &subscribed, &release;
        RecordingHandler extra;
    };
    std::atomic<int> running{0};
    CommonTesting::Latch subscribed, release;
    std::vector<std::unique_ptr<Saturating>> handlers;
    for (uint32_t i = 0; i < kHandlerThreads + 1; ++i) {
        handlers.emplace_back(new Saturating(*m_manager, running, subscribed, release));
        m_manager->Subscribe(1, *handlers.back());
    }
    m_manager->Dispatch(MakeEvent(1));
    // The result is stored and the latch is set before anything is checked, so the handlers are
    // let go even when the subscription is stuck.
    const bool finished = subscribed.Wait(std::chrono::seconds(10));
    release.Set();
    EXPECT_TRUE(finished) << "the subscribing handler is stuck";
    EXPECT_TRUE(Eventually([&] { return running == int(kHandlerThreads) + 1; }));
    // Handler threads still use the objects in the vector and the latches, so the stop has to come
    // before these leave scope.
    m_manager->Deinitialize();
    for (auto& h : handlers) {
        m_manager->Unsubscribe(1, *h);
        m_manager->Unsubscribe(2, h->extra);
    }
}

// Relies on handlers of the event's own type going before those of type 0: the blockers take the
// slots and the late handler is left waiting.
TEST_F(EventManagerTest, AHandlerUnsubscribedBeforeItsTurnIsNotCalled)
{
    CommonTesting::Latch release;
    std::vector<std::unique_ptr<BlockingHandler>> blockers;
    for (uint32_t i = 0; i < kHandlerThreads; ++i) {
        blockers.emplace_back(new BlockingHandler(release));
        m_manager->Subscribe(1, *blockers.back());
    }
    RecordingHandler late;
    m_manager->Subscribe(0, late);
    m_manager->Dispatch(MakeEvent(1));
    // Unsubscribing earlier could happen before the event thread had reached the event, and the
    // test would then not cover a handler whose delivery is already due.
    ASSERT_TRUE(Eventually([&] {
        int n = 0;
        for (auto& b : blockers)
            n += b->calls;
        return n == int(kHandlerThreads);
    }));
    // The type-0 handler waits for a slot; it goes before one is free.
    EXPECT_TRUE(m_manager->Unsubscribe(0, late).IsSuccess());
    release.Set();
    // After the stop no delivery is outstanding, so an empty record below means that the handler
    // was passed over and not just that it is late.
    m_manager->Deinitialize();
    EXPECT_TRUE(late.Events().empty());
    for (auto& b : blockers)
        m_manager->Unsubscribe(1, *b);
}

TEST_F(EventManagerTest, AHandlerThreadThatCannotStartCostsOneDeliveryOnly)
{
    RecordingHandler handler;
    m_manager->Subscribe(3, handler);
    // Handlers run on reused threads: with every idle one busy, the handler's needs a start.
    CommonTesting::Latch holdPool;
    std::vector<std::unique_ptr<Common::ThreadAccessor>> busy;
    // These threads are started before the start function is replaced; afterwards their own starts
    // would fail too.
    for (int i = 0; i < 32; ++i)
        busy.push_back(Common::ThreadAccessor::CreateReusedPoolThread([&] { holdPool.Wait(); }));
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // Makes thread starts fail with EAGAIN, as when the system has no thread to give. The former
    // function is kept, to be put back below.
    Common::BeginThreadRoutine previous =
        Common::SetBeginThread([](Common::ThreadRoutine, void*) { return int(EAGAIN); });
    m_manager->Dispatch(MakeEvent(3, 1));
    // The failing start happens on the event thread, after Dispatch has returned. Restoring the
    // start function before the message appears could let the first delivery succeed.
    const bool logged = Eventually([&] { return !sink->Errors().empty(); });
    Common::SetBeginThread(previous);
    holdPool.Set();
    // The pool threads refer to holdPool, a local of this test, so they have to finish before it
    // goes.
    for (const auto& thread : busy)
        thread->TimedWait(Common::kInfinite);
    EXPECT_TRUE(logged);
    for (const auto& e : sink->Errors())
        EXPECT_EQ(e.level, Common::Trace::kWarning);
    m_manager->Dispatch(MakeEvent(3, 2));
    ASSERT_TRUE(handler.WaitFor(1)) << "the event thread ended";
    // The first record has subtype 2: the event with subtype 1 was lost with the failed start and
    // is not delivered later.
    EXPECT_EQ(handler.Events().front()->SubType, 2u);
    m_manager->Unsubscribe(3, handler);
    m_manager->Deinitialize();  // the handler's thread may still be returning
}

TEST_F(EventManagerTest, DeinitialiseDeliversWhatIsPendingAndDestroysTheQueues)
{
    RecordingHandler handler;
    m_manager->Subscribe(3, handler);
    const uint32_t id = Queue(3);
    for (int i = 0; i < 50; ++i)
        m_manager->Dispatch(MakeEvent(3, i));
    // Queue(3) above took id 1, so this queue has id 2, the number passed to Finish below.
    std::future<Absorbed> pending = StartAbsorb(Queue(8));
    ASSERT_TRUE(AbsorberWaits());
    m_manager->Deinitialize();
    // Read without waiting: the stop returns after the 50 handler calls have been made, not just
    // handed out.
    EXPECT_EQ(handler.Events().size(), 50u);
    EXPECT_EQ(m_manager->QueueCount(), 0u);
    Absorbed a = Finish(pending, 2);
    EXPECT_EQ(TextOf(a.result), kTextConsumeNotFound);

    // Afterwards an event still comes in: it waits in the pending list, reaches no
    // subscriber, and a queue made since the stop receives it, stamped.
    const uint32_t later = Queue(3);
    // The stop destroys the queues but does not start the numbering again, so an old id cannot
    // come to mean a new queue.
    EXPECT_GT(later, id);
    EXPECT_TRUE(m_manager->Dispatch(MakeEvent(3, 77)).IsSuccess());
    EXPECT_EQ(m_manager->PendingEvents(), 1u);
    EXPECT_EQ(handler.Events().size(), 50u);
    Absorbed after = Absorb(later);
    EXPECT_TRUE(after.result.IsSuccess()) << TextOf(after.result);
    ASSERT_EQ(after.events.size(), 1u);
    EXPECT_EQ(after.events.front().SubType, 77u);
    EXPECT_EQ(after.events.front().MachineID, ZUL::GetCurrentMachineId());
    EXPECT_NE(after.events.front().Time, 0);
    m_manager->Unsubscribe(3, handler);
}

TEST_F(EventManagerTest, TheDeliveryAtStopIsBoundedAndWhatIsLeftIsCounted)
{
    EventManagerSettings settings;
    settings.drainTimeoutMs = 200;
    Make(settings);
    CommonTesting::Latch release;
    BlockingHandler blocking(release);
    m_manager->Subscribe(4, blocking);
    for (int i = 0; i < 25; ++i)
        m_manager->Dispatch(MakeEvent(4));
    // The number left over is fixed only once the slots are full; stopping earlier would make the
    // count below depend on timing.
    ASSERT_TRUE(Eventually([&] { return blocking.calls == int(kHandlerThreads); }));

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // The stop runs on its own thread because the handlers stay blocked until this test thread
    // releases them, which it does after the warning has been logged.
    std::thread stopper([&] { m_manager->Deinitialize(); });
    std::string line;
    // The result is not checked here. If the warning does not come, the line stays empty and the
    // search for the number fails below.
    Eventually([&] {
        for (const auto& m : sink->Messages())
            if (m.level == Common::Trace::kWarning &&
                Common::WideToUtf8(m.text).find("not delivered") != std::string::npos)
                line = Common::WideToUtf8(m.text);
        return !line.empty();
    });
    release.Set();
    stopper.join();
    // With kHandlerThreads at 10, 25 events minus the 10 in handlers leave 15, including the one
    // for which the event thread is waiting on a slot. The literal has to follow a change of that
    // constant. The leading space keeps a number such as 115 from matching.
    EXPECT_NE(line.find(" 15 events"), std::string::npos) << line;
    // Checked after the release: the slots that became free did not take up what was left.
    EXPECT_EQ(blocking.calls, int(kHandlerThreads));
    m_manager->Unsubscribe(4, blocking);
}

// With a limit of 3, event 4 pushes out 1 and event 5 pushes out 2, so 3, 4 and 5 remain. Two
// drops give a single warning that the queue is full, and the loss is reported as one total of 2.
TEST_F(EventManagerTest, AFullQueueDropsItsOldestEventsAndSaysSo)
{
    EventManagerSettings settings;
    settings.queueLimit = 3;
    Make(settings);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const uint32_t id = Queue(2);
    for (uint32_t i = 1; i <= 5; ++i)
        m_manager->Dispatch(MakeEvent(2, i));
    Absorbed a = Absorb(id);
    ASSERT_TRUE(a.result.IsSuccess());
    std::vector<uint32_t> kept;
    for (const Event& e : a.events)
        kept.push_back(e.SubType);
    EXPECT_EQ(kept, (std::vector<uint32_t>{3, 4, 5}));
    size_t full = 0, lost = 0;
    for (const auto& m : sink->Messages()) {
        const std::string text = Common::WideToUtf8(m.text);
        full += m.level == Common::Trace::kWarning && text.find("oldest are dropped") != std::string::npos;
        lost += m.level == Common::Trace::kWarning && text.find("lost 2 events") != std::string::npos;
    }
    EXPECT_EQ(full, 1u);
    EXPECT_EQ(lost, 1u);
}

// A stranger gets the same text as for an id that does not exist, so the answer does not tell that
// the queue is there. DestroyQueue reports success to him as well, and just the queue count shows
// that nothing was destroyed.
TEST_F(EventManagerTest, AQueueAnswersItsCreatorAPrivilegedCallerAndTheProcessOnly)
{
    InstalledContexts contexts;
    TestSession alice(u"S-1-22-1-1001"), bob(u"S-1-22-1-1002"), admin(u"S-1-22-1-1003", true);
    uint32_t id = 0;
    {
        InSession in(alice);
        ASSERT_TRUE(m_manager->CreateQueue(5, id).IsSuccess());
    }
    {
        InSession in(bob);
        EventList events;
        Common::Error e = m_manager->AbsorbQueue(id, events);
        EXPECT_EQ(TextOf(e), kTextAbsorbNotFound);
        EXPECT_EQ(TextOf(m_manager->CancelQueueAbsorbing(id)), kTextCancelNotFound);
        EXPECT_TRUE(m_manager->DestroyQueue(id).IsSuccess());
        EXPECT_EQ(m_manager->QueueCount(), 1u) << "another user destroyed the queue";
        // Dispatch stays open to every peer.
        EXPECT_TRUE(m_manager->Dispatch(MakeEvent(5)).IsSuccess());
    }
    // The stranger's event is in the queue: the ownership check covers reading, cancelling and
    // destroying, not sending.
    EXPECT_EQ(m_manager->QueuedEvents(id), 1u);
    {
        InSession in(admin);
        // Nobody is waiting, so the success shows that the privileged caller may address the
        // queue. The event stays for its creator, who absorbs it next.
        EXPECT_TRUE(m_manager->CancelQueueAbsorbing(id).IsSuccess());
    }
    {
        InSession in(alice);
        EventList events;
        EXPECT_TRUE(m_manager->AbsorbQueue(id, events).IsSuccess());
        EXPECT_EQ(events.size(), 1u);
    }
    // Code of the process, without a context, keeps full access.
    m_manager->Dispatch(MakeEvent(5));
    Absorbed a = Absorb(id);
    EXPECT_TRUE(a.result.IsSuccess());
    EXPECT_TRUE(m_manager->DestroyQueue(id).IsSuccess());
    EXPECT_EQ(m_manager->QueueCount(), 0u);
}

// Two queues are bound to one session, so both ways out are covered: one is destroyed by a call,
// which takes the bound count from 2 to 1, the other by the end of the session.
TEST_F(EventManagerTest, TheEndOfTheCreatingSessionDestroysTheQueueAndWakesItsAbsorber)
{
    InstalledContexts contexts;
    TestSession session(u"S-1-22-1-1001");
    uint32_t expiring = 0, removed = 0;
    {
        InSession in(session);
        ASSERT_TRUE(m_manager->CreateQueue(5, expiring).IsSuccess());
        ASSERT_TRUE(m_manager->CreateQueue(5, removed).IsSuccess());
    }
    EXPECT_TRUE(m_manager->IsQueueBound(expiring));
    EXPECT_EQ(session.Bound(), 2u);
    {
        InSession in(session);
        EXPECT_TRUE(m_manager->DestroyQueue(removed).IsSuccess());
    }
    EXPECT_EQ(session.Bound(), 1u) << "a destroyed queue is unbound";

    // The absorber runs inside the session because the queue answers its creator; under another
    // unprivileged user the call would return at once instead of waiting.
    std::future<Absorbed> pending = StartAbsorb(expiring, &session);
    ASSERT_TRUE(AbsorberWaits());
    session.End();
    Absorbed a = Finish(pending, expiring);
    EXPECT_EQ(TextOf(a.result), kTextConsumeNotFound);
    EXPECT_EQ(m_manager->QueueCount(), 0u);
    EXPECT_FALSE(m_manager->IsQueueBound(expiring)) << "the expired id stays in the store";

    // Made without a context: bound to nothing.
    const uint32_t unbound = Queue(5);
    EXPECT_FALSE(m_manager->IsQueueBound(unbound));
}

TEST_F(EventManagerTest, AQueueWhoseSessionBindingFailsIsRemovedAgain)
{
    InstalledContexts contexts;
    // The second argument is what Code() returns, so the check below shows that the binding's own
    // error reaches the caller unchanged.
    contexts.contexts->registerFailure = Common::Error(1, 0x00EE0077);
    TestSession session(u"S-1-22-1-1001");
    // Needed for the failure to occur at all: without a context the queue is bound to nothing and
    // there is no binding to fail.
    InSession in(session);
    // A value that a fresh manager would not give out, so any write to the output parameter shows.
    // On failure it must stay untouched.
    uint32_t id = 0xABCD;
    EXPECT_EQ(m_manager->CreateQueue(5, id).Code(), 0x00EE0077u);
    EXPECT_EQ(id, 0xABCDu) << "an id was returned";
    EXPECT_EQ(m_manager->QueueCount(), 0u);
}

TEST_F(EventManagerTest, TheComponentEntryAnswersItsKeys)
{
    Core::ComponentList list;
    AddEventManagerComponent(list);
    ASSERT_EQ(list.size(), 1u);
    ComponentManagement::Component& component = *list[0].component;
    EXPECT_EQ(component.GetNumber(), 132u);
    EXPECT_EQ(component.GetName(), "EventManager");
    EXPECT_EQ(component.GetInterfaceVersion(), 1u);
    EXPECT_EQ(component.GetSecondVersion(), 1u);
    EventManagerImpl* impl = component.Find<EventManagerImpl>();
    ASSERT_NE(impl, nullptr);
    // Both sides are converted to the same base before they are compared, since an object with
    // several bases can have a different address for each of them.
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(impl), &component);
    EXPECT_EQ(component.Find<EventManager>(), static_cast<EventManager*>(impl));
    EXPECT_EQ(component.Find<ComponentManagement::Component>(), &component);
    ASSERT_TRUE(list[0].stub);
    EXPECT_EQ(list[0].stub->GetComponentInfo().GetComponentId(), 132u);
}

}  // namespace

namespace {

// A zero is treated differently for the two values: a drain timeout of 0 is taken as it stands,
// while a queue limit of 0 gives the default of 10000.
TEST(EventManagerSettingsTest, TheBoundsComeFromTheSettingsKeyAndAZeroLimitKeepsTheDefault)
{
    EventsTesting::PrepareMachineStore();
    const std::u16string key = u"Software\\Vornite\\PlateMarshal\\Settings";
    struct Row {
        const char* what;
        int64_t drain, limit;  // -1: no value
        uint32_t drainMs, queueLimit;
    } rows[] = {
        {"no values", -1, -1, 5000, 10000},
        {"both set", 250, 40, 250, 40},
        {"a zero limit", 0, 0, 0, 10000},
    };
    for (const Row& r : rows) {
        // Both values are written or deleted for each row, so nothing is carried over from the row
        // before.
        const std::pair<const char16_t*, int64_t> values[] = {{u"EventDrainTimeout", r.drain},
                                                               {u"EventQueueLimit", r.limit}};
        for (const auto& value : values) {
            if (value.second < 0)
                Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, value.first);
            else
                ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, value.first,
                                                  Common::RegVariant(uint32_t(value.second)))
                                .IsSuccess());
        }
        const EventManagement::EventManagerSettings settings = EventManagement::ReadEventManagerSettings();
        EXPECT_EQ(settings.drainTimeoutMs, r.drainMs) << r.what;
        EXPECT_EQ(settings.queueLimit, r.queueLimit) << r.what;
    }
    // The last row leaves both values at 0, so they are removed to let later reads of the key find
    // the defaults again.
    Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, u"EventDrainTimeout");
    Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, u"EventQueueLimit");
}

}  // namespace
