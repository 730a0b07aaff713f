/*
 * Runs the log view: it takes in rows and events, keeps them through an EventLogger over the
 * store, and answers queries from the same logger. Start builds the logger, hands it the rows that
 * came too early, then starts the event pump and the clean-up. Each entry appended comes back
 * through OnEntryAdded, which passes it to the sinks for tracing, publishing and the periodic
 * check. m_lock guards the logger, the sinks and the pending rows and is held only briefly;
 * m_handOver is taken before it and keeps appended rows in order.
 */
#include "logs/log_view_manager_impl.h"

#include "common/message_catalogue.h"
#include "common/trace.h"
#include "core/zul/owner_access.h"
#include "events/event_manager.h"
#include "logs/context_provider.h"
#include "logs/job_log_access.h"
#include "logs/log_query.h"
#include "logs/message_creator_registry.h"
#include "platform/state_dir.h"

namespace LogViewManagement {

namespace {

const uint64_t kSiteNotStarted = 0x00B3010200000001ull;
const uint64_t kSiteNotPrivileged = 0x00B3010200000002ull;
const uint64_t kSiteClearFailed = 0x00B3010200000003ull;

// Used as the reason of a periodic check when the message catalogue has no text for it.
const char16_t kPeriodicCheckText[] = u"периодическая проверка";

Common::Error NotStarted()
{
    return Common::Error(kSiteNotStarted, ErrorCode::kNotStarted, "The log view has not started.");
}

// The trace level of a row's severity class.
uint32_t TraceLevelOf(uint32_t severityClass)
{
    // A class that is none of the three gets level 0.
    switch (severityClass) {
    case kSeverityInformation:
        return 2;
    case kSeverityWarning:
        return 3;
    case kSeverityError:
        return 4;
    default:
        return 0;
    }
}

// Where each appended entry goes besides the store: the system tracer and the card of the
// entry to the site.
class ComponentSinks : public EntrySinks {
public:
    ComponentSinks(const boost::shared_ptr<LogManagement::SystemTracer>& tracer, DataSynchronization::SyncSite* site,
                   const boost::shared_ptr<Retentions::Engine>& engine)
        : m_tracer(tracer), m_site(site), m_engine(engine)
    {
    }

    void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override
    {
        if (m_tracer)
            m_tracer->Trace(level, source, code, text);
    }
    void Publish(const LogEntry& entry, const LogContext& jobRow) override
    {
        if (m_site)
            PublishLogEntry(*m_site, entry, jobRow);
    }
    void RunCheck(const std::u16string& reason) override
    {
        // The component drops its engine when it stops: later entries start no clean-up.
        if (boost::shared_ptr<Retentions::Engine> engine = m_engine.lock())
            engine->Run(reason);
    }

private:
    boost::shared_ptr<LogManagement::SystemTracer> m_tracer;
    DataSynchronization::SyncSite* m_site;
    // Held weakly so that the sinks, which may outlive a stop, do not keep the engine alive.
    boost::weak_ptr<Retentions::Engine> m_engine;
};

}  // namespace

LogViewManagerImpl::LogViewManagerImpl(const LogStore& store) : m_store(store) {}

// Detached first, so that no one can obtain this component through the job log access while it is
// being taken down.
LogViewManagerImpl::~LogViewManagerImpl()
{
    DetachJobLogAccess(this);
    Deinitialize();
}

// Hands out a shared copy, so a caller can finish its work on the logger even if Deinitialize
// drops it meanwhile. It is null before the hand-over in Start and after Deinitialize.
EventLoggerPtr LogViewManagerImpl::Logger() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_logger;
}

// Sinks set before Start stay in use, because PublishCardHandler makes its own only when there are
// none.
void LogViewManagerImpl::SetEntrySinks(const boost::shared_ptr<EntrySinks>& sinks)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_sinks = sinks;
}

void LogViewManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    m_manager = manager;
    m_tracer.reset(new LogManagement::ConfiguredSystemTracer(manager));
    m_eventManager = ComponentManagement::FindComponentInterface<EventManagement::EventManager>(manager, 132);
    if (!m_eventManager)
        manager->RequireComponent(kLogViewManagerId, 132);
    if (m_eventManager) {
        Common::Error e = m_eventManager->CreateQueue(0, m_queueId);
        if (e.IsFailure())
            throw e;
    }
    // Attached last: if the queue cannot be created, the throw above comes before anyone can reach
    // this component.
    AttachJobLogAccess(this);
}

// The order matters. The card handler and the clean-up use the accessor made by StartLogger, the
// sinks must be in place before pending rows are appended, and the pump asks for the logger that
// HandOverPending installs.
void LogViewManagerImpl::Start()
{
    StartLogger();
    // Made before the first entry can reach the sinks; wired once the store is there.
    m_engine = Retentions::CreateEngine();
    PublishCardHandler();
    HandOverPending();
    StartPump();
    WireCleanup();
}

void LogViewManagerImpl::WireCleanup()
{
    boost::shared_ptr<RulesProvider> rules(new RulesProviderImpl(m_manager));
    boost::shared_ptr<ThresholdCalculator> calculator(new LogsThresholdCalculator(m_accessor));
    m_engine->AddCriterion(boost::shared_ptr<Retentions::ObsolescenceCriterion>(new LogsSizeCriterion(rules, calculator)));
    m_engine->SetCleaner(boost::shared_ptr<Retentions::Cleaner>(new LogsCleaner(m_accessor)));
    m_trigger.reset(new RetentionsCfgChangedTrigger(m_manager, m_engine));
    m_engineLogger = CreateLogsEngineLogger();
    m_engine->AddObserver(m_engineLogger);
}

void LogViewManagerImpl::PublishCardHandler()
{
    m_site = ComponentManagement::FindComponentInterface<DataSynchronization::SyncSite>(
        m_manager, DataSynchronization::kSyncSiteComponent);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_sinks)
            m_sinks.reset(new ComponentSinks(m_tracer, m_site, m_engine));
    }
    // Without a site the sinks are still installed, so entries are traced and checked but not
    // published.
    if (!m_site)
        return;
    m_cardHandler.reset(new LogRowCardHandler(*m_accessor));
    Common::Error e = m_site->PublishCardHandler(LogRowCardHandler::kCardType, m_cardHandler.get(), kLogViewManagerId);
    // A refused handler does not stop the start: the error is logged, and the handler is not given
    // the site.
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, e);
    else
        m_cardHandler->SetSyncSite(m_site);
}

void LogViewManagerImpl::StartLogger()
{
    ContextProviderPtr provider(new PolicyDataProvider(m_manager));
    // Kept apart from m_logger until the hand-over, so that rows arriving in between are still
    // queued and queries still answer that the view has not started.
    m_starting.reset(new EventLogger(this, provider, m_store));
    m_accessor.reset(new LogsAccessorImpl(m_starting));
}

void LogViewManagerImpl::HandOverPending()
{
    // Held until the pending rows are appended. AddRows takes the same mutex, so a row that
    // arrives now waits and lands behind those that came before it.
    std::lock_guard<std::mutex> handOver(m_handOver);
    std::vector<LogEntryPtr> pending;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_logger = m_starting;
        pending.swap(m_pending);
    }
    // Appending tells this component of each entry, which takes the lock.
    if (!pending.empty())
        m_starting->AppendToCommonLog(pending);
    m_starting.reset();
}

void LogViewManagerImpl::StartPump()
{
    if (!m_eventManager)
        return;
    // The pump gets a bare pointer that m_logger keeps valid, so it must be stopped before the
    // logger is released.
    m_pump.reset(new QueueTube(m_eventManager, m_queueId, Logger().get()));
    Common::Error e = m_pump->Start();
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kDebug, e);
}

void LogViewManagerImpl::Deinitialize()
{
    // Every step copes with a part that was never made, so this also serves a component that was
    // not started and the second call from the destructor.
    if (m_engine)
        m_engine->Stop();
    m_trigger.reset();
    m_engineLogger.reset();
    m_engine.reset();
    if (m_pump) {
        Common::Error e = m_pump->Stop();
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kDebug, e);
        m_pump.reset();
    }
    // Withdrawn from the site before it goes, so that the site never calls a handler that
    // is gone.
    m_cardHandler.reset();
    m_site = nullptr;
    m_accessor.reset();
    // Swapped into a local, so that if this was the last reference the logger is destroyed after
    // m_lock has been released.
    EventLoggerPtr logger;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        logger.swap(m_logger);
    }
}

Common::Error LogViewManagerImpl::GetLogs(const RowSelection& selection, uint32_t& totalRows, LogRowList& rows) const
{
    // Emptied before the check, so that a call made too early does not leave the caller with old
    // rows. totalRows is set only once the query has succeeded.
    rows.clear();
    EventLoggerPtr logger = Logger();
    if (!logger)
        return NotStarted();
    try {
        JobLogInfoList logs;
        logger->GetJobLogs(logs);
        totalRows = QueryLogs(logs, selection, rows);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error LogViewManagerImpl::ClearLogs()
{
    EventLoggerPtr logger = Logger();
    if (!logger)
        return NotStarted();
    bool privileged = false;
    // If the privilege cannot be determined the call ends with that error, and nothing is cleared.
    Common::Error e = ZUL::QueryCurrentUserPrivilege(privileged);
    if (e.IsFailure())
        return e;
    if (!privileged)
        return Common::Error::FromCatalogue(kSiteNotPrivileged, ErrorCode::kNotPrivileged,
                                            CatalogueText::kNotPrivileged);
    try {
        logger->ClearLogs();
    } catch (const Common::Error& failure) {
        return failure;
    } catch (const std::exception& failure) {
        // Other standard exceptions become code 1 with their own text, so they do not leave
        // through the interface.
        return Common::Error(kSiteClearFailed, 1, failure.what());
    }
    return Common::Error::NoError();
}

Common::Error LogViewManagerImpl::GetStatistics(const StatisticsFilter&, StatisticsEntryList&) const
{
    return Common::Error::NoError();
}

Common::Error LogViewManagerImpl::GetTotalStatistics(TotalStatistics& statistics) const
{
    EventLoggerPtr logger = Logger();
    if (!logger)
        return NotStarted();
    try {
        JobLogInfoList logs;
        logger->GetJobLogs(logs);
        // Logs with 3, 0 and 5 entries give 8; it is entries that are counted, not jobs.
        uint64_t count = 0;
        for (const JobLogInfo& log : logs)
            count += log.Entries.size();
        statistics.AllLogsCount = count;
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

void LogViewManagerImpl::AddRows(const LogRowList& rows)
{
    std::vector<LogEntryPtr> entries;
    entries.reserve(rows.size());
    for (const LogRow& row : rows)
        entries.push_back(LogRowToEntry(row));
    // Taken before m_lock, as in HandOverPending; the opposite order in one of them could
    // deadlock.
    std::lock_guard<std::mutex> handOver(m_handOver);
    EventLoggerPtr logger;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_logger) {
            // Rows wait here in the order of their arrival until Start hands them over.
            m_pending.insert(m_pending.end(), entries.begin(), entries.end());
            return;
        }
        logger = m_logger;
    }
    // Called without m_lock, because OnEntryAdded takes it for each entry appended.
    logger->AppendToCommonLog(entries);
}

void LogViewManagerImpl::OnEntryAdded(const JobLog& log, const LogEntry& entry)
{
    boost::shared_ptr<EntrySinks> sinks;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        sinks = m_sinks;
    }
    // Counted even without sinks, so that every hundredth entry of the store is checked
    // once however many threads append.
    const bool check = (m_appended.fetch_add(1) + 1) % kCheckPeriod == 0;
    if (!sinks)
        return;
    const LogContext jobRow = BuildJobRow(log.Context(), entry.Data);
    const LogRow row = BuildLogRow(entry, jobRow);
    // The upper half of the code is the source, the lower half the number: 0xB5040004 is traced as
    // source 0xB504 and code 4.
    sinks->Trace(TraceLevelOf(row.Severity), row.Code >> 16, row.Code & 0xFFFF, row.Message);
    try {
        sinks->Publish(entry, jobRow);
    } catch (const Common::Error& e) {
        // A failed publication is only logged, so the entry stays in the store and the check below
        // still takes place.
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    if (check)
        sinks->RunCheck(Common::MessageCatalogue::StringOr(CatalogueText::kPeriodicCheck, kPeriodicCheckText));
}

std::unique_ptr<LogViewManagerImpl> CreateLogViewManager()
{
    // The agent keeps what it writes in its state directory, whatever directory it was
    // started in, so that two agents never share a log store.
    return std::unique_ptr<LogViewManagerImpl>(new LogViewManagerImpl(LogStore::In(Platform::StateDirectory())));
}

}  // namespace LogViewManagement
