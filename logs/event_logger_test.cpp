// The event logger over real files in a fresh state directory: which events become entries
// (delivered by the queue pump from a scripted queue), the closing of a finished job's log,
// the reload of a store laid out by hand, clearing, deleting and trimming, the failures it
// returns, and that the context provider and the observer run without its lock.
#include "logs/event_logger.h"

#include "common/testing/files.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "core/zul/machine_id.h"
#include "core/zul/testing/caller_source.h"
#include "events/testing/packets.h"
#include "jobs/job_events.h"
#include "logs/queue_tube.h"
#include "logs/testing/shipped_texts.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "tasks/task_event_data.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;
using EventManagement::Event;
using EventManagement::EventList;

std::string Narrow(const std::u16string& text) { return Common::WideToUtf8(text); }

Common::GUID Job(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x5A;
    return g;
}

std::string JobText(uint32_t n) { return JobFileName(Job(n)); }

Event Own(uint32_t type, uint32_t subType, const Common::GUID& job, const std::u16string& message = u"")
{
    Event e;
    e.Type = type;
    e.SubType = subType;
    e.Severity = 2;
    e.JobID = job;
    e.Time = 1700000000;
    e.Message = message;
    e.MachineID = ZUL::GetCurrentMachineId();
    return e;
}

Event JobMessage(const Common::GUID& job, const std::u16string& message)
{
    JobManagement::JobMessageEventData data;
    data.Module = 0x8F;
    data.ErrorCode = 3;
    Event e = JobManagement::JobMessageEvent(data);
    e.JobID = job;
    e.Message = message;
    e.MachineID = ZUL::GetCurrentMachineId();
    return e;
}

Event JobStatus(const Common::GUID& job, uint32_t status)
{
    JobManagement::JobSetStatusEventData data;
    data.ID = job;
    data.Status = status;
    Event e = JobManagement::JobStatusEvent(data);
    // The job table leaves JobID null; set here, it shows that no log of the job is made.
    e.JobID = job;
    e.MachineID = ZUL::GetCurrentMachineId();
    return e;
}

EventManagement::EventPtr Shared(const Event& e) { return boost::make_shared<Event>(e); }

std::vector<std::string> Messages(const JobLogInfo& info)
{
    std::vector<std::string> out;
    for (const LogEntryPtr& e : info.Entries)
        out.push_back(Narrow(e->Message));
    return out;
}

// The logs by job id text, with the messages of their entries.
std::map<std::string, std::vector<std::string>> LogsOf(EventLogger& logger)
{
    JobLogInfoList logs;
    std::map<std::string, std::vector<std::string>> out;
    for (const JobLogInfo& info : logger.GetJobLogs(logs)) {
        auto id = info.Context.find("JobID");
        out[id == info.Context.end() ? std::string("(none)") : Narrow(id->second)] = Messages(info);
    }
    return out;
}

// How many descriptors of this process are open on the file.
int OpenHandlesTo(const std::string& path)
{
    struct stat target;
    if (::stat(path.c_str(), &target) != 0)
        return -1;
    int n = 0;
    Platform::DirectoryListing fds;
    if (!fds.Open("/proc/self/fd"))
        return -1;
    for (size_t i = 0; i < fds.Count(); ++i) {
        struct stat st;
        if (::stat(("/proc/self/fd/" + fds.Name(i)).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            ++n;
    }
    return n;
}

// Adds "TaskName" and keeps the rest; counts its calls.
class NamingProvider : public ContextProvider {
public:
    LogContextMap Provide(const LogContextMap& given) const override
    {
        ++calls;
        LogContextMap out = given;
        out["TaskName"] = u"from the provider";
        return out;
    }
    mutable std::atomic<int> calls{0};
};

// Records each entry told with its job log's closed flag.
class Observer : public LogsObserver {
public:
    struct Told {
        std::string job;
        std::string message;
        bool closed;
    };
    void OnEntryAdded(const JobLog& log, const LogEntry& entry) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        told.push_back({JobFileName(log.JobId()), Narrow(entry.Message), log.IsClosed()});
        if (onEntry)
            onEntry();
    }
    std::vector<Told> Got()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return told;
    }
    std::function<void()> onEntry;

private:
    std::mutex m_lock;
    std::vector<Told> told;
};

class EventLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("event-logger-"));
        ASSERT_TRUE(LogsTesting::LoadShippedTexts());
        store = LogStore::In(m_state.Path());
    }

    std::string ContextFile(uint32_t n) const { return ContextPath(store, Job(n)); }
    std::string EventsFile(uint32_t n) const { return EventsPath(store, Job(n)); }

    CommonTesting::StateDir m_state;
    LogStore store;
    boost::shared_ptr<NamingProvider> provider = boost::make_shared<NamingProvider>();
    Observer observer;
};

// Hands out one batch, then fails the next fetch, which ends the pump's thread; the test
// waits for that second fetch, so the whole batch has been handled.
class OneBatch : public EventManagement::EventAccumulator {
public:
    explicit OneBatch(const EventList& batch) : m_batch(batch) {}
    Common::Error AbsorbQueue(uint32_t, EventList& events) override
    {
        if (!m_given) {
            m_given = true;
            events = m_batch;
            return Common::Error();
        }
        drained.Set();
        return Common::Error(1, 0x84000a);
    }
    Common::Error CancelQueueAbsorbing(uint32_t) override { return Common::Error(); }
    Common::Error CreateQueue(uint32_t, uint32_t&) override { return Common::Error(); }
    Common::Error DestroyQueue(uint32_t) override { return Common::Error(); }
    Common::Error ConsumeQueue(uint32_t, EventManagement::EventHandler&) override { return Common::Error(); }

    CommonTesting::Latch drained;

private:
    EventList m_batch;
    bool m_given = false;
};

TEST_F(EventLoggerTest, WhichEventsBecomeEntries)
{
    TaskManagement::Events::TaskStateChanged same;
    same.TaskName = u"T";
    same.OldState = 4;
    same.State = 4;
    Event unchanged = TaskManagement::TaskStateChangedEvent(same);
    unchanged.JobID = Job(9);
    unchanged.MachineID = ZUL::GetCurrentMachineId();

    Event silent = Own(5, 2, Job(1), u"severity 0");
    silent.Severity = 0;
    Event foreign = Own(5, 2, Job(7), u"another machine");
    foreign.MachineID = Job(0xF0F0);
    Event low = Own(5, 2, Job(10), u"created");
    low.Severity = 1;
    Event completed = Own(5, 6, Job(11));
    completed.RawData = EventsTesting::Packet("<PackedObject><TaskName>Копия</TaskName></PackedObject>");

    const struct Case {
        const char* what;
        Event event;
        bool logged;
    } cases[] = {
        {"severity 0", silent, false},
        {"task progress (5, 5)", Own(5, 5, Job(2), u"progress"), false},
        {"job added (4, 3)", Own(4, 3, Job(3), u"added"), false},
        {"job status (4, 4), not final", JobStatus(Job(4), JobManagement::kJobRunning), false},
        {"job progress (4, 6)", Own(4, 6, Job(5), u"progress"), false},
        {"job message (4, 5)", JobMessage(Job(6), u"copied"), true},
        {"another machine", foreign, false},
        {"a job message without text", JobMessage(Job(8), u""), false},
        {"a task state that did not change", unchanged, false},
        {"a task event of severity 1", low, true},
        {"a task event worded by its creator", completed, true},
        {"an event of no job", Own(6, 1, Common::GUID(), u"common"), true},
    };
    EventList batch;
    for (const Case& c : cases)
        batch.push_back(c.event);

    EventLogger logger(&observer, provider, store);
    OneBatch queue(batch);
    QueueTube tube(&queue, 3, &logger);
    ASSERT_TRUE(tube.Start().IsSuccess());
    ASSERT_TRUE(queue.drained.Wait());
    tube.Stop();

    const auto logs = LogsOf(logger);
    // The common log holds the store's own header id, the null GUID.
    const std::map<std::string, std::vector<std::string>> expected = {
        {JobText(6), {"copied"}},
        {JobText(10), {"created"}},
        {JobText(11), {"Задание \"Копия\" выполнено."}},
        {JobFileName(Common::GUID()), {"common"}},
    };
    EXPECT_EQ(logs, expected);
    for (const Case& c : cases)
        EXPECT_EQ(logs.count(JobFileName(c.event.JobID)) == 1, c.logged) << c.what;
    // No job log was made for what was left out: no files either.
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u})
        EXPECT_FALSE(Platform::FileExists(ContextFile(n))) << n;
    EXPECT_EQ(observer.Got().size(), 4u);
}

TEST_F(EventLoggerTest, ANewJobLogGetsItsIdAndWhatTheProviderAdds)
{
    EventLogger logger(nullptr, provider, store);
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(1), u"one"))).IsSuccess());
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(1), u"two"))).IsSuccess());
    logger.AppendToCommonLog({LogRowToEntry(LogRow())});  // no message: skipped
    EXPECT_EQ(provider->calls, 1) << "the provider is asked once per new job log";

    JobLogInfoList logs;
    logger.GetJobLogs(logs);
    ASSERT_EQ(logs.size(), 1u);
    const Serialization::ParametersMap expected = {{"JobID", Common::GuidToWString(Job(1))},
                                                   {"Product", kProductName},
                                                   {"Version", kProductVersion},
                                                   {"Build", kProductBuild},
                                                   {"TaskName", u"from the provider"}};
    EXPECT_EQ(logs[0].Context, expected);
    EXPECT_EQ(Messages(logs[0]), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(logs[0].OldestTime, logs[0].Entries[0]->Time);
    // The context went to its file, and the summary tells the files' sizes.
    EXPECT_EQ(JobLog::Open(store, Job(1), true)->Context(), expected);
    EXPECT_EQ(logs[0].ContextsSize, CommonTesting::ReadFile(ContextFile(1)).size());
    EXPECT_EQ(logs[0].EventsSize, CommonTesting::ReadFile(EventsFile(1)).size());
}

TEST_F(EventLoggerTest, AFinalStatusClosesTheJobLog)
{
    const struct {
        uint32_t status;
        bool closes;
    } cases[] = {
        {JobManagement::kJobCompleted, true},   {JobManagement::kJobFailed, true},
        {JobManagement::kJobCancelled, true},   {JobManagement::kJobRunning, false},
        {JobManagement::kJobPaused, false},     {JobManagement::kJobCompletedWithWarning, false},
    };
    EventLogger logger(&observer, provider, store);
    uint32_t n = 1;
    for (const auto& c : cases) {
        const uint32_t job = n++;
        ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(job), u"before"))).IsSuccess());
        EXPECT_EQ(OpenHandlesTo(EventsFile(job)), 1) << c.status;
        ASSERT_TRUE(logger.Handle(Shared(JobStatus(Job(job), c.status))).IsSuccess()) << c.status;
        EXPECT_EQ(OpenHandlesTo(EventsFile(job)), c.closes ? 0 : 1) << c.status;
        // A later entry of the job still reaches its log and its file.
        ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(job), u"after"))).IsSuccess());
        ASSERT_FALSE(observer.Got().empty());
        EXPECT_EQ(observer.Got().back().job, JobText(job));
        EXPECT_EQ(observer.Got().back().closed, c.closes) << c.status;
        EXPECT_EQ(OpenHandlesTo(EventsFile(job)), c.closes ? 0 : 1) << c.status;
        EXPECT_EQ(JobLog::Open(store, Job(job), true)->EntryCount(), 2u) << c.status;
    }
    // A final status of a job without a log makes none.
    ASSERT_TRUE(logger.Handle(Shared(JobStatus(Job(99), JobManagement::kJobCompleted))).IsSuccess());
    EXPECT_FALSE(Platform::FileExists(ContextFile(99)));
}

TEST_F(EventLoggerTest, FailuresAreReturnedAndWhatWasStoredStays)
{
    Event status = Own(4, 4, Job(1));
    Event message = JobMessage(Job(2), u"x");
    message.RawData.clear();
    Event damaged = JobMessage(Job(3), u"x");
    damaged.RawData = EventsTesting::Bytes("not a packet");

    EventLogger logger(nullptr, provider, store);
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(1), u"kept"))).IsSuccess());
    EXPECT_EQ(logger.Handle(Shared(status)).Code(), 0x840006u) << "a status event without its data";
    EXPECT_EQ(logger.Handle(Shared(message)).Code(), 0x840006u) << "a job message without its data";
    EXPECT_TRUE(logger.Handle(Shared(damaged)).IsFailure());
    EXPECT_TRUE(logger.Handle(EventManagement::EventPtr()).IsSuccess());
    EXPECT_EQ(LogsOf(logger), (std::map<std::string, std::vector<std::string>>{{JobText(1), {"kept"}}}));
}

// A record of the events file: its length and the packet of one entry.
std::string Record(int64_t time, const std::string& message)
{
    const std::string packet = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                               "<XML_SERIALIZER>\r\n  <entry>\r\n    <Time>" +
                               std::to_string(time) +
                               "</Time>\r\n    <Code>11863300</Code>\r\n    <Severity>2</Severity>\r\n"
                               "    <Data>\r\n      <map/>\r\n    </Data>\r\n    <Category>1</Category>\r\n"
                               "    <Message>" +
                               message + "</Message>\r\n  </entry>\r\n</XML_SERIALIZER>\r\n";
    const uint32_t n = static_cast<uint32_t>(packet.size());
    std::string record = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                          static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24)};
    return record + packet;
}

TEST_F(EventLoggerTest, TheStoredLogsAreReadBackAtStart)
{
    const std::string contexts = m_state.Path() + "/LogContexts/";
    const std::string events = m_state.Path() + "/LogEvents/";
    ASSERT_TRUE(Platform::CreateDirectories(contexts) && Platform::CreateDirectories(events));
    const std::string common = JobFileName(Common::GUID());
    // A job's log, its entries out of time order as they were stored.
    CommonTesting::WriteFile(contexts + JobText(1),
                             "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<XML_SERIALIZER>\r\n"
                             "  <Context>\r\n    <map>\r\n"
                             "      <item>\r\n        <first>JobID</first>\r\n        <second>" +
                                 JobText(1) +
                                 "</second>\r\n      </item>\r\n"
                                 "      <item>\r\n        <first>TaskName</first>\r\n"
                                 "        <second>Ночная копия</second>\r\n      </item>\r\n"
                                 "    </map>\r\n  </Context>\r\n</XML_SERIALIZER>\r\n");
    CommonTesting::WriteFile(events + JobText(1), Record(20, "second") + Record(10, "first &amp; last"));
    // The common log, whose context was never written.
    CommonTesting::WriteFile(contexts + common, "");
    CommonTesting::WriteFile(events + common, Record(30, "common"));
    // Passed over: a log whose context cannot be read, a name of no job, another spelling.
    ASSERT_TRUE(Platform::CreateDirectories(contexts + JobText(2)));
    CommonTesting::WriteFile(contexts + "notes.txt", "x");
    std::string lower = JobText(0xABCDEF);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CommonTesting::WriteFile(contexts + lower, "");

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    EventLogger logger(nullptr, provider, store);
    JobLogInfoList logs;
    logger.GetJobLogs(logs);
    ASSERT_EQ(logs.size(), 2u);
    // In the order of job ids: the common log's null id first.
    EXPECT_EQ(Messages(logs[0]), (std::vector<std::string>{"common"}));
    EXPECT_EQ(logs[0].Context.at("JobID"), Common::Utf8ToWide(common));
    EXPECT_EQ(logs[0].Context.at("Product"), kProductName);
    EXPECT_EQ(logs[0].OldestTime, 30);
    EXPECT_EQ(Messages(logs[1]), (std::vector<std::string>{"second", "first & last"}));
    EXPECT_EQ(logs[1].Context,
              (Serialization::ParametersMap{{"JobID", Common::Utf8ToWide(JobText(1))}, {"TaskName", u"Ночная копия"}}));
    EXPECT_EQ(logs[1].OldestTime, 10);
    EXPECT_EQ(logs[1].NewestTime, 20);
    EXPECT_EQ(logs[1].EventsSize, CommonTesting::ReadFile(events + JobText(1)).size());
    EXPECT_EQ(logs[1].ContextsSize, CommonTesting::ReadFile(contexts + JobText(1)).size());
    EXPECT_EQ(provider->calls, 0) << "a loaded log keeps its stored context";
    EXPECT_TRUE(sink->LoggedText("cannot be read and was passed over"));
    // Loaded logs hold no files and were not rewritten; another spelling made no new files.
    EXPECT_EQ(OpenHandlesTo(events + JobText(1)), 0);
    EXPECT_FALSE(Platform::FileExists(events + lower));
    EXPECT_FALSE(Platform::FileExists(events + JobText(0xABCDEF)));

    // A new entry of a loaded job joins its log.
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(1), u"third"))).IsSuccess());
    EXPECT_EQ(Messages(logger.GetJobLogs(logs).back()), (std::vector<std::string>{"second", "first & last", "third"}));
    EXPECT_EQ(JobLog::Open(store, Job(1), true)->EntryCount(), 3u);
}

TEST_F(EventLoggerTest, ClearLogsRemovesOnlyTheGuidNamedFilesAndTracesWho)
{
    const struct {
        const char* what;
        bool inContext;
        std::string message;
    } cases[] = {
        {"outside an operational context", false, "Журнал был очищен пользователем \"\"."},
        {"for a caller", true, "Журнал был очищен пользователем \"S-1-22-1-1001\"."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_state.Make("event-logger-clear-"));
        store = LogStore::In(m_state.Path());
        const std::string contexts = m_state.Path() + "/LogContexts/";
        const std::string events = m_state.Path() + "/LogEvents/";
        EventLogger logger(nullptr, provider, store);
        ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(1), u"one"))).IsSuccess());
        ASSERT_TRUE(logger.Handle(Shared(Own(6, 1, Common::GUID(), u"common"))).IsSuccess());
        // Not loaded, but named as a job's log.
        CommonTesting::WriteFile(events + "abcdef00-0000-0000-0000-000000000000", "");
        CommonTesting::WriteFile(contexts + "readme", "stays");
        CommonTesting::WriteFile(events + JobText(5) + ".bak", "stays");
        ASSERT_TRUE(Platform::CreateDirectories(events + JobText(6)));

        boost::shared_ptr<ZUL::OperationalContextSource> before;
        if (c.inContext)
            before = ZUL::SetOperationalContextSource(
                boost::make_shared<ZULTesting::CallerSource>(false, Common::Error(), u"S-1-22-1-1001"));
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        logger.ClearLogs();
        if (c.inContext)
            ZUL::SetOperationalContextSource(before);

        EXPECT_TRUE(LogsOf(logger).empty()) << c.what;
        std::set<std::string> left;
        for (const std::string& folder : {contexts, events}) {
            Platform::DirectoryListing listing;
            ASSERT_TRUE(listing.Open(folder));
            for (size_t i = 0; i < listing.Count(); ++i)
                left.insert(folder.substr(m_state.Path().size() + 1) + listing.Name(i));
        }
        EXPECT_EQ(left, (std::set<std::string>{"LogContexts/readme", "LogEvents/" + JobText(5) + ".bak",
                                               "LogEvents/" + JobText(6)}))
            << c.what;
        ASSERT_EQ(sink->Messages().size(), 1u) << c.what;
        const auto traced = sink->Messages()[0];
        EXPECT_EQ(traced.level, 2u);
        EXPECT_EQ(traced.source, 0u);
        EXPECT_EQ(traced.code, 0u);
        EXPECT_EQ(Narrow(traced.text), c.message) << c.what;

        // The next entry makes its log again.
        ASSERT_TRUE(logger.Handle(Shared(Own(6, 1, Common::GUID(), u"again"))).IsSuccess());
        EXPECT_EQ(LogsOf(logger).begin()->second, (std::vector<std::string>{"again"})) << c.what;
        EXPECT_TRUE(Platform::FileExists(events + JobFileName(Common::GUID())));
    }
}

TEST_F(EventLoggerTest, DeletingAJobLog)
{
    EventLogger logger(nullptr, provider, store);
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(1), u"one"))).IsSuccess());
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(2), u"two"))).IsSuccess());
    LogsAccessorImpl accessor(boost::shared_ptr<EventLogger>(&logger, [](EventLogger*) {}));

    accessor.DeleteJobLog(Job(1));
    EXPECT_EQ(LogsOf(logger), (std::map<std::string, std::vector<std::string>>{{JobText(2), {"two"}}}));
    EXPECT_FALSE(Platform::FileExists(ContextFile(1)));
    EXPECT_FALSE(Platform::FileExists(EventsFile(1)));

    // Files of a log that is not in memory go too; files that are not there are no failure.
    CommonTesting::WriteFile(ContextFile(3), "");
    CommonTesting::WriteFile(EventsFile(3), "");
    accessor.DeleteJobLog(Job(3));
    EXPECT_FALSE(Platform::FileExists(ContextFile(3)));
    EXPECT_FALSE(Platform::FileExists(EventsFile(3)));
    EXPECT_NO_THROW(accessor.DeleteJobLog(Job(4)));

    // A file that cannot be removed is thrown, after the log has left the memory; its
    // events file is left for the next try.
    ASSERT_TRUE(::unlink(ContextFile(2).c_str()) == 0);
    ASSERT_TRUE(Platform::CreateDirectories(ContextFile(2) + "/inside"));
    try {
        accessor.DeleteJobLog(Job(2));
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_TRUE(e.IsFailure());
    }
    EXPECT_TRUE(LogsOf(logger).empty());
    EXPECT_TRUE(Platform::FileExists(EventsFile(2)));
}

TEST_F(EventLoggerTest, TrimmingAJobLog)
{
    EventLogger logger(nullptr, provider, store);
    LogsAccessorImpl accessor(boost::shared_ptr<EventLogger>(&logger, [](EventLogger*) {}));
    for (int64_t t : {5, 3, 7}) {
        Event e = JobMessage(Job(1), u"at " + Common::Utf8ToWide(std::to_string(t)));
        e.Time = t;
        ASSERT_TRUE(logger.Handle(Shared(e)).IsSuccess());
    }
    EXPECT_TRUE(accessor.TrimJobLog(Job(1), 5));
    EXPECT_EQ(LogsOf(logger).at(JobText(1)), (std::vector<std::string>{"at 5", "at 7"}));
    EXPECT_EQ(JobLog::Open(store, Job(1), true)->EntryCount(), 2u);
    // A log that is not there is not made.
    EXPECT_TRUE(accessor.TrimJobLog(Job(2), 5));
    EXPECT_FALSE(Platform::FileExists(ContextFile(2)));
    JobLogInfoList logs;
    EXPECT_EQ(accessor.GetJobLogs(logs).size(), 1u);
}

TEST_F(EventLoggerTest, TheCommonLogTakesEntriesWithAMessage)
{
    EventLogger logger(&observer, nullptr, store);
    LogRow row;
    row.Message = u"handed over";
    row.Time = 42;
    LogRow empty;
    logger.AppendToCommonLog({LogRowToEntry(row), LogRowToEntry(empty), LogRowToEntry(row)});
    JobLogInfoList logs;
    logger.GetJobLogs(logs);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(Messages(logs[0]), (std::vector<std::string>{"handed over", "handed over"}));
    EXPECT_EQ(logs[0].Context.at("JobID"), Common::GuidToWString(Common::GUID()));
    EXPECT_EQ(observer.Got().size(), 2u);
}

// Blocks the provider's first call for job 1 until let go.
class BlockingProvider : public ContextProvider {
public:
    LogContextMap Provide(const LogContextMap& given) const override
    {
        LogContextMap out = given;
        auto id = given.find("JobID");
        if (id != given.end() && id->second == Common::GuidToWString(Job(1)) && !entered.IsSet()) {
            entered.Set();
            letGo.Wait(std::chrono::seconds(60));
            out["TaskName"] = u"first";
            return out;
        }
        out["TaskName"] = u"second";
        return out;
    }
    mutable CommonTesting::Latch entered, letGo;
};

TEST_F(EventLoggerTest, TheProviderAndTheObserverRunWithoutTheLock)
{
    auto blocking = boost::make_shared<BlockingProvider>();
    EventLogger logger(&observer, blocking, store);
    std::future<Common::Error> first, second;
    std::future<size_t> listing;
    // Goes first: lets a provider call go that a failed case left waiting, before the
    // futures wait for their threads.
    struct LetGo {
        BlockingProvider& p;
        ~LetGo() { p.letGo.Set(); }
    } letGo{*blocking};

    first = std::async(std::launch::async, [&] { return logger.Handle(Shared(JobMessage(Job(1), u"first"))); });
    ASSERT_TRUE(blocking->entered.Wait());

    // While the first job's provider call waits, another job's entry is stored and listed.
    second = std::async(std::launch::async, [&] { return logger.Handle(Shared(JobMessage(Job(2), u"other"))); });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the lock was held";
    EXPECT_TRUE(second.get().IsSuccess());
    EXPECT_EQ(LogsOf(logger), (std::map<std::string, std::vector<std::string>>{{JobText(2), {"other"}}}));

    // A second entry of the first job races it: its log is made with its context, and the
    // first call, when it returns, keeps that log and context.
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(1), u"raced"))).IsSuccess());
    blocking->letGo.Set();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(first.get().IsSuccess());
    JobLogInfoList logs;
    logger.GetJobLogs(logs);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(Messages(logs[0]), (std::vector<std::string>{"raced", "first"}));
    EXPECT_EQ(logs[0].Context.at("TaskName"), u"second");
    EXPECT_EQ(JobLog::Open(store, Job(1), true)->Context().at("TaskName"), u"second");
    EXPECT_EQ(JobLog::Open(store, Job(1), true)->EntryCount(), 2u);

    // The observer is told without the lock: another thread gets through meanwhile.
    bool passed = false;
    observer.onEntry = [&] {
        // Kept outside, so that a listing held up by the lock is waited for only after the
        // observer returned.
        listing = std::async(std::launch::async, [&] {
            JobLogInfoList l;
            return logger.GetJobLogs(l).size();
        });
        passed = listing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    ASSERT_TRUE(logger.Handle(Shared(JobMessage(Job(2), u"told"))).IsSuccess());
    EXPECT_TRUE(passed);
    observer.onEntry = nullptr;
}

}  // namespace
