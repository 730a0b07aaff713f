#include "events/event_manager_impl.h"

#include "binding/component_registration.h"
#include "common/resource.h"
#include "common/trace.h"
#include "common/windows_registry.h"
#include "core/zul/machine_id.h"
#include "core/zul/owner_access.h"
#include "core/zul/time_helpers.h"
#include "platform/thread_id.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <chrono>

namespace EventManagement {

const char kTextAbsorbNotFound[] = "Absorb queue failed: queue not found.";
const char kTextConsumeNotFound[] = "Consume queue failed: queue not found";
const char kTextCancelNotFound[] = "Failed to cancel queue absorbing: queue not found.";

namespace {

enum : uint64_t {
    kSiteAbsorbNotFound = 0x0084011100000001ull,
    kSiteConsumeNotFound = 0x0084011100000002ull,
    kSiteCancelNotFound = 0x0084011100000003ull,
    kSiteAbsorbCancelled = 0x0084011100000004ull,
    kSiteNoTransaction = 0x0084011100000005ull,
};

constexpr uint32_t kTextAbsorbCancelled = 444;
constexpr uint32_t kTextNoTransaction = 450;

// Ids of the wake signal.
constexpr uint32_t kStopRequest = 0;
constexpr uint32_t kEventsPending = 1;

// How long the event thread waits for a handler slot before it looks whether it is to stop.
constexpr uint32_t kSlotPollMs = 100;

int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace Detail {

// The transactions of one manager: per thread id, its levels, innermost last.
struct TransactionTable {
    typedef std::vector<std::vector<EventPtr>> Levels;
    Common::CriticalSection lock;
    std::map<uint32_t, Levels> threads;
};

}  // namespace Detail

namespace {

// The tables in which the current thread has begun a transaction: when the thread ends,
// its records go, so that a later thread with the same id starts with none.
struct ThreadTransactions {
    std::vector<boost::weak_ptr<Detail::TransactionTable>> tables;

    void Note(const boost::shared_ptr<Detail::TransactionTable>& table)
    {
        tables.erase(std::remove_if(tables.begin(), tables.end(),
                                    [](const boost::weak_ptr<Detail::TransactionTable>& t) { return t.expired(); }),
                     tables.end());
        for (const auto& t : tables)
            if (t.lock() == table)
                return;
        tables.push_back(table);
    }
    ~ThreadTransactions()
    {
        const uint32_t self = Platform::CurrentThreadId();
        for (const auto& t : tables) {
            boost::shared_ptr<Detail::TransactionTable> table = t.lock();
            if (!table)
                continue;
            Common::CriticalSectionGuard hold(table->lock);
            table->threads.erase(self);
        }
    }
};

thread_local ThreadTransactions t_transactions;

}  // namespace

EventManagerSettings ReadEventManagerSettings()
{
    EventManagerSettings settings;
    const char16_t* key = Common::Resource::GetValue("registry_settings");
    if (!key)
        return settings;
    const Windows::Registry::Location machine(0);
    settings.drainTimeoutMs =
        Windows::Registry::ReadDwordValue(machine, key, u"EventDrainTimeout", settings.drainTimeoutMs);
    const uint32_t limit = Windows::Registry::ReadDwordValue(machine, key, u"EventQueueLimit", settings.queueLimit);
    if (limit != 0)
        settings.queueLimit = limit;
    return settings;
}

// Takes the events of a queue into an absorber's list, as copies.
class EventManagerImpl::EventSucker : public EventHandler {
public:
    explicit EventSucker(EventList& events) : m_events(events) {}
    Common::Error Handle(const EventPtr& event) override
    {
        m_events.push_back(*event);
        return Common::Error::NoError();
    }

private:
    EventList& m_events;
};

EventManagerImpl::EventManagerImpl(const EventManagerSettings& settings)
    : m_settings(settings),
      m_machineId(ZUL::GetCurrentMachineId()),
      m_transactions(boost::make_shared<Detail::TransactionTable>()),
      m_expiry(new DB::ObjectStorageImpl<uint32_t>(*this)),
      m_dispatcher(new ThreadedDispatcher(kHandlerThreads))
{
    Register<ComponentManagement::Component>(this);
    m_wake.AddEvent(kEventsPending);
}

EventManagerImpl::~EventManagerImpl()
{
    Deinitialize();
    m_dispatcher.reset();
    m_expiry.reset();
}

void EventManagerImpl::Initialize(ComponentManagement::ComponentManager*)
{
    m_dispatcher->Start();
    m_eventThread.reset(new Common::Thread(boost::function<void()>([this] { EventThread(); })));
}

void EventManagerImpl::Deinitialize()
{
    if (m_eventThread) {
        m_drainDeadline = SteadyMilliseconds() + m_settings.drainTimeoutMs;
        m_wake.Signal(kStopRequest);
        m_eventThread->TimedWait(Common::kInfinite);
        m_eventThread.reset();
    }
    m_dispatcher->Stop();
    for (;;) {
        uint32_t id = 0;
        {
            Common::CriticalSectionGuard hold(m_queueLock);
            if (m_queues.empty())
                break;
            id = m_queues.begin()->first;
        }
        // Unbound outside the queue-table lock: unbinding waits for a session end under way,
        // which takes that lock.
        m_expiry->Remove(id);
        RemoveQueue(id);
    }
}

void EventManagerImpl::Stamp(Event& event) const
{
    if (event.MachineID == Common::GUID())
        event.MachineID = m_machineId;
    if (event.Time == 0)
        event.Time = ZUL::GetCurrentTimeSeconds();
}

Common::Error EventManagerImpl::Dispatch(const EventPtr& event)
{
    if (!event)
        return Common::Error::NoError();
    // Also after the stop: the event then waits in the pending list, and the queues made
    // since still receive it.
    Stamp(*event);
    {
        Common::CriticalSectionGuard hold(m_pendingLock);
        m_pending.push_back(event);
        m_wake.Signal(kEventsPending);
    }
    FanOut(event);
    return Common::Error::NoError();
}

Common::Error EventManagerImpl::DispatchSynchronously(const EventPtr& event)
{
    if (!event)
        return Common::Error::NoError();
    Stamp(*event);
    DeliverSynchronously(event);
    FanOut(event);
    return Common::Error::NoError();
}

void EventManagerImpl::DeliverSynchronously(const EventPtr& event)
{
    ReadGuard hold(*this);
    for (const Delivery& d : DeliveriesOf(event->Type)) {
        try {
            d.handler->Handle(event);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
        } catch (...) {
            Common::Trace::LogMessageA(Common::Trace::kWarning, 0, 0, "an event handler failed");
        }
    }
}

bool EventManagerImpl::HoldInTransaction(const EventPtr& event)
{
    Common::CriticalSectionGuard hold(m_transactions->lock);
    auto found = m_transactions->threads.find(Platform::CurrentThreadId());
    if (found == m_transactions->threads.end() || found->second.empty())
        return false;
    found->second.back().push_back(event);
    return true;
}

void EventManagerImpl::FanOut(const EventPtr& event)
{
    if (HoldInTransaction(event))
        return;
    AppendToQueues(event);
}

void EventManagerImpl::AppendToQueues(const EventPtr& event)
{
    Common::CriticalSectionGuard hold(m_queueLock);
    for (const auto& entry : m_queues) {
        EventQueueDesc& queue = *entry.second;
        if (queue.type != 0 && queue.type != event->Type)
            continue;
        {
            Common::CriticalSectionGuard holdQueue(queue.lock);
            queue.events.push_back(event);
            if (queue.events.size() > m_settings.queueLimit) {
                queue.events.pop_front();
                if (queue.dropped++ == 0) {
                    const std::string line = "event queue " + std::to_string(entry.first) + " holds " +
                                             std::to_string(m_settings.queueLimit) +
                                             " events: the oldest are dropped until it is absorbed";
                    Common::Trace::LogMessageA(Common::Trace::kWarning, 0, 0, line.c_str());
                }
            }
        }
        queue.ready->Set();
    }
}

EventPtr EventManagerImpl::TakePending()
{
    Common::CriticalSectionGuard hold(m_pendingLock);
    if (m_pending.empty()) {
        m_wake.ResetEvent(kEventsPending);
        return EventPtr();
    }
    EventPtr event = m_pending.front();
    m_pending.pop_front();
    if (m_pending.empty())
        m_wake.ResetEvent(kEventsPending);
    return event;
}

bool EventManagerImpl::AcquireHandlerSlot()
{
    for (;;) {
        uint32_t wait = kSlotPollMs;
        const int64_t deadline = m_drainDeadline;
        if (deadline != 0) {
            const int64_t left = deadline - SteadyMilliseconds();
            if (left <= 0)
                return false;
            wait = static_cast<uint32_t>(std::min<int64_t>(left, kSlotPollMs));
        }
        if (m_dispatcher->AcquireSlot(wait))
            return true;
        if (!m_dispatcher->Accepting())
            return false;
    }
}

bool EventManagerImpl::Deliver(const EventPtr& event)
{
    std::vector<Delivery> deliveries;
    {
        // Copied, so that no lock is held while the slots are busy: a handler may subscribe.
        ReadGuard hold(*this);
        deliveries = DeliveriesOf(event->Type);
    }
    for (const Delivery& d : deliveries) {
        if (!AcquireHandlerSlot())
            return false;
        ReadGuard hold(*this);
        // A handler unsubscribed meanwhile may be gone.
        if (!IsSubscribed(d)) {
            m_dispatcher->ReleaseSlot();
            continue;
        }
        m_dispatcher->DispatchOnSlot(*d.handler, event);
    }
    return true;
}

void EventManagerImpl::EventThread()
{
    // An event in hand when the stop came and the time ran out counts as not delivered.
    size_t cutShort = 0;
    for (;;) {
        const uint32_t id = m_wake.Wait();
        if (id != kEventsPending)
            break;
        EventPtr event = TakePending();
        if (event && !DeliverLogged(event))
            ++cutShort;
    }
    Drain(cutShort);
}

bool EventManagerImpl::DeliverLogged(const EventPtr& event)
{
    try {
        return Deliver(event);
    } catch (const Common::Error& e) {
        // A handler thread that could not start loses this delivery, not the event thread.
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return true;
    }
}

void EventManagerImpl::Drain(size_t left)
{
    for (;;) {
        EventPtr event = TakePending();
        if (!event)
            break;
        if (!DeliverLogged(event)) {
            ++left;
            break;
        }
    }
    {
        Common::CriticalSectionGuard hold(m_pendingLock);
        left += m_pending.size();
        m_pending.clear();
        m_wake.ResetEvent(kEventsPending);
    }
    if (left != 0) {
        const std::string line =
            "the event manager stopped with " + std::to_string(left) + " events not delivered to its subscribers";
        Common::Trace::LogMessageA(Common::Trace::kWarning, 0, 0, line.c_str());
    }
}

EventManagerImpl::EventQueueDescPtr EventManagerImpl::FindQueue(uint32_t id)
{
    Common::CriticalSectionGuard hold(m_queueLock);
    auto found = m_queues.find(id);
    return found == m_queues.end() ? EventQueueDescPtr() : found->second;
}

bool EventManagerImpl::MayAccess(const EventQueueDesc& queue)
{
    // Called without the queue-table lock: the caller's context is asked, and session ends
    // (which take that lock) may be delivered under the context's own locks.
    return !queue.owned || ZUL::CheckOwnerAccess(queue.owner);
}

EventManagerImpl::EventQueueDescPtr EventManagerImpl::FindAccessible(uint32_t id)
{
    EventQueueDescPtr queue = FindQueue(id);
    if (queue && !MayAccess(*queue))
        return EventQueueDescPtr();
    return queue;
}

Common::Error EventManagerImpl::CreateQueue(uint32_t type, uint32_t& id)
{
    try {
        EventQueueDescPtr queue = boost::make_shared<EventQueueDesc>();
        queue->type = type;
        queue->ready = boost::make_shared<Common::Event>(true, false);
        if (ZUL::HasOperationalContext()) {
            ZUL::GetCurrentUserId(queue->owner);
            queue->owned = true;
        }
        uint32_t created = 0;
        {
            Common::CriticalSectionGuard hold(m_queueLock);
            created = m_nextQueueId++;
            m_queues[created] = queue;
        }
        // Outside the queue-table lock, which the session's end takes.
        try {
            m_expiry->Add(created);
        } catch (...) {
            RemoveQueue(created);
            throw;
        }
        id = created;
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

void EventManagerImpl::RemoveQueue(uint32_t id)
{
    Common::CriticalSectionGuard hold(m_queueLock);
    auto found = m_queues.find(id);
    if (found == m_queues.end())
        return;
    // The absorber keeps the ready event alive while it wakes.
    found->second->ready->Set();
    m_queues.erase(found);
}

Common::Error EventManagerImpl::DestroyQueue(uint32_t id)
{
    try {
        EventQueueDescPtr queue = FindQueue(id);
        if (queue && !MayAccess(*queue))
            // Another user's queue is not there for this caller.
            return Common::Error::NoError();
        m_expiry->Remove(id);
        RemoveQueue(id);
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error EventManagerImpl::ConsumeQueue(uint32_t id, EventHandler& handler)
{
    try {
        Common::CriticalSectionGuard hold(m_queueLock);
        auto found = m_queues.find(id);
        if (found == m_queues.end())
            return Common::Error(kSiteConsumeNotFound, 1, kTextConsumeNotFound);
        EventQueueDesc& queue = *found->second;
        Common::CriticalSectionGuard holdQueue(queue.lock);
        for (const EventPtr& event : queue.events) {
            try {
                handler.Handle(event);
            } catch (const Common::Error& e) {
                Common::Trace::LogError(Common::Trace::kWarning, e);
            }
        }
        queue.events.clear();
        queue.ready->Reset();
        if (queue.dropped != 0) {
            const std::string line = "event queue " + std::to_string(id) + " lost " + std::to_string(queue.dropped) +
                                     " events at its limit";
            Common::Trace::LogMessageA(Common::Trace::kWarning, 0, 0, line.c_str());
            queue.dropped = 0;
        }
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error EventManagerImpl::AbsorbQueue(uint32_t id, EventList& events)
{
    try {
        EventQueueDescPtr queue = FindAccessible(id);
        if (!queue)
            return Common::Error(kSiteAbsorbNotFound, 1, kTextAbsorbNotFound);
        boost::shared_ptr<Common::Event> ready = queue->ready;
        queue.reset();
        ++m_waitingAbsorbers;
        ready->Wait();
        --m_waitingAbsorbers;
        const size_t before = events.size();
        EventSucker sucker(events);
        Common::Error consumed = static_cast<EventAccumulator&>(*this).ConsumeQueue(id, sucker);
        if (consumed.IsSuccess() && events.size() == before)
            return Common::Error::FromCatalogue(kSiteAbsorbCancelled, kErrorAbsorbCancelled, kTextAbsorbCancelled);
        return consumed;
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error EventManagerImpl::CancelQueueAbsorbing(uint32_t id)
{
    try {
        EventQueueDescPtr queue = FindAccessible(id);
        if (!queue)
            return Common::Error(kSiteCancelNotFound, 1, kTextCancelNotFound);
        queue->ready->Set();
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

void EventManagerImpl::OnExpired(const uint32_t& id)
{
    try {
        RemoveQueue(id);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
}

void EventManagerImpl::Begin()
{
    t_transactions.Note(m_transactions);
    Common::CriticalSectionGuard hold(m_transactions->lock);
    m_transactions->threads[Platform::CurrentThreadId()].emplace_back();
}

std::vector<EventPtr> EventManagerImpl::PopLevel()
{
    auto found = m_transactions->threads.find(Platform::CurrentThreadId());
    if (found == m_transactions->threads.end() || found->second.empty())
        throw Common::Error::FromCatalogue(kSiteNoTransaction, kErrorTransactionNotStarted, kTextNoTransaction);
    std::vector<EventPtr> events = std::move(found->second.back());
    found->second.pop_back();
    if (found->second.empty())
        m_transactions->threads.erase(found);
    return events;
}

void EventManagerImpl::Commit()
{
    std::vector<EventPtr> events;
    {
        Common::CriticalSectionGuard hold(m_transactions->lock);
        events = PopLevel();
        auto found = m_transactions->threads.find(Platform::CurrentThreadId());
        if (found != m_transactions->threads.end()) {
            // A nested level: its events join the enclosing one.
            std::vector<EventPtr>& enclosing = found->second.back();
            enclosing.insert(enclosing.end(), events.begin(), events.end());
            return;
        }
    }
    for (const EventPtr& event : events)
        AppendToQueues(event);
}

void EventManagerImpl::Rollback()
{
    Common::CriticalSectionGuard hold(m_transactions->lock);
    PopLevel();
}

size_t EventManagerImpl::QueueCount()
{
    Common::CriticalSectionGuard hold(m_queueLock);
    return m_queues.size();
}

bool EventManagerImpl::IsQueueBound(uint32_t id) { return m_expiry->IsBound(id); }

size_t EventManagerImpl::QueuedEvents(uint32_t id)
{
    EventQueueDescPtr queue = FindQueue(id);
    if (!queue)
        return 0;
    Common::CriticalSectionGuard hold(queue->lock);
    return queue->events.size();
}

size_t EventManagerImpl::TransactionThreads()
{
    Common::CriticalSectionGuard hold(m_transactions->lock);
    return m_transactions->threads.size();
}

size_t EventManagerImpl::PendingEvents()
{
    Common::CriticalSectionGuard hold(m_pendingLock);
    return m_pending.size();
}

void AddEventManagerComponent(Core::ComponentList& list)
{
    ComponentManagement::AddComponent<EventManagerComponentStubImpl, EventManagerImpl, EventManager>(
        list, std::unique_ptr<EventManagerImpl>(new EventManagerImpl));
}

}  // namespace EventManagement
