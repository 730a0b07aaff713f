// The log query over one million entries in 1000 job logs held in memory, against the same
// rows in an in-memory SQLite table without indexes answering the same question (the page
// by time and the count of the matches): the newest 100 rows unfiltered, a TaskName prefix
// that 1 % of the rows match, and a time range holding 10 %. Each query runs as the
// component runs it: a copy of the job-log summaries, then the query. A second benchmark
// loads a store of 100 000 entries from disk, as the event logger does at start, and
// reports entries per second.
// Build in a Release tree: cmake --build build/release --target log_query_bench.
#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "logs/event_logger.h"
#include "logs/log_query.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using namespace LogViewManagement;

constexpr int kLogs = 1000;
constexpr int kPerLog = 1000;
constexpr int64_t kBase = 1700000000;
// Every hundredth job log carries the prefix.
const char16_t kRarePrefix[] = u"Alpha";

std::u16string TaskName(int log)
{
    return (log % 100 == 0 ? std::u16string(u"Alpha nightly ") : std::u16string(u"Task ")) +
           Common::Format::UIntToText(static_cast<uint32_t>(log));
}

// Entry i of log l: times interleave over the logs, one second apart.
int64_t TimeOf(int log, int i) { return kBase + static_cast<int64_t>(i) * kLogs + log; }

const JobLogInfoList& Store()
{
    static const JobLogInfoList logs = [] {
        JobLogInfoList out;
        for (int l = 0; l < kLogs; ++l) {
            JobLogInfo log;
            Common::GUID job;
            job.Data1 = static_cast<uint32_t>(l + 1);
            log.Context["JobID"] = Common::GuidToWString(job);
            log.Context["TaskName"] = TaskName(l);
            log.Context["TaskOwner"] = u"S-1-22-1-0";
            for (int i = 0; i < kPerLog; ++i) {
                LogEntryPtr e = boost::make_shared<LogEntry>();
                e->Time = TimeOf(l, i);
                e->Code = 0xB50404;
                e->Severity = 2 + (i % 3);
                e->Message = u"Состояние задания изменено.";
                log.Entries.push_back(e);
            }
            log.OldestTime = TimeOf(l, 0);
            log.NewestTime = TimeOf(l, kPerLog - 1);
            out.push_back(std::move(log));
        }
        return out;
    }();
    return logs;
}

enum Query { kNewest, kPrefix, kRange };

RowSelection SelectionOf(Query q)
{
    RowSelection s;
    s.Limit = 100;
    s.AscendingOrder = q != kNewest;
    if (q == kPrefix)
        s.Filter.TaskName = std::u16string(u"alpha");
    if (q == kRange) {
        // The middle tenth of the time line.
        const int64_t span = static_cast<int64_t>(kLogs) * kPerLog;
        s.Filter.StartDate = kBase + span * 45 / 100;
        s.Filter.FinishDate = kBase + span * 55 / 100 - 1;
    }
    return s;
}

void BM_GetLogs(benchmark::State& state)
{
    const Query q = static_cast<Query>(state.range(0));
    const JobLogInfoList& store = Store();
    const RowSelection selection = SelectionOf(q);
    uint32_t total = 0;
    for (auto _ : state) {
        JobLogInfoList snapshot(store);
        LogRowList rows;
        total = QueryLogs(snapshot, selection, rows);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["matches"] = total;
}
BENCHMARK(BM_GetLogs)->Arg(kNewest)->Arg(kPrefix)->Arg(kRange)->Unit(benchmark::kMillisecond);

sqlite3* Table()
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d,
                     "CREATE TABLE rows(time INTEGER, code INTEGER, severity INTEGER, message TEXT, "
                     "task_name TEXT, task_owner TEXT, job TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO rows VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
        for (const JobLogInfo& log : Store()) {
            const std::string name = Common::WideToUtf8(log.Context.at("TaskName"));
            const std::string owner = Common::WideToUtf8(log.Context.at("TaskOwner"));
            const std::string job = Common::WideToUtf8(log.Context.at("JobID"));
            for (const LogEntryPtr& e : log.Entries) {
                const std::string message = Common::WideToUtf8(e->Message);
                sqlite3_bind_int64(insert, 1, e->Time);
                sqlite3_bind_int64(insert, 2, e->Code);
                sqlite3_bind_int64(insert, 3, e->Severity);
                sqlite3_bind_text(insert, 4, message.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 5, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 6, owner.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 7, job.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

void BM_SqliteScan(benchmark::State& state)
{
    const Query q = static_cast<Query>(state.range(0));
    const char* where = q == kNewest   ? ""
                        : q == kPrefix ? " WHERE task_name LIKE 'alpha%'"
                                       : " WHERE time BETWEEN ?1 AND ?2";
    const std::string order = q == kNewest ? " ORDER BY time DESC" : " ORDER BY time";
    sqlite3* db = Table();
    sqlite3_stmt* page = nullptr;
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM rows" + std::string(where) + order + " LIMIT 100 OFFSET 0").c_str(), -1,
                       &page, nullptr);
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM rows" + std::string(where)).c_str(), -1, &count, nullptr);
    const RowSelection selection = SelectionOf(q);
    if (q == kRange) {
        for (sqlite3_stmt* s : {page, count}) {
            sqlite3_bind_int64(s, 1, selection.Filter.StartDate.Value());
            sqlite3_bind_int64(s, 2, selection.Filter.FinishDate.Value());
        }
    }
    int64_t total = 0;
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(page) == SQLITE_ROW)
            ++rows;
        sqlite3_reset(page);
        if (sqlite3_step(count) == SQLITE_ROW)
            total = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(page);
    sqlite3_finalize(count);
    state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_SqliteScan)->Arg(kNewest)->Arg(kPrefix)->Arg(kRange)->Unit(benchmark::kMillisecond);

// A store of 100 000 entries in the common log, written once.
struct StoredLogs {
    CommonTesting::StateDir state;
    LogStore store;

    StoredLogs()
    {
        state.Make("log-load-bench-");
        std::ifstream in(AGENT_RESOURCE_XML, std::ios::binary);
        std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
        store = LogStore::In(state.Path());
        EventLogger writer(nullptr, ContextProviderPtr(), store);
        std::vector<LogEntryPtr> entries;
        for (int i = 0; i < 100000; ++i) {
            LogEntryPtr e = boost::make_shared<LogEntry>();
            e->Time = kBase + i;
            e->Code = 0xB50404;
            e->Severity = 2;
            e->Message = u"Состояние задания изменено.";
            entries.push_back(e);
        }
        writer.AppendToCommonLog(entries);
    }
};

void BM_LoadStore(benchmark::State& state)
{
    static StoredLogs stored;
    size_t loaded = 0;
    for (auto _ : state) {
        EventLogger logger(nullptr, ContextProviderPtr(), stored.store);
        JobLogInfoList logs;
        logger.GetJobLogs(logs);
        loaded = 0;
        for (const JobLogInfo& log : logs)
            loaded += log.Entries.size();
    }
    state.counters["entries"] = static_cast<double>(loaded);
    state.counters["entries_per_second"] =
        benchmark::Counter(static_cast<double>(loaded) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
