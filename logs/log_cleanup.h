#pragma once
// The log view's size clean-up, driven by the retention engine (policy/appliers): the
// criterion that finds the time before which entries must go for the store to fit its
// size rules, the cleaner that removes them, the observer that reports each clean-up to
// the trace log, and the trigger that runs the engine when the rules change.
//
// Rules: "LogCleanupRules" of the General configuration, "MaxSize" in KiB (1048576 by
// default; 0 turns the clean-up off) and "PercentageToKeep" (95 by default; 0 keeps the
// whole MaxSize). Read anew for each evaluation; a configuration that cannot be read leaves
// the defaults in force.
//
// Threshold (LogsThresholdCalculator): nothing when the store (every job log's context and
// events files) is below MaxSize KiB. Else the target is PercentageToKeep percent of
// MaxSize KiB; the items of the store (a job's log as one item at its newest time, each
// entry of the common log at its time and the common log's context at its oldest) are
// taken newest first while their sizes add up to no more than the target, and the
// threshold is the time of the last item taken (none when not even the newest fits). Sizes
// saturate instead of wrapping, so a huge MaxSize means "no limit".
//
// Clean (LogsCleaner, threshold T): every job's log whose oldest entry is at or before T is
// deleted as a unit; the common log loses its entries older than T and stays.
//
// All of these reach the store only through the event logger's accessors
// (logs/logs_accessor.h), which take its lock per call.
#include "common/error.h"
#include "configuration/configuration_manager.h"
#include "logs/general_configuration_tracker.h"
#include "logs/logs_accessor.h"
#include "policy/appliers/retention_engine.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace ComponentManagement {
class ComponentManager;
}
namespace LogViewManagement {

struct CleanupRules {
    bool Enabled = true;
    uint64_t MaxSize = 1048576;
    uint16_t PercentageToKeep = 95;
};

class RulesProvider {
public:
    virtual ~RulesProvider() = default;
    virtual void GetRules(CleanupRules& rules) = 0;
};

// The rules of the configuration manager (182) of the component manager.
class RulesProviderImpl : public RulesProvider {
public:
    explicit RulesProviderImpl(ComponentManagement::ComponentManager* manager);
    void GetRules(CleanupRules& rules) override;

private:
    const ConfigurationManagement::ConfigurationManager* m_configuration;
};

class ThresholdCalculator {
public:
    virtual ~ThresholdCalculator() = default;
    virtual void Calculate(Retentions::Boundary& threshold, const CleanupRules& rules) = 0;
};

class LogsThresholdCalculator : public ThresholdCalculator {
public:
    explicit LogsThresholdCalculator(const boost::shared_ptr<LogsReadAccessor>& logs) : m_logs(logs) {}
    void Calculate(Retentions::Boundary& threshold, const CleanupRules& rules) override;

private:
    boost::shared_ptr<LogsReadAccessor> m_logs;
};

class LogsSizeCriterion : public Retentions::ObsolescenceCriterion {
public:
    LogsSizeCriterion(const boost::shared_ptr<RulesProvider>& rules,
                      const boost::shared_ptr<ThresholdCalculator>& calculator)
        : m_rules(rules), m_calculator(calculator)
    {
    }
    Retentions::Boundary Evaluate() override;

private:
    boost::shared_ptr<RulesProvider> m_rules;
    boost::shared_ptr<ThresholdCalculator> m_calculator;
};

// One unit of size in time order.
struct Item {
    int64_t Time = 0;
    uint64_t Size = 0;
};

class ItemEnumerator {
public:
    virtual ~ItemEnumerator() = default;
    virtual bool HasNext() const = 0;
    // At the end both throw Common::Error 0xb30003 with catalogue text 1319.
    virtual const Item& Current() const = 0;
    virtual void Next() = 0;
};

class ItemListEnumerator : public ItemEnumerator {
public:
    explicit ItemListEnumerator(std::list<Item> items) : m_items(std::move(items)), m_position(m_items.begin()) {}
    bool HasNext() const override { return m_position != m_items.end(); }
    const Item& Current() const override;
    void Next() override;

private:
    std::list<Item> m_items;
    std::list<Item>::const_iterator m_position;
};

class LogsCleaner : public Retentions::Cleaner {
public:
    explicit LogsCleaner(const boost::shared_ptr<LogsAccessor>& logs) : m_logs(logs) {}
    // `threshold` is an entry time stamp (signed) carried as the engine's unsigned boundary.
    void Clean(uint64_t threshold) override;
    // Nothing to stop: a clean is a handful of calls on the accessor.
    void Stop() override {}

private:
    boost::shared_ptr<LogsAccessor> m_logs;
};

// Reports a clean-up as a message of level 2 (source and code the halves of `code`) with
// the pattern's "{0}" the reason and "{1}" the threshold's date and time, and a failure
// at level 4 as `error` with the failure as its reason.
class EngineLogger : public Retentions::EngineObserver {
public:
    EngineLogger(const std::u16string& pattern, uint32_t code, const Common::Error& error)
        : m_pattern(pattern), m_code(code), m_error(error)
    {
    }
    void OnCleaned(const std::u16string& reason, uint64_t threshold) override;
    void OnError(const Common::Error& error) override;

private:
    std::u16string m_pattern;
    uint32_t m_code;
    Common::Error m_error;
};

// The logger the log view registers: catalogue text 1317, code 0xb30002 and the error
// 0xb30004 with catalogue text 1318.
boost::shared_ptr<EngineLogger> CreateLogsEngineLogger();

// Runs the engine with catalogue text 1300 as reason when a save of the General
// configuration changes MaxSize or PercentageToKeep from the values last seen (first
// those read at construction); saves of other categories and saves that leave both as
// they were do nothing.
class RetentionsCfgChangedTrigger {
public:
    RetentionsCfgChangedTrigger(ComponentManagement::ComponentManager* manager,
                                const boost::shared_ptr<Retentions::Engine>& engine);

private:
    void ConfigurationChanged();

    boost::shared_ptr<Retentions::Engine> m_engine;
    GeneralConfigurationTracker m_tracker;
    uint64_t m_lastMaxSize = 1048576;
    uint16_t m_lastPercentage = 95;
};

}  // namespace LogViewManagement
