#pragma once
// EventManagement::EventManagerImpl: the event manager of the agent, component 132
// "EventManager". Every event raised in the process comes here; the manager
//   - stamps it: a null MachineID becomes this machine's id (ZUL::GetCurrentMachineId, read
//     at construction), a Time of 0 the current UTC time in seconds;
//   - hands it to its local subscribers (EventSubscriber), handlers of the event's Type
//     first, then those of type 0: Dispatch through its event thread and up to 10 handler
//     threads, DispatchSynchronously on the calling thread;
//   - appends it to every remote queue of its Type or of type 0, from which clients take
//     events with AbsorbQueue, unless the raising thread is inside a transaction.
//
// Transactions (DB::Transactable) are per thread and nest: an event raised by a thread
// inside one (by either dispatch form) is held with the innermost level, moves to the
// enclosing level at a nested Commit, reaches the remote queues at the outermost Commit and
// is dropped at the Rollback of its level. Local subscribers get it at once. Commit or
// Rollback without a Begin throws 0x840008 (text 450). A thread that ends inside a
// transaction leaves nothing behind.
//
// Queues: ids from 1, never reused. A queue created by a remote request belongs to the
// caller's user and to its client session: the session's end destroys it, and another
// user's AbsorbQueue, CancelQueueAbsorbing and DestroyQueue find no queue unless the caller
// holds the administrator privilege (callers in the process have full access; Dispatch is
// open to every peer). A queue holds at most the configured number of events: past it the
// oldest is dropped and the loss is logged at level 3.
//   AbsorbQueue waits until the queue is ready, then returns its events in order; a wait
//   ended by CancelQueueAbsorbing on an empty queue fails with 0x84000a (text 444), one ended
//   by DestroyQueue with code 1 "Consume queue failed: queue not found". Unknown ids: code 1
//   with the texts below; DestroyQueue of an unknown id succeeds.
//
// Lifecycle: initialise starts the handler threads and the event thread; deinitialise lets
// the event thread deliver what is pending (bounded by the configured time; what is left is
// logged at level 3 with its count), stops the handler threads (waiting for the running
// ones), and destroys every queue, waking its absorber. A Dispatch after deinitialise still
// stamps the event and appends it to the queues made since; it waits in the pending list,
// which no thread takes from any more, until the manager goes. The remote methods return
// their Common::Error and never throw.
#include "binding/component.h"
#include "binding/component_model_provider.h"
#include "common/event.h"
#include "common/guid.h"
#include "common/sync.h"
#include "common/thread.h"
#include "core/zul/multi_event.h"
#include "events/event_manager.h"
#include "events/event_subscriber_base.h"
#include "events/handler_threads.h"
#include "events/object_storage.h"
#include "serialization/db/transactable.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace EventManagement {

namespace Detail {
struct TransactionTable;
}

// Fixed texts of the queue failures (code 1).
extern const char kTextAbsorbNotFound[];   // "Absorb queue failed: queue not found."
extern const char kTextConsumeNotFound[];  // "Consume queue failed: queue not found"
extern const char kTextCancelNotFound[];   // "Failed to cancel queue absorbing: queue not found."

enum EventManagerError : uint32_t {
    kErrorTransactionNotStarted = 0x840008,  // catalogue text 450
    kErrorAbsorbCancelled = 0x84000a,        // catalogue text 444
};

// The manager's bounds, from the DWORD values "EventDrainTimeout" (milliseconds) and
// "EventQueueLimit" (events; 0 keeps the default) under the key that the resource value
// "registry_settings" names.
struct EventManagerSettings {
    uint32_t drainTimeoutMs = 5000;
    uint32_t queueLimit = 10000;
};
EventManagerSettings ReadEventManagerSettings();

constexpr uint32_t kHandlerThreads = 10;

class EventManagerImpl : public EventManager,
                         public ComponentManagement::Component,
                         public DB::Transactable,
                         public EventSubscriberBase,
                         public DB::ObjectStorage<uint32_t>::ExpirationHandler {
public:
    explicit EventManagerImpl(const EventManagerSettings& settings = ReadEventManagerSettings());
    ~EventManagerImpl() override;

    uint32_t GetNumber() const override { return kEventManagerId; }
    std::string GetName() const override { return kEventManagerName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    uint64_t GetSecondVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void Deinitialize() override;
    void PostInitialize() override {}

    Common::Error Dispatch(const EventPtr& event) override;
    // Stamps the event, calls the local subscribers on this thread (their results are
    // dropped) and fans it out as Dispatch does.
    virtual Common::Error DispatchSynchronously(const EventPtr& event);

    Common::Error CreateQueue(uint32_t type, uint32_t& id) override;
    Common::Error DestroyQueue(uint32_t id) override;
    Common::Error ConsumeQueue(uint32_t id, EventHandler& handler) override;
    Common::Error AbsorbQueue(uint32_t id, EventList& events) override;
    Common::Error CancelQueueAbsorbing(uint32_t id) override;

    void Begin() override;
    void Commit() override;
    void Rollback() override;

    void OnExpired(const uint32_t& id) override;

    // For tests: the number of remote queues, the events a queue holds, whether an id is
    // bound to a session, how many AbsorbQueue calls wait, how many threads are inside a
    // transaction, how many events wait for the event thread.
    size_t QueueCount();
    size_t QueuedEvents(uint32_t id);
    bool IsQueueBound(uint32_t id);
    size_t WaitingAbsorbers() const { return m_waitingAbsorbers; }
    size_t TransactionThreads();
    size_t PendingEvents();

    // One remote queue.
    struct EventQueueDesc {
        std::list<EventPtr> events;
        Common::CriticalSection lock;
        uint32_t type = 0;
        boost::shared_ptr<Common::Event> ready;
        // The user (SID text) whose request made it; empty when made in the process.
        std::u16string owner;
        bool owned = false;
        // Events dropped at the limit since the queue was last consumed.
        uint64_t dropped = 0;
    };
    typedef boost::shared_ptr<EventQueueDesc> EventQueueDescPtr;

private:
    class EventSucker;

    void Stamp(Event& event) const;
    // Keeps the event with the thread's innermost transaction level; false outside one.
    bool HoldInTransaction(const EventPtr& event);
    void FanOut(const EventPtr& event);
    void AppendToQueues(const EventPtr& event);
    // Hands the event to its subscribers' handler threads; false when the delivery was cut
    // short (the handler threads stopped, or the drain time ran out).
    bool Deliver(const EventPtr& event);
    // The same, a failure to start a handler thread logged at level 3.
    bool DeliverLogged(const EventPtr& event);
    bool AcquireHandlerSlot();
    void DeliverSynchronously(const EventPtr& event);
    EventPtr TakePending();
    void EventThread();
    // Hands out what is pending until the drain time runs out; `left` events were lost
    // already.
    void Drain(size_t left);
    EventQueueDescPtr FindQueue(uint32_t id);
    // Whether the caller may act on the queue: its creator, a privileged caller, or code
    // of the process.
    static bool MayAccess(const EventQueueDesc& queue);
    // The queue of the id when the caller may act on it; null otherwise.
    EventQueueDescPtr FindAccessible(uint32_t id);
    void RemoveQueue(uint32_t id);
    std::vector<EventPtr> PopLevel();

    EventManagerSettings m_settings;

    std::list<EventPtr> m_pending;
    Common::CriticalSection m_pendingLock;  // guards m_pending and the wake signal's id 1
    ZUL::MultiEvent m_wake;                 // 1: events pending (manual), 0: stop

    std::map<uint32_t, EventQueueDescPtr> m_queues;
    Common::CriticalSection m_queueLock;  // guards m_queues and m_nextQueueId
    uint32_t m_nextQueueId = 1;

    std::unique_ptr<Common::Thread> m_eventThread;
    std::atomic<size_t> m_waitingAbsorbers{0};
    // When deinitialise began, the steady-clock milliseconds by which pending events must be
    // handed out; 0 before.
    std::atomic<int64_t> m_drainDeadline{0};
    Common::GUID m_machineId;

    boost::shared_ptr<Detail::TransactionTable> m_transactions;

    std::unique_ptr<DB::ObjectStorageImpl<uint32_t>> m_expiry;
    std::unique_ptr<ThreadedDispatcher> m_dispatcher;
};

// Appends the event manager's entry to the module's component list: a new manager with its
// stub, registered under the keys of ComponentManagement::Component,
// EventManagement::EventManager and EventManagement::EventManagerImpl (the key through
// which the event senders find it). Failures are thrown.
void AddEventManagerComponent(Core::ComponentList& list);

}  // namespace EventManagement
