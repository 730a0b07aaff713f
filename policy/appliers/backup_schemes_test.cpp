// The tasks each backup scheme builds, read back from the batch the apply deploys: their
// order, categories, names, kinds, which task's end starts which, and what the clean-up
// tasks ask the archive manager to delete.
#include "policy/appliers/applier.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/testing/applier_fixture.h"

#include "clients/archive/testing/requests.h"
#include "clients/archive/testing/xml_tree.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/test_shell.h"
#include "common/text.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <string>
#include <vector>

namespace PolicyManagement {
namespace {

using ScheduleManagement::Schedule;
using TaskManagement::Period;
using TaskManagement::PeriodUnit::kDays;
using TaskManagement::PeriodUnit::kHours;

// Category given to the backup tasks built here. Describe prints it in the first column, which
// tells them from the "Clean up" and "Archive validation" tasks that the applier under test adds
// itself.
const char kTestBackup[] = "Test backup";

// A test catalogue: every text a scheme uses is "T" and its number, and the level texts
// carry their "{0}", so a table shows which text went where.
void LoadSchemeTexts()
{
    // Keyed by catalogue number. The tables below spell the results out, so number 1742 reads back
    // as "T1742".
    std::map<uint32_t, std::u16string> texts;
    for (uint32_t n : {659u,  1741u, 1742u, 1743u, 1744u, 1745u, 1746u, 1747u, 1749u, 1750u, 1751u, 1752u,
                       1753u, 1754u, 1755u, 1758u, 1764u, 1765u, 1766u, 1767u, 1770u, 1785u, 1804u, 1817u,
                       1818u, 1819u, 1820u, 1833u})
        texts[n] = u"T" + Common::Utf8ToWide(std::to_string(n));
    // The "{0}" is filled with the Hanoi level, so the clean-up of level 3 is named "T1838 L3".
    texts[1838] = u"T1838 L{0}";
    // ASSERT_TRUE needs a function returning void and leaves just this helper. The SetUp that
    // called it still runs on, with the failure recorded.
    ASSERT_TRUE(CommonTesting::LoadCatalogue(texts).IsSuccess());
}

// The per-kind builders as the file and disk appliers make them (IDs, entries appended,
// backup kinds), each adding a plain task without a request; the kind each task was added
// with is kept. `failIn` names a builder that throws instead, `refuseKind` a kind whose
// AddTask fails.
class SchemeApplier : public ApplierTesting::MinimalApplier {
public:
    // Clean-up and validation tasks pass through here as well as the test's own backups, which is
    // how their kinds 4 and 5 reach the tables. A refusal returns before anything is recorded or
    // handed to the base class.
    Common::Error AddTask(const TaskManagement::Task& task, uint32_t backupKind) override
    {
        if (backupKind == refuseKind)
            return Common::Error(0x00A2FFFF00000001ull, 0xA2FFFF, "refused by the test");
        kinds[Common::GuidToString(task.ID)] = backupKind;
        return Applier::AddTask(task, backupKind);
    }

    // The ID is handed back through the list because the clean-up of this scheme starts at the
    // ends of the listed tasks. If Build throws, nothing is appended.
    void AddDailyBackupTask(std::list<Common::GUID>& taskIds) override
    {
        taskIds.push_back(Build("daily", u"daily", MakeDailyGfsTriggers(), BackupKind::kIncremental));
    }
    void AddWeeklyBackupTask(std::list<Common::GUID>& taskIds) override
    {
        taskIds.push_back(Build("weekly", u"weekly", MakeWeeklyGfsTriggers(), BackupKind::kDifferential));
    }
    void AddMonthlyBackupTask(std::list<Common::GUID>& taskIds) override
    {
        taskIds.push_back(Build("monthly", u"monthly", MakeMonthlyGfsTriggers(), BackupKind::kFull));
    }
    void AddHanoiFirstLevelTask(ScheduleEntryList& entries) override { AddLevel(entries, 1, BackupKind::kIncremental); }
    void AddHanoiMiddleLevelTasks(ScheduleEntryList& entries) override
    {
        // Covers the levels strictly between the first and the last: 2 and 3 for four sets, none
        // for two. The loop relies on Apply refusing bad counts before any builder runs, since
        // with 0xFFFFFFFF the condition would hold for every level and the loop would not end.
        for (uint32_t level = 2; level + 1 <= GetPolicy().BackupScheme.Params->NumberOfSets; ++level)
            AddLevel(entries, level, BackupKind::kDifferential);
    }
    void AddHanoiLastLevelTask(ScheduleEntryList& entries) override
    {
        AddLevel(entries, GetPolicy().BackupScheme.Params->NumberOfSets, BackupKind::kFull);
    }
    // The entry's own ID must be kept. An after-backup clean-up is added ahead of its backup and
    // already names that ID as its trigger, so a new random one would show as "#?" in the tables.
    // Kinds above kTransactionLog are mapped to kNone.
    void AddEntryBackupTask(const ScheduleEntry& entry) override
    {
        Build("entry", entry.Name, entry.Triggers, entry.BackupKind <= BackupKind::kTransactionLog ? entry.BackupKind
                                                                                              : BackupKind::kNone,
              &entry.ID, entry.Description);
    }

    // Compared with the builder names given to Build: "daily", "weekly", "monthly", "level" and
    // "entry".
    std::string failIn;
    // 99 matches none of the kinds 0 to 5 seen in the tables, so by default nothing is refused.
    uint32_t refuseKind = 99;
    // Task kind by the text form of the task's ID, filled by AddTask and read by Describe.
    std::map<std::string, uint32_t> kinds;
    // Builder names in call order, including a builder that went on to fail. Clean-up and
    // validation tasks leave no entry here.
    std::vector<std::string> calls;

private:
    // Common path of the builders above. Without a given ID it makes a random one. The builders
    // have no error result, so a failed AddTask is turned into a throw, and both ways of failing
    // leave through the same channel.
    Common::GUID Build(const std::string& builder, const std::u16string& name, const Schedule& triggers, uint32_t kind,
                       const Common::GUID* given = nullptr, const std::u16string& description = u"")
    {
        // Recorded before the failure check, so a failing builder is the last name in the list:
        // failing "weekly" leaves "daily", "weekly".
        calls.push_back(builder);
        if (builder == failIn)
            throw Common::Error(0x00A2FFFE00000001ull, 0xA2FFFE, "builder failed in the test");
        Common::GUID id;
        if (given)
            id = *given;
        else
            Common::Guid::CreateRandom(id);
        TaskManagement::Task task;
        // The null argument leaves the task without a request, so FilterOf prints "-" for it.
        FillTask(task, id, name, kTestBackup, description, nullptr, triggers);
        const Common::Error result = AddTask(task, kind);
        if (result.IsFailure())
            throw result;
        return id;
    }
    // Levels count from 1 here, while the alarm helper is given a zero-based index: level 1 passes
    // 0. The entry returned to the scheme carries just the task's ID; the triggers live in the
    // task.
    void AddLevel(ScheduleEntryList& entries, uint32_t level, uint32_t kind)
    {
        Schedule triggers;
        AddHanoiLevelAlarm(triggers.Alarms, level - 1);
        ScheduleEntry entry;
        entry.ID = Build("level", u"level " + Common::Utf8ToWide(std::to_string(level)), triggers, kind);
        entries.push_back(entry);
    }
};

// The filter a clean-up task's recorded request carries, read from its argument tree.
std::string FilterOf(const TaskManagement::Task& task)
{
    // The cast gives null both for a task without a script and for a script of another type, and
    // either one reads as "-".
    auto* script = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
    if (!script || !script->Parameters())
        return "-";
    const auto* p = script->Parameters();
    pugi::xml_document doc;
    if (!doc.load_buffer(p->Data(), p->Size()))
        return "not XML";
    // pugixml returns empty handles for missing nodes, and their text is empty. A field absent
    // from the request therefore shows as a gap in the line and fails the comparison instead of
    // crashing the test.
    const pugi::xml_node root = doc.document_element();
    if (pugi::xml_node call = root.child("request_ArchiveManager_DeleteSlicesByFilter")) {
        const pugi::xml_node f = call.child("filter");
        // Prints a period as type code and value: 30 days gives "4:30" and 2 hours gives "3:2".
        auto period = [&](const char* name) {
            return std::string(f.child(name).child_value("PeriodType")) + ":" + f.child(name).child_value("Value");
        };
        return "older " + period("SliceAge") + " younger " + period("SkipSliceAge") + " count " +
               f.child_value("SlicesCount") + " size " + f.child_value("ArchiveSize") + " set " +
               f.child_value("BackupSet") + " other " + f.child_value("AffectOtherBackup") + " keep " +
               f.child_value("KeepLastSlice");
    }
    // Element names are matched whole, so the branch above does not catch this longer name.
    if (pugi::xml_node call = root.child("request_ArchiveManager_DeleteSlicesByFilter2")) {
        std::string text = "sets";
        // The list sits inside several wrapper elements: optional_type, value, vector, then one
        // item per backup set.
        const pugi::xml_node list = call.child("filter").child("BackupSetTraitsList").child("optional_type");
        // Items keep their order in the request. Set 1 with a rotation of 7 days adds " 1<4:7".
        for (const pugi::xml_node item : list.child("value").child("vector").children("item")) {
            const pugi::xml_node age = item.child("SkipSliceAge").child("optional_type").child("value");
            text += std::string(" ") + item.child_value("BackupSet") + "<" + age.child_value("PeriodType") + ":" +
                    age.child_value("Value");
        }
        return text;
    }
    return "other request";
}

// One line per task of the batch, in deployment order: category, name, description, the
// kind it was added with, its triggers (policy alarms and conditions by type code, a task's
// end as "#<its place>/<criteria>") and the clean-up filter.
std::vector<std::string> Describe(const std::vector<TaskManagement::Task>& batch,
                                  const std::map<std::string, uint32_t>& kinds)
{
    // Places must be known before the first line is written, because a task may wait for one that
    // comes later in the batch: "#2/4" on the first line means the end of the second task. Places
    // count from 1.
    std::map<std::string, size_t> place;
    for (size_t i = 0; i < batch.size(); ++i)
        place[Common::GuidToString(batch[i].ID)] = i + 1;
    std::vector<std::string> lines;
    for (const TaskManagement::Task& task : batch) {
        std::string triggers;
        for (const auto& alarm : task.Schedule.Alarms) {
            triggers += triggers.empty() ? "" : " ";
            // The type code is checked first, which is what makes the static_cast below valid.
            if (alarm->GetType() == ScheduleManagement::TimeSinceTaskFinishedAlarm::kType) {
                const auto& after = static_cast<const ScheduleManagement::TimeSinceTaskFinishedAlarm&>(*alarm);
                // An ID that belongs to no task of the batch prints as "#?", so a dangling trigger
                // cannot match a table.
                auto it = place.find(Common::GuidToString(after.TID));
                triggers += "#" + (it == place.end() ? std::string("?") : std::to_string(it->second)) + "/" +
                            std::to_string(after.Criteria);
                // A delay is printed only when there is one. The tables contain none, so an
                // unexpected delay shows up as a mismatch such as "#2/4+60".
                if (after.IntervalInSeconds != 0)
                    triggers += "+" + std::to_string(after.IntervalInSeconds);
            } else {
                triggers += "a" + std::to_string(alarm->GetType());
            }
        }
        // Conditions follow the alarms with a "c" prefix. A task with both reads "a1 c2", and one
        // with neither gets "-" below.
        for (const auto& condition : task.Schedule.Conditions)
            triggers += (triggers.empty() ? "c" : " c") + std::to_string(condition->GetType());
        // A "?" in this column means the task reached the batch without going through
        // SchemeApplier::AddTask.
        auto kind = kinds.find(Common::GuidToString(task.ID));
        lines.push_back(task.Category + "|" + Common::WideToUtf8(task.Name) + "|" +
                        Common::WideToUtf8(task.Description) + "|" +
                        (kind == kinds.end() ? std::string("?") : std::to_string(kind->second)) + "|" +
                        (triggers.empty() ? "-" : triggers) + "|" + FilterOf(task));
    }
    return lines;
}

// Joins the lines into one string so that a failed EXPECT_EQ reports the whole batch. An empty
// batch gives an empty string.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Base of the scheme tests. SetUp fills a policy that can serve every scheme, a test changes what
// it is about, Apply runs one scheme, and Batch turns the tasks left in tasks.deployed into the
// text the tables hold.
class BackupSchemesTest : public ApplierTesting::ApplierFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the lines below change the policy it provides and the
        // applier is built on its set-up.
        ApplierFixture::SetUp();
        LoadSchemeTexts();
        policy.Destination.UsePolicyCredentials = false;
        policy.Destination.Account = Common::Credentials{u"store-user", u"store-password"};
        // Each trigger set of the policy holds alarms of its own type, so the tables show
        // whose alarms a task got.
        BackupTypeSchedules& s = policy.BackupScheme.Schedule;
        // Codes as the tables print them: the full set shows as "a1 c2", incremental as "a8",
        // differential as "a2", transaction logs as "a4" and the retention schedule as "a16". Two
        // sets sharing an alarm type would hide a mix-up between them.
        s.Full.Alarms.push_back(boost::make_shared<ScheduleManagement::TimeAlarm>());
        s.Full.Conditions.push_back(boost::make_shared<ScheduleManagement::AllUsersIdleCondition>());
        s.Incremental.Alarms.push_back(boost::make_shared<ScheduleManagement::StartupAlarm>());
        s.Differential.Alarms.push_back(boost::make_shared<ScheduleManagement::LogonAlarm>());
        s.TransactionLogs.Alarms.push_back(boost::make_shared<ScheduleManagement::LogoffAlarm>());
        RetentionRules& r = policy.BackupScheme.RetentionRules;
        r.RetentionSchedule.Alarms.push_back(boost::make_shared<ScheduleManagement::ShutdownAlarm>());
        // These limits reappear in the clean-up filter as "older 4:30", "younger 3:2" and "size
        // 100". Different units and values make swapped fields visible.
        r.DeleteOlderBackupsTimePeriod = Period(kDays, 30);
        r.DeleteYoungerBackupsTimePeriod = Period(kHours, 2);
        r.BackupUpperLimitSize = 100;
        r.ConsolidateBackup = true;
        params = boost::make_shared<BackupSchemeParams>();
        params->BackupDays = 0x01;
        params->WeeklyBackupDays = 0x02;
        // The three rotations differ so the clean-up of scheme 3 shows which set got which: 4:7
        // for set 1, 4:30 for set 2 and 4:365 for set 3.
        params->DailyRotation = Period(kDays, 7);
        params->WeeklyRotation = Period(kDays, 30);
        params->MonthlyRotation = Period(kDays, 365);
        // The policy shares this object, so a test that later changes params->NumberOfSets changes
        // the policy too.
        policy.BackupScheme.Params = params;
        // Made once the access point is installed.
        applier.reset(new SchemeApplier);
    }

    // Can be called repeatedly in one test with the same applier. The caller clears tasks.deployed
    // between calls when it compares batches row by row.
    Common::Error Apply(uint32_t scheme)
    {
        policy.BackupScheme.Scheme = scheme;
        applier->SetComponents(&components);
        const int64_t now = LocalSeconds(2024, 3, 20, 10, 0);
        // The clock is pinned to a fixed local time so schedules do not depend on the day of the
        // run. The value is captured by copy because the applier keeps the function after this
        // method has returned.
        applier->SetClock([now] { return now; });
        return applier->Apply(policy, instanceId);
    }
    // Looks kinds up in the fixture's own applier, so it suits batches made through Apply above
    // and not those of a separately built applier.
    std::string Batch() { return Lines(Describe(tasks.deployed, applier->kinds)); }

    boost::shared_ptr<BackupSchemeParams> params;
    std::unique_ptr<SchemeApplier> applier;
};

// Filter that SetUp's retention rules lead to in the simple and custom schemes. It names set 0 and
// keep 0, whereas a Hanoi clean-up names its level and keep 1.
const char kCustomFilter[] = "older 4:30 younger 3:2 count 0 size 100 set 0 other 1 keep 0";

// The type picks one trigger set, and with it the kind, name and description of the single task.
// Type 2 takes the differential set, so its line shows kind 2 and "a2".
TEST_F(BackupSchemesTest, RunOnceLaterBuildsTheOneTaskOfItsType)
{
    struct Row {
        uint32_t type;
        std::string batch;
    } rows[] = {
        {0, "Test backup|T1818|T1765|0|a1 c2|-\n"},
        {1, "Test backup|T1819|T1766|1|a8|-\n"},
        {2, "Test backup|T1817|T1764|2|a2|-\n"},
        {3, "Test backup|T1820|T1767|3|a4|-\n"},
        // Any other type builds nothing and is no error.
        {4, ""},
    };
    // The retention rules have no part in this scheme.
    policy.BackupScheme.RetentionRules.AfterBackup = true;
    for (const Row& row : rows) {
        // Without this, the row for type 4, which expects an empty batch, would read the batch of
        // the row before it.
        tasks.deployed.clear();
        policy.BackupScheme.Type = row.type;
        ASSERT_TRUE(Apply(1).IsSuccess()) << row.type;
        EXPECT_EQ(Batch(), row.batch) << row.type;
    }
}

// The backup is of kind 1, yet its triggers "a1 c2" are those of the full set. The clean-up stands
// first in the batch although it runs second: "#2/4" makes it wait for the backup's end.
TEST_F(BackupSchemesTest, SimpleSchemeIsOneIncrementalOnTheFullSchedule)
{
    policy.BackupScheme.RetentionRules.AfterBackup = true;
    ASSERT_TRUE(Apply(2).IsSuccess());
    EXPECT_EQ(Batch(), "Clean up|T1742|T1752|4|#2/4|" + std::string(kCustomFilter) +
                           "\n"
                           "Test backup|T1833|T1770|1|a1 c2|-\n");
}

TEST_F(BackupSchemesTest, SimpleSchemeWithoutAnAlarmBuildsNothing)
{
    // Conditions alone start nothing, so they do not count as a schedule.
    policy.BackupScheme.Schedule.Full.Alarms.clear();
    const Common::Error result = Apply(2);
    EXPECT_EQ(result.Code(), 0xA20014u);
    EXPECT_EQ(Common::WideToUtf8(result.Text()), "T1785");
    // No builder was called, so the missing alarm is found before any task is made, not by
    // dropping a finished one.
    EXPECT_TRUE(applier->calls.empty());
    EXPECT_TRUE(tasks.deployed.empty());
}

// Places in the batch: 1 is the scheduled clean-up, 2 to 7 are the before and after pairs of the
// full, incremental and differential backups, 8 to 10 are the backups, and 11 is the validation.
// The transaction log set has an alarm as well, but this scheme builds nothing from it.
TEST_F(BackupSchemesTest, CustomSchemeWithEveryRetentionSwitch)
{
    RetentionRules& r = policy.BackupScheme.RetentionRules;
    r.OnSchedule = r.BeforeBackup = r.AfterBackup = true;
    // Ties the validation to the clean-ups: its triggers name tasks 1 to 7 and none of the backups
    // at 8 to 10.
    policy.ArchiveValidation.AfterApplyingRetentionRules = true;
    ASSERT_TRUE(Apply(5).IsSuccess());
    const std::string f = kCustomFilter;
    // The scheduled clean-up first, then per backup its before- and after-backup clean-up;
    // each backup then starts at the end of its before-backup clean-up (which took over its
    // alarms) and keeps its conditions; every clean-up feeds the validation.
    EXPECT_EQ(Batch(), "Clean up|T1744|T1752|4|a16|" + f +
                           "\n"
                           "Clean up|T1743|T1752|4|a1 c2|" + f +
                           "\n"
                           "Clean up|T1742|T1752|4|#8/4|" + f +
                           "\n"
                           "Clean up|T1743|T1752|4|a8|" + f +
                           "\n"
                           "Clean up|T1742|T1752|4|#9/4|" + f +
                           "\n"
                           "Clean up|T1743|T1752|4|a2|" + f +
                           "\n"
                           "Clean up|T1742|T1752|4|#10/4|" + f +
                           "\n"
                           "Test backup|T1746|T1754|0|#2/4 c2|-\n"
                           "Test backup|T1747|T1755|1|#4/4|-\n"
                           "Test backup|T1745|T1753|2|#6/4|-\n"
                           "Archive validation|Задание проверки||5|#1/1 #2/1 #3/1 #4/1 #5/1 #6/1 #7/1|other request\n");
    // Three builder calls for eleven tasks: the clean-ups and the validation do not go through the
    // backup builders.
    EXPECT_EQ(applier->calls, (std::vector<std::string>{"entry", "entry", "entry"}));
}

// Covers both ways of lacking an alarm: a wholly empty schedule, and one with a condition alone.
// Each backup is skipped with a warning while Apply still succeeds, unlike the simple scheme,
// where the missing alarm is an error.
TEST_F(BackupSchemesTest, CustomBackupWithoutAnAlarmIsLeftOutWithItsCleanup)
{
    // Has to exist before Apply runs in order to catch its messages.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    policy.BackupScheme.RetentionRules.AfterBackup = true;
    policy.BackupScheme.Schedule.Incremental = Schedule();
    policy.BackupScheme.Schedule.Differential.Alarms.clear();
    policy.BackupScheme.Schedule.Differential.Conditions.push_back(
        boost::make_shared<ScheduleManagement::AllLoggedOffCondition>());
    ASSERT_TRUE(Apply(5).IsSuccess());
    EXPECT_EQ(Batch(), "Clean up|T1742|T1752|4|#2/4|" + std::string(kCustomFilter) +
                           "\n"
                           "Test backup|T1746|T1754|0|a1 c2|-\n");
    std::vector<std::string> logged;
    // Other sources and lower levels are dropped, so additional debug output from the applier does
    // not break the comparison.
    for (const auto& m : sink->Messages())
        if (m.source == kApplierLogSource && m.level >= Common::Trace::kWarning)
            logged.push_back(std::to_string(m.level) + " " + Common::WideToUtf8(m.text));
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "3 The backup task \"T1747\" of the policy \"Daily\" has no schedule and is not created.",
                          "3 The backup task \"T1745\" of the policy \"Daily\" has no schedule and is not created.",
                      }));
}

// Two questions decide the outcome: is there a limit to delete by, and which timing switch is on.
// With a limit but no switch, the clean-up is still built, without triggers. With all limits at
// zero none is built even with every switch on, and the backup keeps its own alarm.
TEST_F(BackupSchemesTest, RetentionShapesOfTheSimpleScheme)
{
    struct Row {
        const char* what;
        bool onSchedule, before, after;
        uint32_t older, younger;
        uint64_t size;
        std::string batch;
    } rows[] = {
        {"no timing switch", false, false, false, 30, 2, 100,
         "Clean up|T1741|T1752|4|-|older 4:30 younger 3:2 count 0 size 100 set 0 other 1 keep 0\n"
         "Test backup|T1833|T1770|1|a1 c2|-\n"},
        {"on schedule", true, false, false, 30, 2, 100,
         "Clean up|T1744|T1752|4|a16|older 4:30 younger 3:2 count 0 size 100 set 0 other 1 keep 0\n"
         "Test backup|T1833|T1770|1|a1 c2|-\n"},
        {"before backup", false, true, false, 30, 2, 100,
         "Clean up|T1743|T1752|4|a1 c2|older 4:30 younger 3:2 count 0 size 100 set 0 other 1 keep 0\n"
         "Test backup|T1833|T1770|1|#1/4 c2|-\n"},
        {"after backup", false, false, true, 30, 2, 100,
         "Clean up|T1742|T1752|4|#2/4|older 4:30 younger 3:2 count 0 size 100 set 0 other 1 keep 0\n"
         "Test backup|T1833|T1770|1|a1 c2|-\n"},
        {"only a size limit", false, false, true, 0, 0, 1,
         "Clean up|T1742|T1752|4|#2/4|older 4:0 younger 3:0 count 0 size 1 set 0 other 1 keep 0\n"
         "Test backup|T1833|T1770|1|a1 c2|-\n"},
        {"only younger backups kept", false, false, true, 0, 1, 0,
         "Clean up|T1742|T1752|4|#2/4|older 4:0 younger 3:1 count 0 size 0 set 0 other 1 keep 0\n"
         "Test backup|T1833|T1770|1|a1 c2|-\n"},
        {"nothing to delete", true, true, true, 0, 0, 0, "Test backup|T1833|T1770|1|a1 c2|-\n"},
    };
    for (const Row& row : rows) {
        tasks.deployed.clear();
        RetentionRules& r = policy.BackupScheme.RetentionRules;
        r.OnSchedule = row.onSchedule;
        r.BeforeBackup = row.before;
        r.AfterBackup = row.after;
        // Only the values change; the units set in SetUp stay. A zero limit therefore prints as
        // "4:0" or "3:0", not as a missing period.
        r.DeleteOlderBackupsTimePeriod.Value = row.older;
        r.DeleteYoungerBackupsTimePeriod.Value = row.younger;
        r.BackupUpperLimitSize = row.size;
        ASSERT_TRUE(Apply(2).IsSuccess()) << row.what;
        EXPECT_EQ(Batch(), row.batch) << row.what;
    }
}

// One clean-up serves all three backups and is added after them. It starts at the end of any of
// them with criteria 1, where the after-backup clean-ups of the simple and custom schemes use 4,
// and one request carries a rotation for each set.
TEST_F(BackupSchemesTest, GfsCleanupFollowsEachSuccessfulBackup)
{
    // The retention rules have no part in this scheme.
    policy.BackupScheme.RetentionRules.BeforeBackup = true;
    ASSERT_TRUE(Apply(3).IsSuccess());
    EXPECT_EQ(Batch(), "Test backup|daily||1|a1|-\n"
                       "Test backup|weekly||2|a1 a1 a1|-\n"
                       "Test backup|monthly||0|a1|-\n"
                       "Clean up|T1804|T1758|4|#1/1 #2/1 #3/1|sets 1<4:7 2<4:30 3<4:365\n");
    EXPECT_EQ(applier->calls, (std::vector<std::string>{"daily", "weekly", "monthly"}));
}

// Backups come first, then one clean-up per level limited to that level's set. Every clean-up but
// the last waits for its own backup; the last waits for the clean-up before it. With four levels
// the clean-ups are tasks 5 to 8, so level 4 shows "#7/1", the clean-up of level 3. First, middle
// and last levels have descriptions T1750, T1749 and T1751.
TEST_F(BackupSchemesTest, HanoiCleanupOfEachLevel)
{
    struct Row {
        uint32_t levels;
        std::string batch;
    } rows[] = {
        {2, "Test backup|level 1||1|a1|-\n"
            "Test backup|level 2||0|a1|-\n"
            "Clean up|T1838 L1|T1750|4|#1/1|older 4:30 younger 3:2 count 0 size 100 set 1 other 1 keep 1\n"
            "Clean up|T1838 L2|T1751|4|#3/1|older 4:30 younger 3:2 count 0 size 100 set 2 other 1 keep 1\n"},
        {4, "Test backup|level 1||1|a1|-\n"
            "Test backup|level 2||2|a1|-\n"
            "Test backup|level 3||2|a1|-\n"
            "Test backup|level 4||0|a1|-\n"
            "Clean up|T1838 L1|T1750|4|#1/1|older 4:30 younger 3:2 count 0 size 100 set 1 other 1 keep 1\n"
            "Clean up|T1838 L2|T1749|4|#2/1|older 4:30 younger 3:2 count 0 size 100 set 2 other 1 keep 1\n"
            "Clean up|T1838 L3|T1749|4|#3/1|older 4:30 younger 3:2 count 0 size 100 set 3 other 1 keep 1\n"
            "Clean up|T1838 L4|T1751|4|#7/1|older 4:30 younger 3:2 count 0 size 100 set 4 other 1 keep 1\n"},
    };
    for (const Row& row : rows) {
        tasks.deployed.clear();
        params->NumberOfSets = row.levels;
        ASSERT_TRUE(Apply(4).IsSuccess()) << row.levels;
        EXPECT_EQ(Batch(), row.batch) << row.levels;
    }
}

// Accepts 2 to 16 levels, tested at both edges and one step beyond. Each level yields a backup and
// a clean-up, so 16 levels make 32 tasks.
TEST_F(BackupSchemesTest, HanoiLevelCounts)
{
    struct Row {
        uint32_t levels;
        uint32_t code;
        size_t tasks;
    } rows[] = {
        {0, 0xA2000E, 0}, {1, 0xA2000E, 0}, {2, 0, 4}, {16, 0, 32}, {17, 0xA2000E, 0}, {0xFFFFFFFF, 0xA2000E, 0},
    };
    for (const Row& row : rows) {
        tasks.deployed.clear();
        // The applier is reused across rows, so the builder names from the accepted counts 2 and
        // 16 would otherwise fail the check for 17 that nothing was called.
        applier->calls.clear();
        params->NumberOfSets = row.levels;
        const Common::Error result = Apply(4);
        EXPECT_EQ(result.Code(), row.code) << row.levels;
        EXPECT_EQ(tasks.deployed.size(), row.tasks) << row.levels;
        if (row.code != 0) {
            EXPECT_EQ(Common::WideToUtf8(result.Text()), "T659") << row.levels;
            // The count has to be refused ahead of the builders, because their loop over the
            // middle levels trusts it.
            EXPECT_TRUE(applier->calls.empty()) << row.levels;
        }
    }
}

// Scheme 1 is not in the list because it builds no clean-up. The expected values follow from the
// options: a retry period of 5 minutes becomes 300 seconds, and not waiting for the start
// conditions becomes action type 1 with a delay of 0.
TEST_F(BackupSchemesTest, EveryCleanupKeepsThePolicysStartAndRetrySettings)
{
    ConfigurationManagement::BackupOptions& options = policy.BackupOptions;
    options.TaskStartConditions.WaitUntilMet = false;
    options.FailureHandling.RetryFailedTask = true;
    options.FailureHandling.PeriodBetweenRetryAttempts = Period(TaskManagement::PeriodUnit::kMinutes, 5);
    options.FailureHandling.RetryAttempts = 3;
    for (uint32_t scheme : {2u, 3u, 4u, 5u}) {
        tasks.deployed.clear();
        policy.BackupScheme.RetentionRules.OnSchedule = true;
        ASSERT_TRUE(Apply(scheme).IsSuccess()) << scheme;
        size_t cleanups = 0;
        for (const TaskManagement::Task& task : tasks.deployed) {
            if (task.Category != "Clean up")
                continue;
            ++cleanups;
            const std::string what = std::to_string(scheme) + " " + Common::WideToUtf8(task.Name);
            EXPECT_EQ(task.Schedule.WaitActionType, 1u) << what;
            EXPECT_EQ(task.Schedule.MaxDelayPeriod, 0) << what;
            EXPECT_EQ(task.Schedule.RetryPeriod, 300) << what;
            EXPECT_EQ(task.Schedule.MaxRetries, 3u) << what;
            EXPECT_EQ(Common::GuidToString(task.CreatorID), Common::GuidToString(policy.ID)) << what;
            EXPECT_EQ(Common::GuidToString(task.InstanceID), Common::GuidToString(instanceId)) << what;
        }
        // Guards against an empty pass: if a scheme built no clean-up, the loop above would check
        // nothing and still succeed.
        EXPECT_GT(cleanups, 0u) << scheme;
    }
}

// The recorded calls show where each scheme stopped. A refused clean-up leaves no calls in the
// simple scheme, where it is added before the backup, but all three in scheme 3, where it comes
// last. A thrown error and a returned one both have to arrive as the result of Apply.
TEST_F(BackupSchemesTest, AFailureEndsTheSchemeAndDeploysNothing)
{
    struct Row {
        const char* what;
        uint32_t scheme;
        std::string failIn;
        uint32_t refuseKind;
        uint32_t code;
        std::vector<std::string> calls;
    } rows[] = {
        {"run once later", 1, "entry", 99, 0xA2FFFE, {"entry"}},
        {"simple", 2, "entry", 99, 0xA2FFFE, {"entry"}},
        {"simple, clean-up refused", 2, "", BackupKind::kCleanup, 0xA2FFFF, {}},
        {"grandfather-father-son", 3, "weekly", 99, 0xA2FFFE, {"daily", "weekly"}},
        {"grandfather-father-son, clean-up refused", 3, "", BackupKind::kCleanup, 0xA2FFFF,
         {"daily", "weekly", "monthly"}},
        {"Tower of Hanoi", 4, "level", 99, 0xA2FFFE, {"level"}},
        {"Tower of Hanoi, clean-up refused", 4, "", BackupKind::kCleanup, 0xA2FFFF, {"level", "level"}},
        {"custom", 5, "entry", 99, 0xA2FFFE, {"entry"}},
        // A policy that asks for validation is not applied without it.
        {"validation refused", 5, "", BackupKind::kValidation, 0xA2FFFF, {"entry", "entry", "entry"}},
    };
    policy.BackupScheme.RetentionRules.AfterBackup = true;
    // Needed for the last row: without a request for validation, no task of that kind would be
    // added and nothing could be refused.
    policy.ArchiveValidation.AfterFullBackup = true;
    for (const Row& row : rows) {
        // A new applier per row keeps the calls, the failure settings and the deployer of one row
        // out of the next.
        SchemeApplier fresh;
        fresh.failIn = row.failIn;
        fresh.refuseKind = row.refuseKind;
        fresh.SetComponents(&components);
        policy.BackupScheme.Scheme = row.scheme;
        const Common::Error result = fresh.Apply(policy, instanceId);
        EXPECT_EQ(result.Code(), row.code) << row.what;
        EXPECT_EQ(fresh.calls, row.calls) << row.what;
        // The batch is not cleared between rows, so a single deployed task would fail its own row
        // and those after it.
        EXPECT_TRUE(tasks.deployed.empty()) << row.what;
        EXPECT_EQ(fresh.GetDeployer(), nullptr) << row.what;
    }
}

// The recorded requests of the clean-up tasks, compared with trees laid out by hand and read
// by xmllint: the archive the apply found, its password only when the archive is protected
// by one, the destination's account and the filter.
class CleanupRequestTest : public BackupSchemesTest {
protected:
    void SetUp() override
    {
        BackupSchemesTest::SetUp();
        // The location the fixture's access point reports for the archive. The same text must come
        // back as archiveUri in the request.
        point->createdUri = "smb://nas/backups/Archive(1)";
        policy.Destination.Account = Common::Credentials{u"DOMAIN\\backup", u"share pass"};
        // Set for every test of this class; whether it is sent depends on UsePassword, which each
        // test chooses.
        policy.BackupOptions.ArchiveProtection.Password = u"archive pass";
    }

    // Returns a reference into tasks.deployed, valid until the batch is cleared or replaced. The
    // checks use EXPECT because ASSERT cannot be used in a function that returns a value.
    const TaskManagement::Task& OnlyCleanup()
    {
        const TaskManagement::Task* found = nullptr;
        for (const TaskManagement::Task& task : tasks.deployed)
            if (task.Category == "Clean up") {
                EXPECT_EQ(found, nullptr) << "more than one clean-up task";
                found = &task;
            }
        EXPECT_NE(found, nullptr);
        return found ? *found : tasks.deployed.front();
    }
    // Copies the bytes, so the packet stays usable after the batch changes. A task without a
    // recorded request gives an empty packet, which ExpectTree then reports as a failure.
    static std::vector<uint8_t> Packet(const TaskManagement::Task& task)
    {
        auto* script = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
        if (!script || !script->Parameters())
            return {};
        const auto* p = script->Parameters();
        return std::vector<uint8_t>(p->Data(), p->Data() + p->Size());
    }
    static void ExpectTree(const std::vector<uint8_t>& packet, const std::string& expected)
    {
        EXPECT_EQ(TestShell::XmlLint(std::string(packet.begin(), packet.end())).status, 0);
        EXPECT_EQ(TestShell::XmlLint(expected).status, 0);
        const std::string tree = ArchiveTesting::CanonicalTree(expected, false);
        // Stops here if the expected text could not be turned into a tree; otherwise two empty
        // results could count as equal.
        ASSERT_FALSE(tree.empty());
        EXPECT_EQ(ArchiveTesting::CanonicalPacket(packet), tree);
    }
};

// The filter values are those set in SetUp, such as type 4 with value 30. The password is inserted
// as it stands, so it must not contain characters that XML reserves. It is readable here although
// packets carry it encoded, hence the comparison of canonical trees instead of bytes.
std::string DeleteSlicesByFilter(const std::string& password)
{
    return R"(<?xml version="1.0" encoding="UTF-8" ?>
<XML_SERIALIZER>
  <request_ArchiveManager_DeleteSlicesByFilter>
    <archiveUri>smb://nas/backups/Archive(1)</archiveUri>
    )" + (password.empty() ? std::string("<archivePassword/>")
                           : "<archivePassword>" + password + "</archivePassword>") +
           R"(
    <locationCredential>
      <UserName>DOMAIN\backup</UserName>
      <Password>share pass</Password>
    </locationCredential>
    <filter>
      <SliceAge version="1">
        <PeriodType>4</PeriodType>
        <Value>30</Value>
      </SliceAge>
      <SkipSliceAge version="1">
        <PeriodType>3</PeriodType>
        <Value>2</Value>
      </SkipSliceAge>
      <SlicesCount>0</SlicesCount>
      <ArchiveSize>100</ArchiveSize>
      <BackupSet>0</BackupSet>
      <AffectOtherBackup>1</AffectOtherBackup>
      <KeepLastSlice>0</KeepLastSlice>
    </filter>
  </request_ArchiveManager_DeleteSlicesByFilter>
</XML_SERIALIZER>
)";
}

// The second row leaves the password text in the policy and turns UsePassword off. The request
// must then hold an empty archivePassword element, which shows that the switch decides and not the
// stored text.
TEST_F(CleanupRequestTest, CustomCleanupAsksToDeleteByTheRetentionFilter)
{
    struct Row {
        bool usePassword;
        std::string password;
    } rows[] = {{true, "archive pass"}, {false, ""}};
    // With just this switch on, the custom scheme builds a single clean-up, as OnlyCleanup
    // requires. The before and after switches would add one for each backup.
    policy.BackupScheme.RetentionRules.OnSchedule = true;
    for (const Row& row : rows) {
        tasks.deployed.clear();
        policy.BackupOptions.ArchiveProtection.UsePassword = row.usePassword;
        ASSERT_TRUE(Apply(5).IsSuccess());
        ExpectTree(Packet(OnlyCleanup()), DeleteSlicesByFilter(row.password));
    }
}

TEST_F(CleanupRequestTest, GfsCleanupAsksToDeleteTheThreeSetsByRotation)
{
    policy.BackupOptions.ArchiveProtection.UsePassword = true;
    ASSERT_TRUE(Apply(3).IsSuccess());
    const std::vector<uint8_t> packet = Packet(OnlyCleanup());
    ExpectTree(packet, ArchiveTesting::ReadGolden("delete_slices_by_filter2.xml"));
    // The passwords travel in their encoded form only.
    const std::string text(packet.begin(), packet.end());
    // Searches the raw bytes because the tree comparison works on a canonical form and would not
    // show how the passwords were written in the packet.
    EXPECT_EQ(text.find("archive pass"), std::string::npos);
    EXPECT_EQ(text.find("share pass"), std::string::npos);
}

}  // namespace
}  // namespace PolicyManagement
