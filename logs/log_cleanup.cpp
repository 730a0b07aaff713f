/*
 * Works out the time up to which logs must go for the store to fit its size rules, removes them
 * and reports the outcome. LogsSizeCriterion reads the rules and, if they are enabled, lets the
 * calculator turn the sizes of the stored logs into a boundary; LogsCleaner later applies a
 * boundary to the store, reading the logs again. Times are signed in the logs and unsigned in the
 * boundary, so the calculator casts one way and the cleaner casts back. The trigger starts an
 * engine run when the saved size rules differ from those it last saw.
 */
#include "logs/log_cleanup.h"

#include "binding/component.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/time.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "configuration/configuration_object.h"
#include "core/zul/time_helpers.h"
#include "logs/job_log.h"
#include "logs/log_entry.h"
#include "logs/log_view_manager_impl.h"

#include <limits>

namespace LogViewManagement {

namespace {

const uint64_t kSiteInvalidEnumerator = 0x00B3010400000001ull;
const uint64_t kSiteStorageError = 0x00B3010400000002ull;

const uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Tests by division, because the product itself would already have wrapped; the check of `a`
// against 0 guards that division. A MaxSize of kMax / 512 times 1024 gives kMax, not a small
// wrapped number.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b)
{
    if (a != 0 && b > kMax / a)
        return kMax;
    return a * b;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > kMax - a ? kMax : a + b; }

// The common log has the null id, so it fails the last test. A log whose JobID is missing or does
// not parse is handled like the common log too.
bool IsJobsLog(const JobLogInfo& log)
{
    auto found = log.Context.find("JobID");
    Common::GUID id;
    return found != log.Context.end() && Common::Guid::Parse(id, Common::NarrowAscii(found->second)) && !id.IsNull();
}

const ConfigurationManagement::ConfigurationManager* ConfigurationOf(ComponentManagement::ComponentManager* manager)
{
    return ComponentManagement::FindComponentInterface<ConfigurationManagement::ConfigurationManager>(manager, 182);
}

}  // namespace

RulesProviderImpl::RulesProviderImpl(ComponentManagement::ComponentManager* manager)
    : m_configuration(ConfigurationOf(manager))
{
}

void RulesProviderImpl::GetRules(CleanupRules& rules)
{
    const ConfigurationManagement::LogCleanupRules read =
        ConfigurationManagement::ReadGeneralConfiguration(m_configuration).LogCleanup;
    rules.Enabled = read.MaxSize != 0;
    rules.MaxSize = read.MaxSize;
    rules.PercentageToKeep = read.PercentageToKeep;
}

void LogsThresholdCalculator::Calculate(Retentions::Boundary& threshold, const CleanupRules& rules)
{
    // Reset first, so that both ways out without a result leave a null boundary and not the
    // caller's old value.
    threshold = Retentions::Boundary();
    JobLogInfoList logs;
    m_logs->GetJobLogs(logs);
    uint64_t total = 0;
    for (const JobLogInfo& log : logs)
        total = SaturatingAdd(total, SaturatingAdd(log.ContextsSize, log.EventsSize));
    // Strictly greater: a store of exactly MaxSize KiB goes on to the calculation.
    if (SaturatingMultiply(rules.MaxSize, 1024) > total)
        return;

    uint64_t target = rules.MaxSize;
    // The percentage is taken in whole KiB, rounded down: 95 % of 1000 is 950, but 95 % of 1 is 0,
    // a target that no item with a size fits.
    if (rules.MaxSize != 0 && rules.PercentageToKeep != 0)
        target = SaturatingMultiply(rules.PercentageToKeep, rules.MaxSize) / 100;
    target = SaturatingMultiply(target, 1024);

    std::list<Item> items;
    for (const JobLogInfo& log : logs) {
        if (IsJobsLog(log)) {
            // One item for the whole log, because Clean can only delete it whole.
            items.push_back(Item{log.NewestTime, SaturatingAdd(log.ContextsSize, log.EventsSize)});
            continue;
        }
        for (const LogEntryPtr& entry : log.Entries)
            items.push_back(Item{entry->Time, EntryPacketSize(*entry)});
        items.push_back(Item{log.OldestTime, ContextPacketSize(log.Context)});
    }
    // The sort is stable and the list is then reversed, so among equal times the item added last
    // comes first. The common log's context is therefore visited before an entry with the same
    // oldest time.
    items.sort([](const Item& a, const Item& b) { return a.Time < b.Time; });
    items.reverse();

    ItemListEnumerator walk(std::move(items));
    ThresholdAccumulator accumulator(target);
    for (; walk.HasNext(); walk.Next()) {
        const Item& item = walk.Current();
        WalkItem w;
        w.key = static_cast<uint64_t>(item.Time);
        w.size = item.Size;
        // Stops at the first item that does not fit, even if a smaller, older one would; the items
        // taken are thus an unbroken run from the newest back.
        if (!accumulator.Visit(w))
            break;
    }
    const std::pair<bool, uint64_t> result = accumulator.Result();
    if (!result.first)
        threshold.Set(result.second);
}

Retentions::Boundary LogsSizeCriterion::Evaluate()
{
    Retentions::Boundary threshold;
    CleanupRules rules;
    m_rules->GetRules(rules);
    if (rules.Enabled)
        m_calculator->Calculate(threshold, rules);
    return threshold;
}

const Item& ItemListEnumerator::Current() const
{
    if (!HasNext())
        throw Common::Error::FromCatalogue(kSiteInvalidEnumerator, ErrorCode::kInvalidEnumerator,
                                           CatalogueText::kInvalidEnumerator);
    return *m_position;
}

void ItemListEnumerator::Next()
{
    if (!HasNext())
        throw Common::Error::FromCatalogue(kSiteInvalidEnumerator, ErrorCode::kInvalidEnumerator,
                                           CatalogueText::kInvalidEnumerator);
    ++m_position;
}

void LogsCleaner::Clean(uint64_t threshold)
{
    const int64_t time = static_cast<int64_t>(threshold);
    JobLogInfoList logs;
    m_logs->GetJobLogs(logs);
    for (const JobLogInfo& log : logs) {
        // A log whose oldest entry lies exactly at the threshold is not skipped.
        if (log.OldestTime > time)
            continue;
        if (IsJobsLog(log)) {
            Common::GUID id;
            // The result needs no check: IsJobsLog has just found and parsed the same value.
            Common::Guid::Parse(id, Common::NarrowAscii(log.Context.find("JobID")->second));
            m_logs->DeleteJobLog(id);
        } else {
            m_logs->TrimJobLog(kCommonLogJobId, time);
        }
    }
}

void EngineLogger::OnCleaned(const std::u16string& reason, uint64_t threshold)
{
    std::u16string when;
    ZUL::FormatTime(when, Common::Time::FromSeconds(static_cast<int64_t>(threshold)), 2);
    // The upper 16 bits are the source and the lower 16 the code: 0xb30002 is reported as source
    // 179, code 2.
    Common::Trace::LogMessage(Common::Trace::kInformation, m_code >> 16, m_code & 0xFFFF,
                              Core::TokenReplacer::Format2(m_pattern, reason, when));
}

void EngineLogger::OnError(const Common::Error& error)
{
    // The cause is set on a copy, so m_error stays as it was for the next failure.
    Common::Error reported = m_error;
    reported.SetCause(error);
    Common::Trace::LogError(Common::Trace::kError, reported);
}

boost::shared_ptr<EngineLogger> CreateLogsEngineLogger()
{
    return boost::shared_ptr<EngineLogger>(new EngineLogger(
        Common::MessageCatalogue::StringOr(CatalogueText::kCleanupPattern,
                                           u"Очистка журнала вызвана {0}. Записи, созданные до {1}, удалены."),
        ErrorCode::kCleanupReport,
        Common::Error::FromCatalogue(kSiteStorageError, ErrorCode::kStorageError, CatalogueText::kStorageError)));
}

// The tracker's callback holds `this`, so the trigger must stay at its address while the tracker
// lives.
RetentionsCfgChangedTrigger::RetentionsCfgChangedTrigger(ComponentManagement::ComponentManager* manager,
                                                         const boost::shared_ptr<Retentions::Engine>& engine)
    : m_engine(engine), m_tracker(manager, [this] { ConfigurationChanged(); })
{
    const ConfigurationManagement::LogCleanupRules read =
        ConfigurationManagement::ReadGeneralConfiguration(m_tracker.Configuration()).LogCleanup;
    m_lastMaxSize = read.MaxSize;
    m_lastPercentage = read.PercentageToKeep;
}

void RetentionsCfgChangedTrigger::ConfigurationChanged()
{
    const ConfigurationManagement::LogCleanupRules read =
        ConfigurationManagement::ReadGeneralConfiguration(m_tracker.Configuration()).LogCleanup;
    if (read.MaxSize == m_lastMaxSize && read.PercentageToKeep == m_lastPercentage)
        return;
    // Stored before the run, so a further notification with the same values returns at the
    // comparison above, even if this run throws.
    m_lastMaxSize = read.MaxSize;
    m_lastPercentage = read.PercentageToKeep;
    m_engine->Run(Common::MessageCatalogue::StringOr(CatalogueText::kConfigurationChange, u"изменение конфигурации"));
}

}  // namespace LogViewManagement
