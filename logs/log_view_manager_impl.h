#pragma once
// LogViewManagement::LogViewManagerImpl: component 179 "LogViewManager", the log view. It
// answers the log queries over the job logs that its event logger keeps, clears them for
// an administrator, counts their entries, takes rows handed over by other components of the
// module and is told of every entry appended.
//
// Life. Initialize takes the event manager (132, required) and creates the component's
// event queue there (its error is thrown). Start (PostInitialize) makes the context
// provider and the event logger, publishes the log-card handler on the sync site (178) for
// card type 12, hands over the rows buffered before, starts the pump of the event queue and
// wires the size clean-up. Deinitialize releases all that in reverse order, withdrawing the
// card handler from the site before it goes; the event queue stays.
//
// Before Start and after Deinitialize, GetLogs, ClearLogs and GetTotalStatistics answer
// 0xb30005 and change nothing; AddRows buffers its rows until Start.
//
// Threads. Methods come on the dispatcher's workers, OnEntryAdded on the thread that
// appends (the pump's, or an AddRows caller's). The component's lock guards the buffered
// rows and the event logger's pointer; queries work on a snapshot of the job logs and never
// hold it while they filter.
#include "binding/component.h"
#include "common/sync.h"
#include "datasync/sync_site.h"
#include "logs/event_logger.h"
#include "logs/log_cleanup.h"
#include "logs/log_row_card_handler.h"
#include "logs/log_view_manager.h"
#include "logs/queue_tube.h"
#include "logs/system_tracer.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EventManagement {
class EventManager;
}

namespace LogViewManagement {

namespace ErrorCode {
enum : uint32_t {
    kNotPrivileged = 0xb30001,
    kCleanupReport = 0xb30002,
    kInvalidEnumerator = 0xb30003,
    kStorageError = 0xb30004,
    kNotStarted = 0xb30005,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kConfigurationChange = 1300,
    kCleanupPattern = 1317,
    kStorageError = 1318,
    kInvalidEnumerator = 1319,
    kPeriodicCheck = 1320,
    kNotPrivileged = 1321,
};
}  // namespace CatalogueText

// What the component does with each entry appended besides keeping it; the log view sets
// these up at Start (tracer, card, clean-up check) and a test may replace them.
class EntrySinks {
public:
    virtual ~EntrySinks() = default;
    virtual void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) = 0;
    virtual void Publish(const LogEntry& entry, const LogContext& jobRow) = 0;
    virtual void RunCheck(const std::u16string& reason) = 0;
};

class LogViewManagerImpl : public LogViewManager, public ComponentManagement::Component, public LogsObserver {
public:
    // Every how many entries a clean-up check runs.
    static constexpr uint64_t kCheckPeriod = 100;

    // The store is where the job logs are kept: the process's own by default.
    explicit LogViewManagerImpl(const LogStore& store = LogStore::Current());
    ~LogViewManagerImpl() override;

    Common::Error GetLogs(const RowSelection& selection, uint32_t& totalRows, LogRowList& rows) const override;
    Common::Error ClearLogs() override;
    // Success, the list as it came: the log view keeps no statistics by period.
    Common::Error GetStatistics(const StatisticsFilter& filter, StatisticsEntryList& statistics) const override;
    Common::Error GetTotalStatistics(TotalStatistics& statistics) const override;
    // Each row becomes an entry of the common log; before Start they wait.
    void AddRows(const LogRowList& rows);

    uint32_t GetNumber() const override { return kLogViewManagerId; }
    std::string GetName() const override { return kLogViewManagerName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    uint64_t GetSecondVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void PostInitialize() override { Start(); }
    void Deinitialize() override;
    void Start();

    void OnEntryAdded(const JobLog& log, const LogEntry& entry) override;

    // Replaces what entries are handed to (null: nothing); for tests.
    void SetEntrySinks(const boost::shared_ptr<EntrySinks>& sinks);
    EventLoggerPtr Logger() const;

private:
    void StartLogger();
    void PublishCardHandler();
    void HandOverPending();
    void StartPump();
    void WireCleanup();

    const LogStore m_store;
    // Held by AddRows and the hand-over of the buffered rows, so that rows keep their order.
    std::mutex m_handOver;
    mutable std::mutex m_lock;
    std::vector<LogEntryPtr> m_pending;
    ComponentManagement::ComponentManager* m_manager = nullptr;
    EventManagement::EventManager* m_eventManager = nullptr;
    EventLoggerPtr m_logger;
    // The event logger between its making and the hand-over.
    EventLoggerPtr m_starting;
    boost::shared_ptr<EntrySinks> m_sinks;
    // Made at Initialize; stays until the component goes.
    boost::shared_ptr<LogManagement::SystemTracer> m_tracer;
    boost::shared_ptr<LogsAccessorImpl> m_accessor;
    DataSynchronization::SyncSite* m_site = nullptr;
    std::unique_ptr<LogRowCardHandler> m_cardHandler;
    std::unique_ptr<QueueTube> m_pump;
    boost::shared_ptr<Retentions::Engine> m_engine;
    std::unique_ptr<RetentionsCfgChangedTrigger> m_trigger;
    boost::shared_ptr<EngineLogger> m_engineLogger;
    uint32_t m_queueId = 0;
    std::atomic<uint64_t> m_appended{0};
};

// The component as the component registration makes it, over the log store in the state
// directory.
std::unique_ptr<LogViewManagerImpl> CreateLogViewManager();

}  // namespace LogViewManagement
