/*
 * Passes a manager's events on to handlers filed under their key and keeps the records needed to
 * undo the subscriptions. Subscribe asks the manager about a Type not yet in m_types, then files
 * the handler in m_handlers; Handle looks it up there. UnsubscribeAll empties both records but
 * leaves the manager attached, so it has to run before Attach(nullptr) takes the pointer away.
 */
#include "events/client_event_dispatcher.h"

#include "common/trace.h"

#include <vector>

namespace EventManagement {

namespace {
enum : uint64_t {
    kSiteResetFailed = 0x0084012200000001ull,
    kSiteNotSet = 0x0084012200000002ull,
    kSiteUnsubscribeNotSet = 0x0084012200000003ull,
    kSiteProcessingFailed = 0x0084012200000004ull,
};
}  // namespace

ClientEventDispatcher::~ClientEventDispatcher()
{
    // An owner that unsubscribed everything and detached at its stop leaves nothing to
    // undo; only registrations still held are worth the call (and its complaint when
    // detached: the manager may still hold this dispatcher).
    bool registered = false;
    {
        // Released before UnsubscribeAll, which calls the manager without the lock.
        Common::CriticalSectionGuard hold(m_lock);
        registered = !m_types.empty() || !m_handlers.empty();
    }
    if (registered)
        UnsubscribeAll();
}

void ClientEventDispatcher::Attach(EventManager* manager)
{
    Common::CriticalSectionGuard hold(m_lock);
    // Null always passes, so detaching twice does no harm, but attaching the same manager again is
    // refused like any other.
    if (m_manager && manager)
        throw Common::Error::FromCatalogue(kSiteResetFailed, ErrorCode::kDispatcherResetFailed,
                                           CatalogueText::kDispatcherResetFailed);
    m_manager = manager;
}

void ClientEventDispatcher::Subscribe(const EventKey& key, std::unique_ptr<EventHandler> handler)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (!m_manager) {
        Common::Error e =
            Common::Error::FromCatalogue(kSiteNotSet, ErrorCode::kDispatcherNotSet, CatalogueText::kDispatcherNotSet);
        Common::Trace::LogError(Common::Trace::kError, e);
        throw e;
    }
    // The manager is asked before anything is recorded. On a throw the handler still belongs to
    // the unique_ptr, which deletes it.
    if (m_types.count(key.Type) == 0) {
        Common::Error e = m_manager->Subscribe(key.Type, *this);
        if (e.IsFailure()) {
            Common::Trace::LogError(Common::Trace::kError, e);
            throw e;
        }
    }
    // The set orders handlers by pointer comparison, not by registration, so nothing may rely on
    // the order in which those of one key run.
    m_handlers[key].insert(boost::shared_ptr<EventHandler>(handler.release()));
    m_types.insert(key.Type);
}

void ClientEventDispatcher::UnsubscribeAll()
{
    EventManager* manager = nullptr;
    // A set folds the repeats of the multiset: registrations for 4, 4 and 6 give two Unsubscribe
    // calls.
    std::set<uint32_t> types;
    {
        Common::CriticalSectionGuard hold(m_lock);
        manager = m_manager;
        types.insert(m_types.begin(), m_types.end());
    }
    // The records stay, so a call after a new Attach can still undo them.
    if (!manager) {
        Common::Trace::LogError(Common::Trace::kWarning,
                                Common::Error::FromCatalogue(kSiteUnsubscribeNotSet, ErrorCode::kUnsubscribeNotSet,
                                                             CatalogueText::kUnsubscribeNotSet));
        return;
    }
    for (uint32_t type : types) {
        Common::Error e = manager->Unsubscribe(type, *this);
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    // The handlers are released outside the lock: a handler's end may want to reach back.
    std::map<EventKey, HandlerSet> released;
    {
        Common::CriticalSectionGuard hold(m_lock);
        released.swap(m_handlers);
        m_types.clear();
    }
}

Common::Error ClientEventDispatcher::Handle(const EventPtr& event)
{
    if (!event)
        return Common::Error();
    Common::CriticalSectionGuard hold(m_lock);
    auto found = m_handlers.find(EventKey(event->Type, event->SubType));
    if (found == m_handlers.end())
        return Common::Error();
    // A copy: a handler may register another one meanwhile.
    const HandlerSet handlers = found->second;
    Common::Error lastFailure;
    // The copied pointers keep each handler alive even if one of them calls UnsubscribeAll. A
    // handler added meanwhile first runs at the next event.
    for (const auto& handler : handlers) {
        Common::Error e = handler->Handle(event);
        if (e.IsFailure())
            lastFailure = e;
    }
    if (lastFailure.IsSuccess())
        return Common::Error();
    Common::Error failed = Common::Error::FromCatalogue(kSiteProcessingFailed, ErrorCode::kProcessingFailed,
                                                        CatalogueText::kProcessingFailed);
    failed.SetCause(lastFailure);
    return failed;
}

}  // namespace EventManagement
