/*
 * Moves uploaded cards from the caller's thread to one worker thread that hands them to the
 * registry. AddCards stores the cards in the inbox queue and signals an event; the worker loop
 * drains the queue, then waits for new cards, a timeout or a stop. Each card is taken, handled and
 * only then committed, and a failed one is pushed to the second queue before that commit. m_lock
 * covers the queue operations but not the handler call, while m_workerLock covers starting and
 * stopping the thread.
 */
#include "datasync/incoming_queue_handler.h"

#include "common/registry.h"
#include "common/resource.h"
#include "common/timeout_monitor.h"
#include "common/trace.h"
#include "datasync/sync_error.h"
#include "datasync/zul/sync_settings.h"

#include <boost/variant/get.hpp>

namespace DataSynchronization {

namespace {

const uint64_t kSiteNotProcessed = 0x00B2012100000001ull;

// The number of a text of decimal digits that fits 32 bits.
bool ParseDecimal(const std::u16string& text, uint32_t& value)
{
    // Ten digits are enough for 4294967295, and the cap also keeps n far from overflowing its 64
    // bits. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (n > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

// Tries the registry value as a number first, then as decimal text: a stored text "2500" gives
// 2500, while "25x" falls through to the default. A failed read gives the default as well.
uint32_t GetCardProcessingTimeout()
{
    Common::RegVariant value;
    const std::u16string name = Common::Resource::GetString("card_processing_timeout_valuename");
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, ZUL::GetSyncSiteKey(), 0, name, value).IsFailure())
        return kDefaultCardProcessingTimeoutMs;
    if (const uint32_t* number = boost::get<uint32_t>(&value))
        return *number;
    uint32_t parsed = 0;
    if (const std::u16string* text = boost::get<std::u16string>(&value)) {
        if (ParseDecimal(*text, parsed))
            return parsed;
    }
    return kDefaultCardProcessingTimeoutMs;
}

IncomingQueueHandler::IncomingQueueHandler(CardHandlerRegistry& registry, uint32_t timeoutMs)
    : IncomingQueueHandler(registry, timeoutMs, DB::OpenInboxQueue(), DB::OpenFailedCardsQueue())
{
}

IncomingQueueHandler::IncomingQueueHandler(CardHandlerRegistry& registry, uint32_t timeoutMs, DB::CardQueuePtr inbox,
                                           DB::CardQueuePtr failed)
    : m_inbox(std::move(inbox)), m_failed(std::move(failed)), m_registry(registry), m_timeoutMs(timeoutMs)
{
    // Only the inbox gets an observer, so merges inside the failed queue are not reported to the
    // registry.
    m_inbox->SetObserver(this);
}

IncomingQueueHandler::~IncomingQueueHandler()
{
    // The worker uses the queues, the events and the registry through this object, so it has to
    // end before any member goes. The observer is cleared next so that the queue keeps no pointer
    // to a destroyed object.
    Stop();
    m_inbox->SetObserver(nullptr);
}

void IncomingQueueHandler::AddCards(const CardList& cards)
{
    {
        Common::CriticalSectionGuard hold(m_lock);
        m_inbox->PushAll(cards);
    }
    // Signalled after m_lock is released, so the woken worker does not run straight into a lock
    // still held here.
    m_events.Signal(kNewCardsEvent);
}

void IncomingQueueHandler::Start()
{
    std::lock_guard<std::mutex> hold(m_workerLock);
    if (m_worker)
        return;
    // A stop request that no worker took (one that ended by itself) must not end this one.
    m_events.ResetEvent(kStopEvent);
    m_worker = Common::ThreadAccessor::CreatePoolThread(&IncomingQueueHandler::WorkerRoutine, this,
                                                        Common::ThreadAccessor::kImpersonated);
}

void IncomingQueueHandler::Stop()
{
    // Held across the Join, so IsRunning and Start wait until the card in hand is done. The worker
    // itself never takes m_workerLock, so the Join cannot deadlock on it.
    std::lock_guard<std::mutex> hold(m_workerLock);
    if (!m_worker)
        return;
    // The one event serves two places: it ends the wait in WorkerLoop and is polled by
    // ProcessInbox between cards.
    m_events.Signal(kStopEvent);
    try {
        m_worker->Join();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
    m_worker.reset();
    m_events.ResetEvent(kStopEvent);
}

bool IncomingQueueHandler::IsRunning()
{
    std::lock_guard<std::mutex> hold(m_workerLock);
    return m_worker != nullptr;
}

void IncomingQueueHandler::Clear()
{
    // One hold covers both queues, so the worker cannot push a failed card between the two calls.
    Common::CriticalSectionGuard hold(m_lock);
    m_failed->Clear();
    m_inbox->Clear();
}

void IncomingQueueHandler::CardsMerged(const Card& pending, const Card& incoming)
{
    m_registry.NotifyMerged(pending, incoming);
}

// Entry point of the pool thread; the argument is the handler that Start passed. Exceptions are
// stopped here because they must not leave a thread routine, and one that gets this far has ended
// the loop.
uint32_t IncomingQueueHandler::WorkerRoutine(void* argument)
{
    try {
        static_cast<IncomingQueueHandler*>(argument)->WorkerLoop();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    } catch (...) {
    }
    return 0;
}

void IncomingQueueHandler::WorkerLoop()
{
    for (;;) {
        // Runs before the first wait, so cards left in the queue by an earlier run are handled
        // without any event.
        ProcessInbox();
        Common::TimeoutMonitor monitor;
        monitor.Start(
            [this](void*) {
                m_events.Signal(kTimeoutEvent);
                return 0u;
            },
            nullptr, m_timeoutMs);
        const uint32_t id = m_events.Wait();
        monitor.Cancel();
        // New cards and a timeout need no telling apart: both lead back to ProcessInbox.
        if (id == kStopEvent)
            return;
    }
}

void IncomingQueueHandler::ProcessInbox()
{
    Card card;
    // The stop check comes before the take, so a card not yet begun stays in the queue for the
    // next start.
    while (!m_events.IsSignaled(kStopEvent) && TakeHead(card)) {
        ProcessCard(card);
        Common::CriticalSectionGuard hold(m_lock);
        // Committing after ProcessCard means that a crash in between repeats the card instead of
        // losing it. A failed card is by then already in m_failed.
        m_inbox->Commit();
    }
}

bool IncomingQueueHandler::TakeHead(Card& card)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (m_inbox->IsEmpty())
        return false;
    // Take leaves the card's file in place; the Commit in ProcessInbox removes it.
    card = m_inbox->Take();
    return true;
}

void IncomingQueueHandler::ProcessCard(const Card& card)
{
    Common::Error result = m_registry.ProcessCard(card);
    if (result.IsSuccess())
        return;
    Common::Error e = Common::Error::FromCatalogue(kSiteNotProcessed, ErrorCode::kCardNotProcessed,
                                                   ErrorCode::kTextCardNotProcessed);
    e.SetCause(result);
    Common::Trace::LogError(Common::Trace::kWarning, e);
    // Taken only now, so AddCards is not held up while a handler runs.
    Common::CriticalSectionGuard hold(m_lock);
    m_failed->Push(card);
}

}  // namespace DataSynchronization
