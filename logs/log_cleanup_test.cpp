// The size clean-up: the threshold for a table of stores and rules, what the cleaner
// removes at a threshold, the criterion with the clean-up off, the retention engine's run
// with its observers, the report of a clean-up and of a failure, and the trigger that runs
// the engine only when a save changes the rules.
#include "logs/log_cleanup.h"

#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/configuration_saved_event.h"
#include "core/service/component_manager.h"
#include "logs/testing/configuration_components.h"
#include "events/typed_event.h"
#include "logs/job_log.h"
#include "logs/log_view_manager_impl.h"
#include "logs/testing/shipped_texts.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;

const uint64_t KiB = 1024;

// The last byte is set so that the id is never null, not even for 0; the clean-up would otherwise
// take the log for the common one.
Common::GUID Id(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x5A;
    return g;
}

// The size is split over both files so that a calculation that forgets one of them gets a wrong
// total. Taking the remainder for the events keeps the sum exact: 7 becomes 1 and 6.
JobLogInfo JobsLog(uint32_t job, int64_t oldest, int64_t newest, uint64_t size)
{
    JobLogInfo log;
    log.Context["JobID"] = Common::GuidToWString(Id(job));
    log.OldestTime = oldest;
    log.NewestTime = newest;
    log.ContextsSize = size / 4;
    log.EventsSize = size - size / 4;
    return log;
}

LogEntryPtr Entry(int64_t time, size_t messageLength)
{
    LogEntryPtr e = boost::make_shared<LogEntry>();
    e->Time = time;
    e->Message = std::u16string(messageLength, u'x');
    return e;
}

// The entries must not be empty and must come oldest first, since the first and last give the
// log's times.
JobLogInfo CommonLog(std::vector<LogEntryPtr> entries)
{
    JobLogInfo log;
    log.Context["JobID"] = Common::GuidToWString(kCommonLogJobId);
    log.Entries = std::move(entries);
    log.OldestTime = log.Entries.front()->Time;
    log.NewestTime = log.Entries.back()->Time;
    log.ContextsSize = ContextPacketSize(log.Context);
    // Each entry counts 4 bytes more in the file than as a packet, so the store's total is larger
    // than the sum of the items that the calculator walks.
    for (const LogEntryPtr& e : log.Entries)
        log.EventsSize += EntryPacketSize(*e) + 4;
    return log;
}

// Records what the cleaner asks for and leaves `logs` unchanged, so a test can compare the
// requests with the store it set up.
class FakeLogs : public LogsAccessor {
public:
    JobLogInfoList& GetJobLogs(JobLogInfoList& out) override
    {
        out.insert(out.end(), logs.begin(), logs.end());
        return out;
    }
    void DeleteJobLog(const Common::GUID& id) override
    {
        if (failDelete.IsFailure())
            throw failDelete;
        deleted.push_back(Common::GuidToString(id));
    }
    bool TrimJobLog(const Common::GUID& id, int64_t time) override
    {
        // Id and time go into one string, so a single comparison checks both.
        trimmed.push_back(Common::GuidToString(id) + "@" + std::to_string(time));
        return true;
    }

    JobLogInfoList logs;
    std::vector<std::string> deleted;
    std::vector<std::string> trimmed;
    Common::Error failDelete;
};

Retentions::Boundary Calculate(const JobLogInfoList& logs, uint64_t maxSize, uint16_t percentage)
{
    boost::shared_ptr<FakeLogs> fake = boost::make_shared<FakeLogs>();
    fake->logs = logs;
    LogsThresholdCalculator calculator(fake);
    CleanupRules rules;
    rules.Enabled = maxSize != 0;
    rules.MaxSize = maxSize;
    rules.PercentageToKeep = percentage;
    // Whatever the answer was before, the calculation replaces it.
    Retentions::Boundary t(12345);
    calculator.Calculate(t, rules);
    return t;
}

// `time` counts only where a threshold is expected. With two logs of 600 KiB the total of 1200 is
// over 1000 and the target is 950: the log at 200 fits, the one at 100 would make 1200, so the
// threshold is 200. With percentage 0 the target is the full 1000 KiB, 400 and 600 both fit, and
// the threshold moves back to 100. Near the 64-bit end MaxSize in bytes saturates above the total,
// so there is none.
TEST(LogCleanup, ThresholdTable)
{
    struct Case {
        const char* name;
        JobLogInfoList logs;
        uint64_t maxSize;
        uint16_t percentage;
        bool isNull;
        int64_t time;
    };
    const Case cases[] = {
        {"below the limit", {JobsLog(1, 10, 20, 500 * KiB)}, 1000, 95, true, 0},
        {"exactly at the limit is cleaned", {JobsLog(1, 10, 20, 1000 * KiB)}, 1000, 100, false, 20},
        {"1 KiB at 95 % leaves a target of 0", {JobsLog(1, 10, 20, 2 * KiB)}, 1, 95, true, 0},
        {"two logs of 600 KiB with a 950 KiB target",
         {JobsLog(1, 10, 100, 600 * KiB), JobsLog(2, 50, 200, 600 * KiB)},
         1000,
         95,
         false,
         200},
        {"percentage 0 keeps the whole MaxSize",
         {JobsLog(1, 10, 100, 600 * KiB), JobsLog(2, 50, 200, 400 * KiB)},
         1000,
         0,
         false,
         100},
        {"a MaxSize near the 64-bit end does not wrap",
         {JobsLog(1, 10, 100, 600 * KiB)},
         std::numeric_limits<uint64_t>::max() / 512,
         95,
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Retentions::Boundary t = Calculate(c.logs, c.maxSize, c.percentage);
        EXPECT_EQ(c.isNull, t.IsNull());
        if (!c.isNull) {
            EXPECT_EQ(c.time, static_cast<int64_t>(t.Value()));
        }
    }
}

TEST(LogCleanup, TheCommonLogCountsEntryByEntry)
{
    // Entries at 100, 200 and 300 of one size s, and the context (size c) at 100: newest
    // first the walk takes 300, 200, then the context. With 2s within 1 KiB and 2s + c
    // beyond, the threshold is 200.
    JobLogInfo common;
    // The message length is searched for because the packet sizes come from the serialisation; a
    // fixed length would fail as soon as the format changed by a few bytes.
    for (size_t length = 1; length < 4000; ++length) {
        common = CommonLog({Entry(100, length), Entry(200, length), Entry(300, length)});
        const uint64_t s = EntryPacketSize(*common.Entries[0]);
        const uint64_t c = ContextPacketSize(common.Context);
        if (2 * s <= KiB && 2 * s + c > KiB)
            break;
    }
    // Below 1 KiB in total the calculator would return early without a threshold, and the walk
    // would not be tested.
    ASSERT_GE(common.ContextsSize + common.EventsSize, KiB);
    // At 100 percent the target is the same 1 KiB that the loop searched with.
    const Retentions::Boundary t = Calculate({common}, 1, 100);
    ASSERT_FALSE(t.IsNull());
    EXPECT_EQ(200u, t.Value());
}

// Job 2 starts exactly at 200 and goes as a whole, although its newest entry is at 400; job 3
// starts at 201 and stays. The common log starts at 100 and is only trimmed, with the threshold
// handed on unchanged.
TEST(LogCleanup, TheCleanerDeletesJobLogsAsUnitsAndTrimsTheCommonLog)
{
    boost::shared_ptr<FakeLogs> fake = boost::make_shared<FakeLogs>();
    fake->logs = {CommonLog({Entry(100, 1), Entry(200, 1), Entry(300, 1)}), JobsLog(1, 10, 150, KiB),
                  JobsLog(2, 200, 400, KiB), JobsLog(3, 201, 400, KiB)};
    LogsCleaner cleaner(fake);
    cleaner.Clean(200);
    EXPECT_EQ((std::vector<std::string>{Common::GuidToString(Id(1)), Common::GuidToString(Id(2))}), fake->deleted);
    EXPECT_EQ(std::vector<std::string>{Common::GuidToString(kCommonLogJobId) + "@200"}, fake->trimmed);
}

class FixedRules : public RulesProvider {
public:
    void GetRules(CleanupRules& r) override { r = rules; }
    CleanupRules rules;
};

// Returns a fixed threshold and counts its calls, which tells "not asked" apart from "asked, with
// no result".
class CountingCalculator : public ThresholdCalculator {
public:
    void Calculate(Retentions::Boundary& t, const CleanupRules&) override
    {
        ++calls;
        t.Set(77);
    }
    int calls = 0;
};

TEST(LogCleanup, MaxSizeZeroTurnsTheCriterionOff)
{
    boost::shared_ptr<FixedRules> rules = boost::make_shared<FixedRules>();
    boost::shared_ptr<CountingCalculator> calculator = boost::make_shared<CountingCalculator>();
    LogsSizeCriterion criterion(rules, calculator);
    rules->rules.Enabled = false;
    rules->rules.MaxSize = 0;
    EXPECT_TRUE(criterion.Evaluate().IsNull());
    EXPECT_EQ(0, calculator->calls);
    // MaxSize is still 0 here, so the criterion goes by Enabled alone; turning a MaxSize of 0 into
    // that flag is the rules provider's part.
    rules->rules.Enabled = true;
    EXPECT_EQ(Retentions::Boundary(77), criterion.Evaluate());
}

TEST(LogCleanup, TheEnumeratorRefusesToGoPastItsEnd)
{
    ItemListEnumerator walk(std::list<Item>{Item{1, 2}});
    ASSERT_TRUE(walk.HasNext());
    EXPECT_EQ(2u, walk.Current().Size);
    walk.Next();
    EXPECT_FALSE(walk.HasNext());
    // Caught by hand and not with EXPECT_THROW, because the error's code is checked as well.
    try {
        walk.Current();
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(ErrorCode::kInvalidEnumerator, e.Code());
    }
    // Moving on at the end throws too, so a loop that leaves out HasNext() fails at once and does
    // not run past the list.
    EXPECT_THROW(walk.Next(), Common::Error);
}

TEST(LogCleanup, TheEngineLoggerReportsCleanUpsAndWrapsFailures)
{
    // The texts have to be loaded before the logger is created, since it takes its pattern and its
    // error at creation and not for each report.
    ASSERT_TRUE(LogsTesting::LoadShippedTexts());
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    boost::shared_ptr<EngineLogger> logger = CreateLogsEngineLogger();
    logger->OnCleaned(u"периодическая проверка", 1700000000);
    logger->OnError(Common::Error(1, 0x40014));

    std::vector<CommonTesting::RecordingSink::Message> messages = sink->Messages();
    // Only the clean-up arrives as a message; the failure is traced as an error and is looked up
    // separately below.
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(2u, messages[0].level);
    // 179 is 0xb3, the upper half of the report code 0xb30002, and the 2 below is its lower half.
    EXPECT_EQ(179u, messages[0].source);
    EXPECT_EQ(2u, messages[0].code);
    const std::string text = Common::WideToUtf8(messages[0].text);
    // Compares only the text up to the date, so the test does not depend on how the time is
    // formatted; the next check shows that the placeholder was replaced.
    EXPECT_EQ(0u, text.find("Очистка журнала вызвана периодическая проверка. Записи, созданные до ")) << text;
    EXPECT_EQ(std::string::npos, text.find("{1}"));

    // Both the wrapping storage error and the failure given as its cause must be found in the log.
    EXPECT_EQ(1u, sink->Count(Common::Trace::kError, ErrorCode::kStorageError));
    EXPECT_TRUE(sink->LoggedCode(0x40014));
}

using Events = LogsTesting::SubscribedEvents;
using Configuration = LogsTesting::GeneralConfigurationSource;
using LogsTesting::ConfigurationSaved;

// Run only notes its reason, so the number of entries is the number of runs that the trigger asked
// for.
class CountingEngine : public Retentions::Engine {
public:
    void AddCriterion(const boost::shared_ptr<Retentions::ObsolescenceCriterion>&) override {}
    void SetCleaner(const boost::shared_ptr<Retentions::Cleaner>&) override {}
    void AddObserver(const boost::weak_ptr<Retentions::EngineObserver>&) override {}
    void RemoveObserver(const boost::weak_ptr<Retentions::EngineObserver>&) override {}
    void Run(const std::u16string& reason) override { reasons.push_back(reason); }
    void Stop() override {}
    std::vector<std::u16string> reasons;
};


TEST(LogCleanup, TheTriggerRunsOnlyWhenASaveChangesTheRules)
{
    ASSERT_TRUE(LogsTesting::LoadShippedTexts());
    Core::ComponentManager manager;
    // The raw pointers are kept to steer the components; ownership passes to the manager with the
    // unique_ptrs below.
    Events* events = new Events;
    Configuration* configuration = new Configuration;
    manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(events));
    manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(configuration));
    // Set before the trigger is built, because its constructor reads the values that later saves
    // are compared with.
    configuration->general.LogCleanup.MaxSize = 2048;
    boost::shared_ptr<CountingEngine> engine = boost::make_shared<CountingEngine>();

    RetentionsCfgChangedTrigger trigger(&manager, engine);
    // Looked up only after the trigger exists, as the subscription is made while it is
    // constructed.
    EventManagement::EventHandler* handler = events->handlers[11];
    ASSERT_TRUE(handler);

    EXPECT_TRUE(handler->Handle(ConfigurationSaved(1)).IsSuccess());
    EXPECT_TRUE(engine->reasons.empty()) << "the values read at construction are the last ones";
    configuration->general.LogCleanup.MaxSize = 4096;
    // The new MaxSize of 4096 is already readable here, but a save of another category does not
    // make the trigger look; the run comes with the next save of category 1.
    EXPECT_TRUE(handler->Handle(ConfigurationSaved(0)).IsSuccess());
    EXPECT_TRUE(engine->reasons.empty()) << "another category";
    EXPECT_TRUE(handler->Handle(ConfigurationSaved(1)).IsSuccess());
    configuration->general.LogCleanup.PercentageToKeep = 50;
    EXPECT_TRUE(handler->Handle(ConfigurationSaved(1)).IsSuccess());
    // Saves the same values once more, which must not add a third run: the two expected reasons
    // belong to the changes to 4096 and to 50.
    EXPECT_TRUE(handler->Handle(ConfigurationSaved(1)).IsSuccess());
    EXPECT_EQ((std::vector<std::u16string>{u"изменение конфигурации", u"изменение конфигурации"}), engine->reasons);
}

}  // namespace
