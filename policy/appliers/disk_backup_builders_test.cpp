// The disk applier's backup task builders: the type and level each writes into its own copy
// of the parameters, the backup kind it adds the task with, names and descriptions, the
// Tower of Hanoi levels and the identifiers reported to the scheme builder.
#include "common/testing/test_catalogue.h"
#include "policy/appliers/disk_applier.h"
#include "policy/appliers/testing/disk_applier_fixture.h"

#include "common/text.h"

#include <gtest/gtest.h>

namespace PolicyManagement {
namespace {

using ApplierTesting::DiskApplierFixture;
using ApplierTesting::TestDiskApplier;

std::string Utf8(const std::u16string& text) { return Common::WideToUtf8(text); }
std::string Id(const Common::GUID& id) { return Common::GuidToString(id); }

class DiskBuilders : public DiskApplierFixture {
protected:
    void SetUp() override
    {
        DiskApplierFixture::SetUp();
        ASSERT_TRUE(CommonTesting::LoadCatalogue(
                        {{1831, u"Простое задание резервного копирования"},
                         {1768, u"Это простое задание резервного копирования."},
                         {1835, u"Ежедневное резервное копирование"},
                         {1763, u"Это задание резервного копирования \"сын\" (схема \"дед-отец-сын\")."},
                         {1802, u"Еженедельное резервное копирование"},
                         {1760, u"Это задание резервного копирования \"отец\" (схема \"дед-отец-сын\")."},
                         {1805, u"Ежемесячное резервное копирование"},
                         {1762, u"Это задание резервного копирования \"дед\" (схема \"дед-отец-сын\")."},
                         {1839, u"Резервное копирование уровня {0}"},
                         {1757, u"Это задание резервного копирования первого уровня (схема \"Ханойская башня\")."},
                         {1756, u"Это задание дифференциального резервного копирования (схема \"Ханойская башня\")."},
                         {1759, u"Это задание резервного копирования последнего уровня (схема \"Ханойская башня\")."}})
                        .IsSuccess());
        auto params = boost::make_shared<BackupSchemeParams>();
        params->BackupDays = 0x1F;
        params->WeeklyBackupDays = 0x10;
        params->BackupTimeOfDay.Hour = 22;
        policy.BackupScheme.Params = params;
    }
    void SetLevels(uint32_t n) { policy.BackupScheme.Params->NumberOfSets = n; }
};

TEST_F(DiskBuilders, EachBuilderWritesItsTypeAndLevelIntoItsOwnCopy)
{
    struct Row {
        const char* what;
        std::function<void(TestDiskApplier&)> build;
        uint32_t type, level, kind;
        std::string name;
    } rows[] = {
        {"daily", [](TestDiskApplier& a) { std::list<Common::GUID> ids; a.AddDailyBackupTask(ids); }, 2, 1, 1,
         "Ежедневное резервное копирование"},
        {"weekly", [](TestDiskApplier& a) { std::list<Common::GUID> ids; a.AddWeeklyBackupTask(ids); }, 1, 2, 2,
         "Еженедельное резервное копирование"},
        {"monthly", [](TestDiskApplier& a) { std::list<Common::GUID> ids; a.AddMonthlyBackupTask(ids); }, 0, 3, 0,
         "Ежемесячное резервное копирование"},
        {"entry of kind 0", [](TestDiskApplier& a) { a.AddEntryBackupTask(a.MakeScheduleEntry(u"E", u"", {}, 0)); },
         0, 0, 0, "E"},
        {"entry of kind 1", [](TestDiskApplier& a) { a.AddEntryBackupTask(a.MakeScheduleEntry(u"E", u"", {}, 1)); },
         2, 0, 1, "E"},
        {"entry of kind 2", [](TestDiskApplier& a) { a.AddEntryBackupTask(a.MakeScheduleEntry(u"E", u"", {}, 2)); },
         1, 0, 2, "E"},
        {"entry of the transaction log", [](TestDiskApplier& a) {
             a.AddEntryBackupTask(a.MakeScheduleEntry(u"E", u"", {}, 3));
         }, 0, 0, 3, "E"},
        {"entry of an unknown kind", [](TestDiskApplier& a) {
             a.AddEntryBackupTask(a.MakeScheduleEntry(u"E", u"", {}, 9));
         }, 0, 0, 6, "E"},
    };
    for (const Row& row : rows) {
        diskManager.parameters.clear();
        // The scheme's own type (incremental: 2) must not leak into the tasks.
        policy.BackupScheme.Type = 1;
        std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
        row.build(*applier);
        ASSERT_EQ(diskManager.parameters.size(), 1u) << row.what;
        EXPECT_EQ(diskManager.parameters[0].BackupType.Value(), row.type) << row.what;
        EXPECT_EQ(diskManager.parameters[0].BackupLevel.Value(), row.level) << row.what;
        ASSERT_EQ(applier->kinds, std::vector<uint32_t>{row.kind}) << row.what;
        EXPECT_EQ(Utf8(applier->added[0].Name), row.name) << row.what;
        EXPECT_EQ(applier->added[0].Category, "Disk backup") << row.what;
        // The applier's record keeps the scheme's type.
        EXPECT_EQ(applier->GetBackupParameters().BackupType.Value(), 2u) << row.what;
        EXPECT_EQ(applier->GetBackupParameters().BackupLevel.Value(), 0u) << row.what;
    }
}

TEST_F(DiskBuilders, TheGrandfatherFatherSonIdsAreTheDeployedTasksInCallOrder)
{
    std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
    std::list<Common::GUID> ids;
    applier->AddDailyBackupTask(ids);
    applier->AddWeeklyBackupTask(ids);
    applier->AddMonthlyBackupTask(ids);
    ASSERT_TRUE(applier->GetDeployer()->Deploy().IsSuccess());
    ASSERT_EQ(tasks.deployed.size(), 3u);
    ASSERT_EQ(ids.size(), 3u);
    auto id = ids.begin();
    for (const TaskManagement::Task& task : tasks.deployed)
        EXPECT_EQ(Id(task.ID), Id(*id++));
    EXPECT_EQ(Utf8(tasks.deployed[0].Description),
              "Это задание резервного копирования \"сын\" (схема \"дед-отец-сын\").");
    EXPECT_EQ(Utf8(tasks.deployed[1].Description),
              "Это задание резервного копирования \"отец\" (схема \"дед-отец-сын\").");
    EXPECT_EQ(Utf8(tasks.deployed[2].Description),
              "Это задание резервного копирования \"дед\" (схема \"дед-отец-сын\").");
    // Every task starts from the view as the disk manager made it.
    EXPECT_EQ(diskManager.scriptsAtSources, std::vector<std::string>(3, "initial script"));
}

TEST_F(DiskBuilders, AFailedTaskKeepsItsIdAndAddsNoTask)
{
    std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
    diskManager.sourcesResult = Common::Error(5, 0x950003, "no such volume");
    std::list<Common::GUID> ids;
    try {
        applier->AddWeeklyBackupTask(ids);
        ADD_FAILURE() << "the weekly task was built without its request";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x950003u);
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_TRUE(applier->added.empty());
}

TEST_F(DiskBuilders, TowerOfHanoiLevels)
{
    struct Row {
        uint32_t n;
        std::vector<uint32_t> levels, types, kinds;
    } rows[] = {
        {2, {1, 2}, {2, 0}, {1, 0}},
        {3, {1, 2, 3}, {2, 1, 0}, {1, 2, 0}},
        {4, {1, 2, 3, 4}, {2, 1, 1, 0}, {1, 2, 2, 0}},
    };
    for (const Row& row : rows) {
        const std::string what = "N = " + std::to_string(row.n);
        SetLevels(row.n);
        diskManager.parameters.clear();
        tasks.deployed.clear();
        std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
        ScheduleEntryList entries;
        applier->AddHanoiFirstLevelTask(entries);
        applier->AddHanoiMiddleLevelTasks(entries);
        applier->AddHanoiLastLevelTask(entries);
        ASSERT_TRUE(applier->GetDeployer()->Deploy().IsSuccess()) << what;
        ASSERT_EQ(tasks.deployed.size(), row.levels.size()) << what;
        ASSERT_EQ(entries.size(), row.levels.size()) << what;
        EXPECT_EQ(applier->kinds, row.kinds) << what;
        auto entry = entries.begin();
        for (size_t i = 0; i < row.levels.size(); ++i, ++entry) {
            const TaskManagement::Task& task = tasks.deployed[i];
            EXPECT_EQ(diskManager.parameters[i].BackupLevel.Value(), row.levels[i]) << what;
            EXPECT_EQ(diskManager.parameters[i].BackupType.Value(), row.types[i]) << what;
            EXPECT_EQ(Utf8(task.Name), "Резервное копирование уровня " + std::to_string(row.levels[i])) << what;
            // The level's alarm from the scheme's trigger building.
            EXPECT_EQ(task.Schedule.Alarms.size(), 1u) << what;
            EXPECT_EQ(Id(entry->ID), Id(task.ID)) << what;
            EXPECT_TRUE(entry->Name.empty()) << what;
            EXPECT_TRUE(entry->Triggers.Alarms.empty()) << what;
        }
        EXPECT_EQ(Utf8(tasks.deployed.front().Description),
                  "Это задание резервного копирования первого уровня (схема \"Ханойская башня\").")
            << what;
        EXPECT_EQ(Utf8(tasks.deployed.back().Description),
                  "Это задание резервного копирования последнего уровня (схема \"Ханойская башня\").")
            << what;
        if (row.n > 2) {
            EXPECT_EQ(Utf8(tasks.deployed[1].Description),
                      "Это задание дифференциального резервного копирования (схема \"Ханойская башня\").")
                << what;
        }
    }
}

TEST_F(DiskBuilders, TheLevelNameHoldsTheDigitsOfTheLevel)
{
    SetLevels(10);
    std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
    ScheduleEntryList entries;
    applier->AddHanoiLastLevelTask(entries);
    ASSERT_EQ(applier->added.size(), 1u);
    EXPECT_EQ(Utf8(applier->added[0].Name), "Резервное копирование уровня 10");
}

TEST_F(DiskBuilders, TheSimpleTaskKeepsTheSchemesTypeAndRunsAfterDeployment)
{
    struct Row {
        uint32_t schemeType, diskType, kind;
    } rows[] = {{0, 0, 0}, {1, 2, 1}, {2, 1, 2}, {5, 0, 6}};
    for (const Row& row : rows) {
        diskManager.parameters.clear();
        policy.BackupScheme.Type = row.schemeType;
        std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
        ASSERT_TRUE(applier->AddSimpleTask().IsSuccess());
        ASSERT_EQ(applier->added.size(), 1u);
        const TaskManagement::Task& task = applier->added[0];
        EXPECT_EQ(Utf8(task.Name), "Простое задание резервного копирования");
        EXPECT_EQ(Utf8(task.Description), "Это простое задание резервного копирования.");
        EXPECT_TRUE(task.Schedule.Alarms.empty());
        EXPECT_EQ(applier->kinds, std::vector<uint32_t>{row.kind}) << row.schemeType;
        EXPECT_EQ(diskManager.parameters[0].BackupType.Value(), row.diskType) << row.schemeType;
        EXPECT_EQ(diskManager.parameters[0].BackupLevel.Value(), 0u);
    }
}

}  // namespace
}  // namespace PolicyManagement
