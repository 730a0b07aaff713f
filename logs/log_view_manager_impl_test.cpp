// The log-view component over a state directory of its own: the methods before it starts
// and after it ends, rows handed over before the start, clearing with and without the
// administrator right, the entry count, the every-hundredth check under several appending
// threads, the size clean-up that every hundredth entry runs through the retention engine,
// and the task manager's job rows through the installed access.
#include "logs/log_view_manager_impl.h"

#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "core/zul/owner_access.h"
#include "core/zul/testing/caller_source.h"
#include "events/event_manager.h"
#include "logs/job_log_access.h"
#include "logs/testing/configuration_components.h"
#include "logs/testing/context_components.h"
#include "logs/testing/shipped_texts.h"
#include "platform/file.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace LogViewManagement;

// Component 132 whose one queue never has events: a fetch waits until it is released.
class IdleEventManager : public ComponentManagement::Component, public virtual EventManagement::EventManager {
public:
    // Registers the object under both interfaces: the component manager holds it as a Component,
    // while the log view needs it as an EventManager.
    IdleEventManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<EventManagement::EventManager>(this);
    }
    uint32_t GetNumber() const override { return 132; }
    std::string GetName() const override { return "EventManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error Subscribe(uint32_t, EventManagement::EventHandler&) override { return Common::Error(); }
    Common::Error Unsubscribe(uint32_t, EventManagement::EventHandler&) override { return Common::Error(); }
    Common::Error Dispatch(const EventManagement::EventPtr&) override { return Common::Error(); }
    Common::Error CreateQueue(uint32_t, uint32_t& id) override
    {
        // The id is a fixed 5 because the other queue methods here ignore the id they are given.
        // The count lets a test see how many queues a start makes.
        id = 5;
        ++created;
        return Common::Error();
    }
    Common::Error DestroyQueue(uint32_t) override { return Common::Error(); }
    Common::Error ConsumeQueue(uint32_t, EventManagement::EventHandler&) override { return Common::Error(); }
    Common::Error AbsorbQueue(uint32_t, EventManagement::EventList&) override
    {
        // A release given before the fetch came is kept for it, as the event manager's
        // queue event is: a stop right after the start must not leave the fetch waiting.
        std::unique_lock<std::mutex> hold(m_lock);
        // The condition is tested under the lock before sleeping and again after a wake-up, so a
        // spurious wake-up does not end the fetch.
        m_changed.wait(hold, [&] { return m_released; });
        // Using up the flag makes one release end one fetch, and the next fetch waits again. Two
        // releases with no fetch between them count as one.
        m_released = false;
        return Common::Error(1, 0x84000a);
    }
    Common::Error CancelQueueAbsorbing(uint32_t) override
    {
        // The flag changes under the lock the fetch holds while testing it. Without the lock, the
        // change could fall between the test and the sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
        return Common::Error();
    }

    std::atomic<int> created{0};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
};

// Counts what the log view hands over and does none of the work itself. The counters are atomic
// because several threads may append at once.
class CountingSinks : public EntrySinks {
public:
    void Trace(uint32_t level, uint32_t, uint32_t, const std::u16string&) override
    {
        ++traces;
        lastLevel = level;
    }
    void Publish(const LogEntry&, const LogContext&) override { ++published; }
    void RunCheck(const std::u16string& reason) override
    {
        ++checks;
        // Guards just the string, as the counter is atomic. Tests read lastReason without this
        // lock, so they must join the appending threads first.
        std::lock_guard<std::mutex> hold(m_lock);
        lastReason = reason;
    }

    std::atomic<int> traces{0};
    std::atomic<uint32_t> lastLevel{0};
    std::atomic<int> published{0};
    std::atomic<int> checks{0};
    std::u16string lastReason;

private:
    std::mutex m_lock;
};

// Builds a row whose ids and owner keep their defaults; tests tell rows apart by time, message and
// severity.
LogRow Row(int64_t time, const std::u16string& message, uint32_t severity = kSeverityInformation)
{
    LogRow row;
    row.Time = time;
    row.Message = message;
    row.Severity = severity;
    row.TaskName = u"Nightly";
    return row;
}

class LogViewComponentTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body but still run TearDown, possibly
    // with no view yet. The view is made but not started, so a test can act on it beforehand.
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("log-view-"));
        ASSERT_TRUE(LogsTesting::LoadShippedTexts());
        // The manager owns the object from the next line on; this pointer serves to read its
        // counter.
        events = new IdleEventManager;
        components.manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(events));
        view.reset(new LogViewManagerImpl(LogStore::In(m_state.Path())));
        // Installed before the start, so that rows buffered until then are counted too when they
        // are handed over.
        view->SetEntrySinks(sinks);
    }
    // The view goes while the components it uses still exist. The context source belongs to the
    // process, so a caller set by one test would otherwise reach the next.
    void TearDown() override
    {
        view.reset();
        ZUL::SetOperationalContextSource(nullptr);
    }

    // Initialize must come first, as it finds the event manager and creates the queue that Start
    // pumps.
    void StartView()
    {
        view->Initialize(&components.manager);
        view->Start();
    }

    LogRowList All(bool ascending = true)
    {
        RowSelection selection;
        // Larger than the number of entries in any test that calls this, so no row is cut off and
        // the row count must equal the total.
        selection.Limit = 1000;
        selection.AscendingOrder = ascending;
        uint32_t total = 0;
        LogRowList rows;
        EXPECT_TRUE(view->GetLogs(selection, total, rows).IsSuccess());
        EXPECT_EQ(rows.size(), total);
        return rows;
    }

    // Members are destroyed in reverse order: the view first, the state directory last, so the
    // directory outlives whatever writes to it.
    CommonTesting::StateDir m_state;
    LogsTesting::ContextComponents components;
    IdleEventManager* events = nullptr;
    boost::shared_ptr<CountingSinks> sinks = boost::make_shared<CountingSinks>();
    std::unique_ptr<LogViewManagerImpl> view;
};

TEST_F(LogViewComponentTest, MethodsAnswerNotStartedBeforeStartAndAfterDeinitialize)
{
    RowSelection selection;
    uint32_t total = 0;
    LogRowList rows;
    TotalStatistics statistics;
    EXPECT_EQ(ErrorCode::kNotStarted, view->GetLogs(selection, total, rows).Code());
    EXPECT_EQ(ErrorCode::kNotStarted, view->ClearLogs().Code());
    EXPECT_EQ(ErrorCode::kNotStarted, view->GetTotalStatistics(statistics).Code());

    StartView();
    EXPECT_EQ(1, events->created.load());
    EXPECT_TRUE(view->GetLogs(selection, total, rows).IsSuccess());
    // The object itself remains and must still answer. TearDown then destroys a view that has
    // already been deinitialized, which has to work too.
    view->Deinitialize();
    EXPECT_EQ(ErrorCode::kNotStarted, view->GetLogs(selection, total, rows).Code());
}

TEST_F(LogViewComponentTest, RowsAddedBeforeStartReachTheCommonLog)
{
    // The times run against the order of arrival: 20 comes before 10. The ascending query must
    // therefore sort by time to put "first" in front.
    view->AddRows({Row(20, u"second"), Row(10, u"first")});
    EXPECT_EQ(0, sinks->traces.load());
    StartView();
    view->AddRows({Row(30, u"third", kSeverityError)});

    LogRowList rows = All();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(u"first", rows.front().Message);
    EXPECT_EQ(u"third", rows.back().Message);
    EXPECT_EQ(u"Nightly", rows.back().TaskName);
    EXPECT_EQ(kSeverityError, rows.back().Severity);
    // Two rows handed over at the start and one added afterwards make three, so buffered rows pass
    // through the sinks like later ones.
    EXPECT_EQ(3, sinks->traces.load());
    EXPECT_EQ(3, sinks->published.load());
    EXPECT_EQ(4u, sinks->lastLevel.load());

    TotalStatistics statistics;
    ASSERT_TRUE(view->GetTotalStatistics(statistics).IsSuccess());
    EXPECT_EQ(3u, statistics.AllLogsCount);
}

TEST_F(LogViewComponentTest, ClearingNeedsTheAdministratorRight)
{
    StartView();
    view->AddRows({Row(10, u"kept")});
    const std::string events = m_state.Path() + "/LogEvents";

    // The refusals are tried before the permitted call, since a successful clearing would leave
    // nothing to show that a refusal keeps the entries.
    ZUL::SetOperationalContextSource(boost::make_shared<ZULTesting::CallerSource>(false));
    Common::Error refused = view->ClearLogs();
    EXPECT_EQ(ErrorCode::kNotPrivileged, refused.Code());
    EXPECT_EQ(u"Чтобы очистить журналы, необходимо иметь права администратора.", refused.Text());
    EXPECT_EQ(1u, All().size());

    const Common::Error failure(1, 0xb70010);
    // The source reports a failure even though the right is granted. ClearLogs must pass on that
    // error code instead of 0xb30001, and delete nothing.
    ZUL::SetOperationalContextSource(boost::make_shared<ZULTesting::CallerSource>(true, failure));
    EXPECT_EQ(0xb70010u, view->ClearLogs().Code());
    EXPECT_EQ(1u, All().size());

    ZUL::SetOperationalContextSource(boost::make_shared<ZULTesting::CallerSource>(true));
    EXPECT_TRUE(view->ClearLogs().IsSuccess());
    EXPECT_EQ(0u, All().size());
}

TEST_F(LogViewComponentTest, EveryHundredthEntryRunsOneCheckAcrossThreads)
{
    StartView();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
                view->AddRows({Row(t * 100 + i, u"x")});
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(200, sinks->traces.load());
    // 4 threads with 50 rows each append 200 entries, so checks fall on the 100th and the 200th. A
    // lost or doubled count would change the number.
    EXPECT_EQ(2, sinks->checks.load());
    EXPECT_EQ(u"периодическая проверка", sinks->lastReason);
}

TEST_F(LogViewComponentTest, TheHundredthEntryCleansTheStoreDownToItsSizeLimit)
{
    // The component's own sinks this time: they run the retention engine.
    view.reset(new LogViewManagerImpl(LogStore::In(m_state.Path())));
    // Registered before the start so that the clean-up finds its settings. Keeping 100 percent of
    // a 1 KiB limit means trimming down to the limit itself, not below it.
    LogsTesting::GeneralConfigurationSource* configuration = new LogsTesting::GeneralConfigurationSource;
    configuration->general.LogCleanup.MaxSize = 1;  // KiB
    configuration->general.LogCleanup.PercentageToKeep = 100;
    components.manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(configuration));
    // In place before the start, at a level that lets the information message of the clean-up
    // through.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    StartView();

    // Entries 1 to 99 get the times 1001 to 1099. Together they are already over the limit, yet
    // all stay, because size is checked on the hundredth entry and not on each append.
    for (int i = 1; i < 100; ++i)
        view->AddRows({Row(1000 + i, u"entry " + Common::Utf8ToWide(std::to_string(i)))});
    ASSERT_EQ(99u, All().size()) << "no clean-up before the hundredth entry";
    view->AddRows({Row(1100, u"entry 100")});

    const LogRowList rows = All();
    ASSERT_FALSE(rows.empty());
    // A loose bound: 20 rows in 1 KiB would leave about 51 bytes for each. It holds without fixing
    // the exact size of a stored entry.
    EXPECT_LT(rows.size(), 20u);
    EXPECT_EQ(u"entry 100", rows.back().Message) << "the newest entries stay";
    size_t reports = 0;
    // Each comparison adds 0 or 1. The reason is searched for within the text, so the rest of the
    // report may vary.
    for (const CommonTesting::RecordingSink::Message& m : sink->Messages())
        reports += m.level == Common::Trace::kInformation && m.source == 179 && m.code == 2 &&
                   Common::WideToUtf8(m.text).find("периодическая проверка") != std::string::npos;
    EXPECT_EQ(1u, reports);
}

TEST_F(LogViewComponentTest, TheTaskManagerReadsAJobsRowsThroughTheInstalledAccess)
{
    // The access is made without a reference to the view, so it has to find the running component
    // by itself; before the start it finds none and reports no rows.
    boost::shared_ptr<TaskManagement::JobLogAccess> access = CreateJobLogAccess();
    EXPECT_FALSE(access->HasRows(Common::GUID(), kSeverityInformation));
    StartView();
    access->AddRows({Row(10, u"handed over", kSeverityError)});
    // Rows handed over land in the common log, whose job id is the null one.
    EXPECT_TRUE(access->HasRows(Common::GUID(), kSeverityError | kSeverityWarning));
    // The severities act as a mask: the error row matches error with warning above, but not
    // warning alone.
    EXPECT_FALSE(access->HasRows(Common::GUID(), kSeverityWarning));
    Common::GUID other;
    other.Data1 = 7;
    EXPECT_FALSE(access->HasRows(other, kSeverityError));
    ASSERT_EQ(1u, access->GetRows(Common::GUID()).size());
    // The access outlives the component and must then answer with an empty list instead of
    // reaching for a destroyed view.
    view.reset();
    EXPECT_TRUE(access->GetRows(Common::GUID()).empty());
}

}  // namespace
