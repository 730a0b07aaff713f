// The log query over hand-made job logs: paging, the prefix and exact text filters, the
// date bounds, the order of equal times in both directions, and the job row that an
// entry's own context changes.
#include "logs/log_query.h"

#include "common/text.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;

Common::GUID Id(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x5A;
    return g;
}

LogEntryPtr Entry(int64_t time, const std::string& message, uint32_t severity = 2,
                  const Serialization::ParametersMap& data = Serialization::ParametersMap())
{
    LogEntryPtr e = boost::make_shared<LogEntry>();
    e->Time = time;
    e->Code = 0xB50404;
    e->Severity = severity;
    e->Data = data;
    e->Message = Common::Utf8ToWide(message);
    return e;
}

JobLogInfo Log(uint32_t job, const std::u16string& taskName, const std::u16string& owner,
               std::vector<LogEntryPtr> entries)
{
    JobLogInfo log;
    if (job)
        log.Context["JobID"] = Common::GuidToWString(Id(job));
    log.Context["TaskName"] = taskName;
    log.Context["TaskOwner"] = owner;
    log.Context["TaskID"] = Common::GuidToWString(Id(100 + job));
    log.Context["TaskCategory"] = u"backup";
    log.Entries = std::move(entries);
    if (!log.Entries.empty()) {
        log.OldestTime = log.NewestTime = log.Entries.front()->Time;
        for (const LogEntryPtr& e : log.Entries) {
            log.OldestTime = std::min(log.OldestTime, e->Time);
            log.NewestTime = std::max(log.NewestTime, e->Time);
        }
    }
    return log;
}

// Two job logs and the common log: the map's order is the common log (null id) first.
JobLogInfoList Store()
{
    JobLogInfoList logs;
    logs.push_back(Log(0, u"", u"", {Entry(50, "c1"), Entry(20, "c2", 4)}));
    logs.push_back(Log(1, u"Nightly Backup", u"Alice", {Entry(10, "a1"), Entry(20, "a2", 3), Entry(30, "a3")}));
    logs.push_back(Log(2, u"Straße Copy", u"bob", {Entry(20, "b1"), Entry(40, "b2", 5)}));
    return logs;
}

std::string Messages(const LogRowList& rows)
{
    std::string out;
    for (const LogRow& row : rows)
        out += (out.empty() ? "" : " ") + Common::WideToUtf8(row.Message);
    return out;
}

struct Case {
    const char* name;
    void (*set)(RowSelection&);
    uint32_t total;
    const char* messages;
};

const Case kCases[] = {
    {"everything ascending, equal times in map and storage order", [](RowSelection& s) { s.Limit = 100; }, 7,
     "a1 c2 a2 b1 a3 b2 c1"},
    {"descending keeps equal times in the same order", [](RowSelection& s) {
         s.Limit = 100;
         s.AscendingOrder = false;
     },
     7, "c1 b2 a3 c2 a2 b1 a1"},
    {"limit 0 gives no rows and the full total", [](RowSelection& s) { s.Limit = 0; }, 7, ""},
    {"offset beyond the rows", [](RowSelection& s) {
         s.Limit = 5;
         s.StartOffset = 9;
     },
     7, ""},
    {"offset and limit page the sorted rows", [](RowSelection& s) {
         s.Limit = 2;
         s.StartOffset = 2;
     },
     7, "a2 b1"},
    {"task name prefix in mixed case", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.TaskName = std::u16string(u"nIGHTly");
     },
     3, "a1 a2 a3"},
    {"task name inside the name does not match", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.TaskName = std::u16string(u"Backup");
     },
     0, ""},
    {"a prefix that upper-cases longer than it is", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.TaskName = std::u16string(u"strasse");
     },
     2, "b1 b2"},
    {"an empty task name matches only empty names", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.TaskName = std::u16string(u"");
     },
     2, "c2 c1"},
    {"task owner must match case", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.TaskOwner = std::u16string(u"alice");
     },
     0, ""},
    {"task owner exact", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.TaskOwner = std::u16string(u"Alice");
     },
     3, "a1 a2 a3"},
    {"category is not tested", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.Category = std::u16string(u"nothing like it");
     },
     7, "a1 c2 a2 b1 a3 b2 c1"},
    {"date bounds are inclusive", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.StartDate = 20;
         s.Filter.FinishDate = 30;
     },
     4, "c2 a2 b1 a3"},
    {"a log older than the start contributes nothing", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.StartDate = 45;
     },
     1, "c1"},
    {"severity mask takes the class: 4 and 5 are errors", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.SeverityFlags = kSeverityError;
     },
     2, "c2 b2"},
    {"job id", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.JobID = Id(2);
     },
     2, "b1 b2"},
    {"task id", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.TaskID = Id(101);
     },
     3, "a1 a2 a3"},
    {"code", [](RowSelection& s) {
         s.Limit = 10;
         s.Filter.Code = 0xB50405;
     },
     0, ""},
};

TEST(LogQuery, SelectionTable)
{
    const JobLogInfoList logs = Store();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RowSelection selection;
        c.set(selection);
        LogRowList rows;
        rows.push_back(LogRow());
        const uint32_t total = QueryLogs(logs, selection, rows);
        EXPECT_EQ(c.total, total);
        EXPECT_EQ(c.messages, Messages(rows));
    }
}

TEST(LogQuery, TenRowsFromOffsetEightWithLimitFive)
{
    std::vector<LogEntryPtr> entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back(Entry(i, "e" + std::to_string(i)));
    JobLogInfoList logs{Log(1, u"t", u"o", entries)};
    RowSelection selection;
    selection.StartOffset = 8;
    selection.Limit = 5;
    LogRowList rows;
    EXPECT_EQ(10u, QueryLogs(logs, selection, rows));
    EXPECT_EQ("e8 e9", Messages(rows));
}

TEST(LogQuery, TheEntrysOwnContextWinsOverTheLogs)
{
    Serialization::ParametersMap own;
    own["TaskName"] = u"Other";
    own["InstanceType"] = u"7";
    own["MachineID"] = Common::GuidToWString(Id(9));
    JobLogInfoList logs{Log(1, u"Nightly", u"Alice", {Entry(1, "plain"), Entry(2, "own", 2, own)})};

    RowSelection selection;
    selection.Limit = 10;
    selection.Filter.TaskName = std::u16string(u"oth");
    LogRowList rows;
    ASSERT_EQ(1u, QueryLogs(logs, selection, rows));
    const LogRow& row = rows.front();
    EXPECT_EQ(u"own", row.Message);
    EXPECT_EQ(u"Other", row.TaskName);
    EXPECT_EQ(u"Alice", row.TaskOwner);
    EXPECT_EQ(7u, row.InstanceType);
    EXPECT_EQ(Id(9), row.MachineID);
    EXPECT_EQ(Id(101), row.TaskID);
    EXPECT_EQ(u"backup", row.Category);
    EXPECT_EQ(kSeverityInformation, row.Severity);
}

TEST(LogQuery, TextsThatDoNotReadLeaveTheFieldsAsTheyWere)
{
    Serialization::ParametersMap context;
    context["TaskID"] = u"not a guid";
    context["InstanceType"] = u"99999999999";
    const LogContext row = BuildJobRow(context, Serialization::ParametersMap());
    EXPECT_TRUE(row.TaskID.IsNull());
    EXPECT_EQ(0u, row.InstanceType);
}

}  // namespace

namespace {

// A page longer than what the query keeps in its heap comes out in the same order as a
// short page of the same rows.
TEST(LogQuery, LongPagesAndShortPagesAgree)
{
    std::vector<LogEntryPtr> a, b;
    for (int i = 0; i < 40000; ++i) {
        a.push_back(Entry(i / 3, "a" + std::to_string(i)));
        b.push_back(Entry(i / 2, "b" + std::to_string(i)));
    }
    JobLogInfoList logs{Log(1, u"t", u"o", a), Log(2, u"t", u"o", b)};
    for (bool ascending : {true, false}) {
        RowSelection all;
        all.AscendingOrder = ascending;
        all.Limit = 80000;
        LogRowList everything;
        ASSERT_EQ(80000u, QueryLogs(logs, all, everything));
        ASSERT_EQ(80000u, everything.size());

        RowSelection tail = all;
        tail.StartOffset = 39995;
        tail.Limit = 10;
        LogRowList page;
        ASSERT_EQ(80000u, QueryLogs(logs, tail, page));
        ASSERT_EQ(10u, page.size());
        auto it = everything.begin();
        std::advance(it, 39995);
        for (const LogRow& row : page)
            EXPECT_EQ(it++->Message, row.Message);
    }
}

}  // namespace
