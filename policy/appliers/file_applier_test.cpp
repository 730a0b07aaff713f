/*
 * Checks the file applier against fakes for the components it looks up. Some tests drive a
 * ProbeFileApplier step by step, with its policy and batch set directly; others call ApplyPolicy,
 * which runs a whole apply and leaves the resulting tasks in the counting task manager. The
 * recorded call of a task is read back as XML through Params and compared field by field or with a
 * golden file. A test must finish changing the policy before it calls MakeProbe or ApplyPolicy,
 * because the applier works on a copy taken then.
 */
#include "policy/appliers/file_applier.h"
#include "policy/appliers/guid_keyed_options.h"
#include "policy/appliers/testing/applier_fixture.h"
#include "policy/appliers/testing/run_counting_task_manager.h"

#include "clients/archive/testing/packets.h"
#include "clients/archive/testing/requests.h"
#include "clients/archive/testing/xml_tree.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/test_shell.h"
#include "policy/sources/backup_sources.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fstream>
#include <map>
#include <sstream>

namespace PolicyManagement {
namespace {

using FileManagement::PATH_EXCLUDE;
using FileManagement::PATH_INCLUDE;
using FileManagement::PathListItem;

// Keys expected among the named parameters of the recorded call. The first appears with
// SilentMode; the other four appear together with ReattemptOnError.
const char kSilent[] = "{3C8D038A-E661-4cf3-AE0D-39ED13B877DA}";
const char kReattempt[] = "{F04C5B58-A900-4747-BAB8-856B3B46344D}";
const char kCount[] = "{88A38697-C629-46b4-8B73-A22A6B0B47B0}";
const char kFrameType[] = "{FA6B630E-AEDF-4580-BBA1-0466501E8BC7}";
const char kFrameValue[] = "{1C8F98F2-EDC6-4528-B60B-E5CD5F4107D8}";

// Resolves the paths it knows; any other path fails as a missing file would.
class FakeFileInfo : public FileManagement::FileInfoSource {
public:
    Common::Error GetFileInfo(const std::u16string& path, const Common::Credentials& credentials,
                              FileManagement::GetFileInfoOptions options, FileManagement::Item& item) override
    {
        // Noted before the lookup, so paths that fail to resolve are listed as well.
        asked.push_back(path);
        // Resolution is expected to run with empty credentials even when the policy has a source
        // account; that account goes into the backup parameters instead.
        EXPECT_TRUE(credentials.UserName.empty() && credentials.Password.empty());
        EXPECT_FALSE(options.IncludeFolderSize);
        auto it = resolved.find(path);
        if (it == resolved.end())
            return Common::Error(1, 0x920002, "no such file");
        // A path mapped to an empty text gives success with an empty item, which is a different
        // case from the failure above.
        item.Path = it->second;
        return Common::Error();
    }

    std::map<std::u16string, std::u16string> resolved;
    std::vector<std::u16string> asked;
};

using ApplierTesting::RunCountingTaskManager;

// A file applier whose state the tests can set and whose AddTask calls they can see.
class ProbeFileApplier : public FileApplier {
public:
    // Stands in for the start of Apply, but sets just the policy and the instance. The backup
    // type, switches and comment in the base parameters therefore keep their constructed values.
    void Use(const Policy& policy, const Common::GUID& instance)
    {
        m_policy = policy;
        m_instanceId = instance;
    }
    // Provides what the task builders need from a running apply: a deployer to collect the tasks
    // and the archive address that MakeFileBackupTask puts into the request.
    void Begin(TaskManagement::TaskManager* tasks, const std::u16string& archiveUri)
    {
        m_deployer = CreateBatchTaskDeployer(tasks);
        m_archiveUri = archiveUri;
    }
    // The kind is noted before the refusal, so a refused task leaves a kind behind but no task.
    // Matching kinds to deployed tasks by index holds only while refuse is false.
    Common::Error AddTask(const TaskManagement::Task& task, uint32_t backupKind) override
    {
        kinds.push_back(backupKind);
        if (refuse)
            return Common::Error(1, 0x900013, "refused");
        return FileApplier::AddTask(task, backupKind);
    }
    // Needs Begin first, since that is where the probe gets its deployer.
    Common::Error Deploy() { return m_deployer->Deploy(); }
    ErrorHandlingBlock& Block() { return m_errorHandling; }

    std::vector<uint32_t> kinds;
    bool refuse = false;
};

// Null gives a space without a volume and "" gives a volume without a letter, the two cases
// AddAllFilesPaths has to skip.
boost::shared_ptr<DiskManagement::Space> SpaceWith(const char16_t* letter)
{
    auto space = boost::make_shared<DiskManagement::Space>();
    if (letter) {
        space->SpaceVolume = boost::make_shared<DiskManagement::Volume>();
        space->SpaceVolume->Letter = letter;
    }
    return space;
}

// A view of a machine whose groups hold spaces with the letters given (null: a space
// without a volume; "": a volume without a letter).
boost::shared_ptr<DiskManagement::View> ViewOf(const std::vector<std::vector<const char16_t*>>& groups)
{
    auto view = boost::make_shared<DiskManagement::View>();
    view->Source = boost::make_shared<DiskManagement::Computer>();
    for (const auto& letters : groups) {
        auto group = boost::make_shared<DiskManagement::DiskGroup>();
        for (const char16_t* letter : letters)
            group->Spaces.push_back(SpaceWith(letter));
        view->Source->Groups.push_back(group);
    }
    return view;
}

// One line per entry in list order, "+" for an include and "-" for anything else, so an expected
// text such as "+C:\Data" followed by "-*.bak" checks type, path and order together.
std::string Describe(const std::vector<PathListItem>& paths)
{
    std::string text;
    for (const PathListItem& p : paths)
        text += std::string(p.Type == PATH_INCLUDE ? "+" : "-") + Common::WideToUtf8(p.Path) + "\n";
    return text;
}

// The parameters packet of a task's recorded call.
std::string ScriptXml(const TaskManagement::Task& task)
{
    // A task with no recorded request, or one without parameters, gives an empty text. Params then
    // returns an empty node whose child values are "", so a test fails on a value instead of
    // crashing.
    auto* script = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
    if (!script || !script->Parameters())
        return "";
    const auto* p = script->Parameters();
    return std::string(reinterpret_cast<const char*>(p->Data()), p->Size());
}

// The caller supplies the document because the returned node points into it and is valid only as
// long as it lives. The local text may go, as load_buffer parses its own copy.
pugi::xml_node Params(pugi::xml_document& doc, const TaskManagement::Task& task)
{
    const std::string xml = ScriptXml(task);
    doc.load_buffer(xml.data(), xml.size());
    return doc.child("XML_SERIALIZER").child("request_FileBackupManager_Backup").child("params");
}

// The pointer belongs to the task, which must outlive it; it is null when the task holds another
// kind of script.
const Binding::RequestScript* ScriptOf(const TaskManagement::Task& task)
{
    return dynamic_cast<const Binding::RequestScript*>(task.Script.get());
}

class FileApplierTest : public ApplierTesting::ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        // These texts are what the builders' names and descriptions are compared with. Text 1839
        // has a placeholder for the level, so level 2 ends in "2".
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{1831, u"Простое задание резервного копирования"},
                                                  {1768, u"Это простое задание резервного копирования."},
                                                  {1835, u"Ежедневное резервное копирование"},
                                                  {1763, u"son"},
                                                  {1802, u"Еженедельное резервное копирование"},
                                                  {1760, u"father"},
                                                  {1805, u"Ежемесячное резервное копирование"},
                                                  {1762, u"grandfather"},
                                                  {1839, u"Резервное копирование уровня {0}"},
                                                  {1757, u"first"},
                                                  {1756, u"middle"},
                                                  {1759, u"last"}})
                        .IsSuccess());
        // The fake knows no paths at first, so include paths stay as the rules give them unless a
        // test fills its map.
        components.Offer<FileManagement::FileInfoSource>(FileManagement::kFileInfoComponentId, &files);
        // The fixture's own task manager is withdrawn first, so that a lookup under this number
        // finds the counting one.
        components.Withdraw(TaskManagement::kTaskManagerId);
        components.Offer<TaskManagement::TaskManager>(TaskManagement::kTaskManagerId, &counting);
    }

    void UseFiles(const std::vector<std::u16string>& paths)
    {
        auto source = boost::make_shared<FileBackupSourceData>();
        // PrepareSources reads only the path of an item; the two numbers around it do not reach
        // the path list.
        for (const auto& path : paths)
            source->FilesList.push_back(SourceFileItem{1, path, 7});
        policy.SourceContent.SourceData = source;
    }
    void UseRules(const std::vector<CentralizedFileRule>& rules)
    {
        auto source = boost::make_shared<CentralizedFileBackupRules>();
        source->FilesList = rules;
        policy.SourceContent.SourceData = source;
    }

    std::unique_ptr<ProbeFileApplier> MakeProbe()
    {
        std::unique_ptr<ProbeFileApplier> applier(new ProbeFileApplier);
        applier->SetComponents(&components);
        applier->Use(policy, instanceId);
        // A fixed clock keeps the result independent of the moment the test runs.
        applier->SetClock([] { return int64_t(1711875600); });
        return applier;
    }

    // The whole apply of the policy with the simple task (scheme 0), waiting for its run to
    // be asked for; the deployed tasks are those of this apply.
    Common::Error ApplyPolicy()
    {
        // Several tests apply the policy repeatedly, and each expects to see the tasks of the
        // latest apply alone.
        counting.deployed.clear();
        // The run counter is not reset between applies, so the wait is for one more than the count
        // taken here. It has to be read before Apply, which is what causes the run.
        const size_t before = counting.RunCount();
        FileApplier applier;
        applier.SetComponents(&components);
        const Common::Error result = applier.Apply(policy, instanceId);
        // A failed apply is not waited for, because no run is expected from it.
        if (result.IsSuccess()) {
            EXPECT_TRUE(counting.WaitForRuns(before + 1));
        }
        return result;
    }

    FakeFileInfo files;
    RunCountingTaskManager counting;
    // Bound to a member of counting and therefore declared after it, as members are initialised in
    // the order of declaration.
    std::vector<TaskManagement::Task>& deployed = counting.deployed;
};

// ---- the base parameters -------------------------------------------------------------------

TEST_F(FileApplierTest, BackupTypeOfTheSchemeInTheRecordsEncoding)
{
    // The record's 0 is incremental, 1 differential, 2 full.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 2}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {0xFFFFFFFF, 2}};
    UseFiles({u"C:\\Data"});
    for (const auto& c : cases) {
        // Types 4 and 0xFFFFFFFF lie outside the scheme's range and check the default branch: like
        // 0 and 3 they must come out as 2, a full backup.
        policy.BackupScheme.Type = c.first;
                ASSERT_TRUE(ApplyPolicy().IsSuccess()) << c.first;
        ASSERT_EQ(deployed.size(), 1u);
        pugi::xml_document doc;
        const pugi::xml_node params = Params(doc, deployed.front());
        EXPECT_EQ(std::string(params.child_value("IncType")), std::to_string(c.second)) << "type " << c.first;
        EXPECT_EQ(std::string(params.child_value("SetLevel")), "0");
    }
}

// ---- sources ------------------------------------------------------------------------------

struct SourceCase {
    const char* what;
    std::vector<CentralizedFileRule> rules;
    // In the form ViewOf takes: one inner list per group, one letter per space.
    std::vector<std::vector<const char16_t*>> volumes;
    // The path list in the form Describe gives.
    std::string expected;
    // How often the disk manager may be asked for a view: 1 even with two "[All Files]" rules, and
    // 0 when no rule begins with that token and has an empty disk part.
    int views;
};

TEST_F(FileApplierTest, CentralizedRulesExpandOnThisMachine)
{
    // One rule names this variable between percent signs and must come out with "Reports" in its
    // place.
    setenv("FILE_APPLIER_TEST_DIR", "Reports", 1);
    const SourceCase cases[] = {
        {"[All Files] on two lettered volumes, in group and space order",
         {{u"", u"[All Files]"}},
         {{u"D", nullptr, u""}, {u"C"}},
         "+D:\\\n+C:\\\n",
         1},
        {"[All Files] followed by a tail",
         {{u"", u"[All Files]*.doc"}},
         {{u"C"}},
         "+C:\\*.doc\n",
         1},
        {"no lettered volume: the plain rule, an empty text",
         {{u"", u"[All Files]"}},
         {{nullptr, u""}},
         "+\n",
         1},
        {"a disk part never takes the volumes",
         {{u"E:\\", u"[All Files]"}},
         {{u"C"}},
         "+E:\\\n",
         0},
        {"parts joined, environment expanded",
         {{u"E:\\", u"%FILE_APPLIER_TEST_DIR%\\2024"}, {u"F:\\Only", u""}},
         {{u"C"}},
         "+E:\\Reports\\2024\n+F:\\Only\n",
         0},
        {"two [All Files] rules: one view, one entry per volume each",
         {{u"", u"[All Files]"}, {u"", u"[All Files]x"}},
         {{u"C", u"D"}},
         "+C:\\\n+D:\\\n+C:\\x\n+D:\\x\n",
         1},
        {"[All Files] not at the start is a plain rule",
         {{u"", u"x[All Files]"}},
         {{u"C"}},
         "+x\n",
         0},
    };
    for (const SourceCase& c : cases) {
        // The view and its counter belong to the fixture and outlive a case, so both are set again
        // for each one.
        disks.view = ViewOf(c.volumes);
        disks.views = 0;
        UseRules(c.rules);
        policy.BackupOptions.ExclusionSettings.ExclusionMasks.clear();
        auto applier = MakeProbe();
        ASSERT_TRUE(applier->PrepareSources().IsSuccess()) << c.what;
        // The file manager is asked about these paths too, but the fake knows none of them, so the
        // expected text shows the result of the expansion alone.
        EXPECT_EQ(Describe(applier->GetBaseParams().PathList), c.expected) << c.what;
        EXPECT_EQ(disks.views, c.views) << c.what;
    }
    unsetenv("FILE_APPLIER_TEST_DIR");
}

TEST_F(FileApplierTest, IncludesAreResolvedAndExclusionsFollowAsWritten)
{
    disks.view = ViewOf({{u"C", u"D"}});
    files.resolved[u"C:\\"] = u"file:///C:/";
    files.resolved[u"D:\\"] = u"file:///D:/";
    // The second mask has the same text as a path the fake can resolve. It must still appear as
    // "-C:\" and not as a location, which shows that masks are not sent to the file manager.
    policy.BackupOptions.ExclusionSettings.ExclusionMasks = {u"*.tmp", u"C:\\"};
    policy.SourceContent.Account = Common::Credentials{u"reader", u"read-secret"};
    UseRules({{u"", u"[All Files]"}, {u"Z:\\", u"gone"}});
    // The sink has to be in place before PrepareSources, since the warning is written during that
    // call.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    auto applier = MakeProbe();
    ASSERT_TRUE(applier->PrepareSources().IsSuccess());

    // The path the file manager cannot resolve stays as the rule gave it, logged at level 3.
    EXPECT_EQ(Describe(applier->GetBaseParams().PathList),
              "+file:///C:/\n+file:///D:/\n+Z:\\gone\n-*.tmp\n-C:\\\n");
    // Three questions for five entries in the list: the two masks are absent, and the order is
    // that of the includes.
    EXPECT_EQ(files.asked, (std::vector<std::u16string>{u"C:\\", u"D:\\", u"Z:\\gone"}));
    // The warning carries the code the fake returned, so the cause of the failure can be found in
    // the log.
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0x920002), 1u);
    EXPECT_TRUE(sink->LoggedText("Z:\\gone"));
    EXPECT_EQ(applier->GetBaseParams().SourceCredentials.UserName, u"reader");
    EXPECT_EQ(applier->GetBaseParams().SourceCredentials.Password, u"read-secret");
}

TEST_F(FileApplierTest, FileListsAreTakenAsTheyStand)
{
    const std::pair<std::vector<std::u16string>, std::string> cases[] = {
        {{u"C:\\Data", u"\\\\nas\\share\\x", u"[All Files]"}, "+C:\\Data\n+\\\\nas\\share\\x\n+[All Files]\n-*.bak\n"},
        {{}, "-*.bak\n"},
    };
    // The mask shows where the includes end. With an empty list of files it is the sole entry
    // left.
    policy.BackupOptions.ExclusionSettings.ExclusionMasks = {u"*.bak"};
    for (const auto& c : cases) {
        // In a list of files "[All Files]" is an ordinary path: it is kept as text and takes no
        // volumes.
        UseFiles(c.first);
        auto applier = MakeProbe();
        ASSERT_TRUE(applier->PrepareSources().IsSuccess());
        EXPECT_EQ(Describe(applier->GetBaseParams().PathList), c.second);
    }
    // Neither the disk manager nor the file manager is asked for a list of files.
    EXPECT_EQ(disks.views, 0);
    EXPECT_TRUE(files.asked.empty());
}

TEST_F(FileApplierTest, MissingComponentsForCentralizedRules)
{
    UseRules({{u"E:\\", u"Data"}});
    // Without the file manager the paths stay as given.
    components.Withdraw(FileManagement::kFileInfoComponentId);
    auto applier = MakeProbe();
    ASSERT_TRUE(applier->PrepareSources().IsSuccess());
    EXPECT_EQ(Describe(applier->GetBaseParams().PathList), "+E:\\Data\n");

    // Without the disk manager the apply fails before any task.
    components.Withdraw(DiskManagement::kDiskManagerId);
    // PrepareSources returns this error itself and does not throw, so the probe can be checked
    // without a catch.
    EXPECT_EQ(MakeProbe()->PrepareSources().Code(), 0xA2000Fu);
    // The same code must come through a whole apply unchanged. ApplyPolicy emptied the deployed
    // list first, so an empty list afterwards means that this apply deployed nothing.
    const Common::Error applied = ApplyPolicy();
    EXPECT_EQ(applied.Code(), 0xA2000Fu);
    EXPECT_TRUE(deployed.empty());
}

TEST_F(FileApplierTest, ResolvedToNothingKeepsThePath)
{
    // The lookup succeeds but names no path. Taking the empty text would lose the source, so the
    // path from the rule has to stay.
    files.resolved[u"E:\\Data"] = u"";
    UseRules({{u"E:\\", u"Data"}});
    auto applier = MakeProbe();
    ASSERT_TRUE(applier->PrepareSources().IsSuccess());
    EXPECT_EQ(Describe(applier->GetBaseParams().PathList), "+E:\\Data\n");
}

// ---- volumes of the space-change alarm ------------------------------------------------------

TEST_F(FileApplierTest, VolumeIsTakenWhenAPathLiesOnIt)
{
    // The letters come in lower case or with a colon already, and the paths as plain paths or
    // locations, to show that both sides are normalised before they are compared. A location of
    // another scheme, such as "smb", matches no drive even when a drive letter stands in it.
    struct Case {
        const char16_t* letter;
        std::vector<std::u16string> paths;
        std::vector<std::u16string> masks;
        std::u16string expected;  // the drive set, empty for none
    } cases[] = {
        {u"c", {u"C:\\Data"}, {}, u"C:"},
        {u"C:", {u"c:\\data"}, {}, u"C:"},
        {u"d", {u"C:\\Data"}, {}, u""},
        {u"c", {u"file:///C:/Data"}, {}, u"C:"},
        {u"c", {u"avfs:/host?c:\\data"}, {}, u"C:"},
        // An "avfs" location matches on its query only.
        {u"c", {u"avfs:/C:/data?x"}, {}, u""},
        {u"c", {u"smb://c:/share"}, {}, u""},
        // Exclusions count as well.
        {u"e", {u"C:\\Data"}, {u"E:\\*.tmp"}, u"E:"},
    };
    for (const Case& c : cases) {
        UseFiles(c.paths);
        policy.BackupOptions.ExclusionSettings.ExclusionMasks = c.masks;
        auto applier = MakeProbe();
        // Has to come before AddSourceVolumeToMap, which searches the path list built here.
        ASSERT_TRUE(applier->PrepareSources().IsSuccess());
        ScheduleManagement::SpaceChangeAlarm alarm;
        // An entry already in the map must survive, whether or not the volume's own drive is
        // added.
        alarm.volMap[u"other"] = 1;
        DiskManagement::Volume volume;
        volume.Letter = c.letter;
        applier->AddSourceVolumeToMap(volume, 4096, alarm);
        std::map<std::u16string, uint64_t> expected{{u"other", 1}};
        if (!c.expected.empty())
            expected[c.expected] = 4096;
        const std::map<std::u16string, uint64_t> got(alarm.volMap.begin(), alarm.volMap.end());
        // The failure text reads the first path, so each case needs at least one.
        EXPECT_EQ(got, expected)
            << Common::WideToUtf8(c.letter) << " " << Common::WideToUtf8(c.paths.front());
    }
}

// ---- the recorded "Backup" ----------------------------------------------------------------

TEST_F(FileApplierTest, ErrorHandlingBecomesTheNamedParametersOfTheCall)
{
    // Silent mode gives one parameter and reattempting gives four, so the two switches together
    // give five. With both off the call carries none.
    struct Case {
        bool silent;
        bool reattempt;
        Serialization::ParametersMap expected;
    } cases[] = {
        {false, false, {}},
        {true, false, {{kSilent, u"1"}}},
        {false, true, {{kReattempt, u"1"}, {kCount, u"0"}, {kFrameType, u"1"}, {kFrameValue, u"0"}}},
        {true, true, {{kSilent, u"1"}, {kReattempt, u"1"}, {kCount, u"0"}, {kFrameType, u"1"}, {kFrameValue, u"0"}}},
    };
    UseFiles({u"C:\\Data"});
    for (const Case& c : cases) {
        // A reference into the policy, so the settings below take effect in the next ApplyPolicy.
        auto& handling = policy.BackupOptions.ErrorHandling.CommonErrorHandling;
        handling.SilentMode = c.silent;
        handling.ReattemptOnError = c.reattempt;
        // A count of zero is still written, as "0", when reattempting is on; the parameter is not
        // left out.
        handling.ReattemptsCount = 0;
        handling.ReattemptTimeFrame = TaskManagement::Period(1, 0);
                ASSERT_TRUE(ApplyPolicy().IsSuccess());
        ASSERT_EQ(deployed.size(), 1u);
        const Binding::RequestScript* script = ScriptOf(deployed.front());
        ASSERT_NE(script, nullptr);
        // The whole map is compared, so an unexpected extra parameter fails the case as well as a
        // missing one.
        EXPECT_EQ(script->Properties(), c.expected) << c.silent << c.reattempt;
    }
}

TEST_F(FileApplierTest, SimpleTaskIsTheMarkedBackupOfTheArchiveRunAtOnce)
{
    UseFiles({u"C:\\Data"});
    policy.BackupScheme.Type = 1;
    ASSERT_TRUE(ApplyPolicy().IsSuccess());
    ASSERT_EQ(deployed.size(), 1u);
    const TaskManagement::Task& task = deployed.front();
    EXPECT_EQ(task.Category, "File backup");
    EXPECT_EQ(task.Name, u"Простое задание резервного копирования");
    EXPECT_EQ(task.Description, u"Это простое задание резервного копирования.");
    EXPECT_EQ(task.Attributes, (TaskManagement::TaskAttributes{{u"Main", u""}}));
    EXPECT_EQ(Common::GuidToString(task.CreatorID), Common::GuidToString(policy.ID));
    EXPECT_EQ(Common::GuidToString(task.InstanceID), Common::GuidToString(instanceId));
    // The simple task has no alarms that could start it. It runs because the apply asks the task
    // manager to run it, which the next checks confirm by the task's own ID.
    EXPECT_TRUE(task.Schedule.Alarms.empty());
    ASSERT_EQ(counting.runs.size(), 1u);
    EXPECT_EQ(counting.runs.front(), std::make_pair(Common::GuidToString(task.ID), true));
    const Binding::RequestScript* script = ScriptOf(task);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->Descriptor().ComponentId, 163u);
    EXPECT_EQ(script->Descriptor().MethodName, "Backup");
    pugi::xml_document doc;
    Params(doc, task);
    // The archive in the call must be the address that was created during the apply, not one
    // worked out from the policy.
    EXPECT_EQ(std::string(doc.child("XML_SERIALIZER").child("request_FileBackupManager_Backup").child_value("dstArchive")),
              point->createdUri);
}

TEST_F(FileApplierTest, BackupBodyMatchesTheGolden)
{
    policy.BackupScheme.Type = 2;
    // The ampersand has to be escaped in the packet; written bare it would make the packet
    // malformed and the lint check below would fail.
    policy.Destination.ArchiveComments = u"Files & reports";
    policy.Destination.UsePolicyCredentials = false;
    policy.Destination.Account = Common::Credentials{u"store", u"store-secret"};
    policy.SourceContent.Account = Common::Credentials{u"reader", u"read-secret"};
    policy.BackupOptions.ExclusionSettings.ExcludeHidden = true;
    policy.BackupOptions.ExclusionSettings.ExclusionMasks = {u"*.tmp"};
    policy.BackupOptions.BackupPriority.Priority = 1;
    UseFiles({u"C:\\Data", u"D:\\Reports"});
    ASSERT_TRUE(ApplyPolicy().IsSuccess());
    ASSERT_EQ(deployed.size(), 1u);
    std::string xml = ScriptXml(deployed.front());

    // The backup options are the policy's whole record: compared with what its own writer
    // gives, apart from the golden, which holds their field empty.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    pugi::xml_node options =
        doc.child("XML_SERIALIZER").child("request_FileBackupManager_Backup").child("params").child("FileBackupOptions");
    ASSERT_TRUE(options);
    std::ostringstream inner;
    // The children are printed before they are removed, because their text is needed for the
    // separate comparison at the end.
    for (const pugi::xml_node& child : options.children())
        child.print(inner, "", pugi::format_raw);
    // Takes the first child until none is left. The emptied element itself stays, as the golden
    // has it.
    while (options.first_child())
        options.remove_child(options.first_child());
    std::ostringstream rest;
    doc.save(rest, "", pugi::format_raw);
    const std::string text = rest.str();
    std::ifstream in(std::string(APPLIERS_GOLDEN_DIR) + "/file_applier_backup.xml", std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    // A file that could not be opened also reads as empty, so this check stops the test before a
    // comparison with nothing.
    ASSERT_FALSE(golden.str().empty());
    EXPECT_EQ(TestShell::XmlLint(golden.str()).status, 0);
    EXPECT_EQ(TestShell::XmlLint(xml).status, 0);
    EXPECT_EQ(ArchiveTesting::CanonicalTree(text, true), ArchiveTesting::CanonicalTree(golden.str(), false));
    const std::string expected = ArchiveTesting::Written(
        [&](Serialization::Serializer& s) { ConfigurationManagement::SaveBackupOptions(s, policy.BackupOptions); }, 3);
    // The options are a series of sibling elements; the added "o" element gives each text the
    // single root that an XML document needs.
    EXPECT_EQ(ArchiveTesting::CanonicalTree("<o>" + inner.str() + "</o>", true),
              ArchiveTesting::CanonicalTree("<o>" + expected + "</o>", true));
    // Searches the full packet, taken before the options were cut out. Both accounts are part of
    // the parameters, but neither password may appear there in plain text.
    for (const char* secret : {"store-secret", "read-secret"})
        EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
}

TEST_F(FileApplierTest, TheBatchResetClearsTheErrorHandlingBlock)
{
    UseFiles({u"C:\\Data"});
    auto applier = MakeProbe();
    // Gives the applier a deployer, so that finding none after the reset shows that the reset
    // removed it.
    applier->Begin(&tasks, u"vrl:/a");
    ErrorHandlingBlock& block = applier->Block();
    const ErrorHandlingBlock filled = {1, 0, 1, 3, 2, 10};
    std::copy(std::begin(filled), std::end(filled), block);
    applier->ResetBatch();
    // The fifth value goes back to 4 and not to 0, which is why the block is compared value by
    // value.
    EXPECT_EQ(std::vector<uint32_t>(block, block + 6), (std::vector<uint32_t>{0, 0, 0, 0, 4, 0}));
    EXPECT_EQ(applier->GetDeployer(), nullptr);
}

// ---- the backup task builders --------------------------------------------------------------

// One deployed task as the builder tables read it.
struct Built {
    // Kept as the text found in the packet, so a field that was not written shows up as "" and not
    // as 0.
    std::string incType;
    std::string level;
    std::u16string name;
    std::u16string description;
    // The backup kind handed to AddTask, which uses the scheme's numbering and not that of
    // IncType.
    uint32_t kind;
};

bool operator==(const Built& a, const Built& b)
{
    return a.incType == b.incType && a.level == b.level && a.name == b.name && a.description == b.description &&
           a.kind == b.kind;
}

// Lets a failed comparison print the tasks in readable form.
std::ostream& operator<<(std::ostream& out, const Built& b)
{
    return out << "{IncType " << b.incType << ", level " << b.level << ", " << Common::WideToUtf8(b.name) << ", "
               << Common::WideToUtf8(b.description) << ", kind " << b.kind << "}";
}

class FileTaskBuildersTest : public FileApplierTest {
protected:
    void SetUp() override
    {
        // The base set-up loads the texts and offers the components; the scheme is added to its
        // policy afterwards.
        FileApplierTest::SetUp();
        auto params = boost::make_shared<BackupSchemeParams>();
        params->BackupTimeOfDay = ScheduleManagement::TimeOfDay{0, 30, 2};
        params->BackupDays = 0x01;
        params->WeeklyBackupDays = 0x02;
        // Kept with its full type so that a test can change a setting such as NumberOfSets; Ready
        // then puts it into the policy before the probe copies that.
        schemeParams = params;
        policy.BackupScheme.Params = params;
        UseFiles({u"C:\\Data"});
    }

    // A file applier ready to build tasks into its batch.
    std::unique_ptr<ProbeFileApplier> Ready()
    {
        policy.BackupScheme.Params = schemeParams;
        auto applier = MakeProbe();
        applier->Begin(&counting, u"vrl:/archive");
        return applier;
    }

    // The tasks deployed from the applier's batch, in order, with the kinds they were added
    // with.
    std::vector<Built> Deployed(ProbeFileApplier& applier)
    {
        counting.deployed.clear();
        EXPECT_TRUE(applier.Deploy().IsSuccess());
        std::vector<Built> built;
        // The loop below pairs tasks and kinds by position, so their counts must agree. It also
        // stops at the shorter of the two, so a mismatch is reported without reading past an end.
        // Kinds pile up over the probe's life, so this is meant to be called once per probe.
        EXPECT_EQ(counting.deployed.size(), applier.kinds.size());
        for (size_t i = 0; i < counting.deployed.size() && i < applier.kinds.size(); ++i) {
            const TaskManagement::Task& task = counting.deployed[i];
            pugi::xml_document doc;
            const pugi::xml_node params = Params(doc, task);
            EXPECT_EQ(task.Category, "File backup");
            EXPECT_EQ(task.Attributes.count(u"Main"), 1u);
            built.push_back(Built{params.child_value("IncType"), params.child_value("SetLevel"), task.Name,
                                  task.Description, applier.kinds[i]});
        }
        return built;
    }

    boost::shared_ptr<BackupSchemeParams> schemeParams;
};

TEST_F(FileTaskBuildersTest, GrandfatherFatherSonTasksCarryTheirTypeLevelAndIds)
{
    auto applier = Ready();
    std::list<Common::GUID> ids;
    applier->AddDailyBackupTask(ids);
    applier->AddWeeklyBackupTask(ids);
    applier->AddMonthlyBackupTask(ids);
    // The first and last numbers show both scales side by side: the daily task is incremental, 0
    // in the record and kind 1; the weekly is differential, 1 and kind 2; the monthly is full, 2
    // and kind 0. The level rises from 1 to 3.
    const std::vector<Built> expected = {
        {"0", "1", u"Ежедневное резервное копирование", u"son", 1},
        {"1", "2", u"Еженедельное резервное копирование", u"father", 2},
        {"2", "3", u"Ежемесячное резервное копирование", u"grandfather", 0},
    };
    EXPECT_EQ(Deployed(*applier), expected);
    ASSERT_EQ(ids.size(), 3u);
    auto id = ids.begin();
    for (const TaskManagement::Task& task : counting.deployed) {
        // The IDs are collected in the order of the calls, so walking both lists together shows
        // that each task got the ID reported for it.
        EXPECT_EQ(Common::GuidToString(task.ID), Common::GuidToString(*id++));
        EXPECT_FALSE(task.Schedule.Alarms.empty()) << Common::WideToUtf8(task.Name);
    }
    // Every builder worked on its own copy: the applier's record is as it was made.
    EXPECT_EQ(applier->GetBaseParams().IncType, 0u);
    EXPECT_EQ(applier->GetBaseParams().SetLevel, 0u);
}

TEST_F(FileTaskBuildersTest, TowerOfHanoiLevels)
{
    const std::u16string level = u"Резервное копирование уровня ";
    struct Case {
        // With two levels there is a first and a last but no middle task. With four, levels 2 and
        // 3 are both middle ones: differential, while the first is incremental and the last full.
        uint32_t levels;
        std::vector<Built> expected;
    } cases[] = {
        {2, {{"0", "1", level + u"1", u"first", 1}, {"2", "2", level + u"2", u"last", 0}}},
        {4,
         {{"0", "1", level + u"1", u"first", 1},
          {"1", "2", level + u"2", u"middle", 2},
          {"1", "3", level + u"3", u"middle", 2},
          {"2", "4", level + u"4", u"last", 0}}},
    };
    for (const Case& c : cases) {
        // Set before Ready, so that the probe's policy has the number when the builders read it.
        schemeParams->NumberOfSets = c.levels;
        auto applier = Ready();
        ScheduleEntryList entries;
        applier->AddHanoiFirstLevelTask(entries);
        applier->AddHanoiMiddleLevelTasks(entries);
        applier->AddHanoiLastLevelTask(entries);
        EXPECT_EQ(Deployed(*applier), c.expected) << c.levels << " levels";
        // One entry per task, in the order of the tasks, carrying only the task's ID.
        ASSERT_EQ(entries.size(), counting.deployed.size());
        auto entry = entries.begin();
        for (const TaskManagement::Task& task : counting.deployed) {
            EXPECT_EQ(Common::GuidToString(entry->ID), Common::GuidToString(task.ID));
            EXPECT_TRUE(entry->Name.empty() && entry->Description.empty() && entry->Triggers.Alarms.empty());
            EXPECT_EQ(task.Schedule.Alarms.size(), 1u) << Common::WideToUtf8(task.Name);
            ++entry;
        }
    }

    // Two-digit levels take their decimal number, with no grouping or padding.
    schemeParams->NumberOfSets = 10;
    auto applier = Ready();
    ScheduleEntryList entries;
    applier->AddHanoiLastLevelTask(entries);
    // The call also refills the deployed list, which the next line reads.
    ASSERT_EQ(Deployed(*applier).size(), 1u);
    EXPECT_EQ(counting.deployed.front().Name, level + u"10");
}

TEST_F(FileTaskBuildersTest, EntryTasksTakeTheEntrysKindNameTriggersAndId)
{
    // Kinds 0 to 3 are passed to AddTask unchanged, while 4 and 77 both become 6. The record's
    // type follows the scheme mapping, so everything but 1 and 2 is a full backup.
    struct Case {
        uint32_t kind;
        const char* incType;
        uint32_t addedAs;
    } cases[] = {{0, "2", 0}, {1, "0", 1}, {2, "1", 2}, {3, "2", 3}, {4, "2", 6}, {77, "2", 6}};
    for (const Case& c : cases) {
        auto applier = Ready();
        ScheduleManagement::Schedule triggers;
        // One alarm is enough to show that the entry's triggers reach the task.
        triggers.Alarms.push_back(boost::make_shared<ScheduleManagement::TimeSinceTaskFinishedAlarm>());
        ScheduleEntry entry = applier->MakeScheduleEntry(u"Entry", u"Entry's task", triggers, c.kind);
        applier->AddEntryBackupTask(entry);
        const std::vector<Built> built = Deployed(*applier);
        EXPECT_EQ(built, (std::vector<Built>{{c.incType, "0", u"Entry", u"Entry's task", c.addedAs}})) << c.kind;
        ASSERT_EQ(counting.deployed.size(), 1u);
        // The ID is made with the entry, and the task has to take it over instead of getting a new
        // one.
        EXPECT_EQ(Common::GuidToString(counting.deployed.front().ID), Common::GuidToString(entry.ID));
        EXPECT_EQ(counting.deployed.front().Schedule.Alarms.size(), 1u);
    }
}

TEST_F(FileTaskBuildersTest, RefusedTaskIsThrownAndItsIdKeptByTheCaller)
{
    auto applier = Ready();
    applier->refuse = true;
    std::list<Common::GUID> ids;
    try {
        applier->AddWeeklyBackupTask(ids);
        // Without this line the test would pass quietly if nothing were thrown, since the check of
        // the code sits in the catch block.
        ADD_FAILURE() << "a refused task must be thrown";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x900013u);
    }
    // The weekly builder stores the ID before it adds the task, so the caller still has it after
    // the throw.
    EXPECT_EQ(ids.size(), 1u);

    // A Tower of Hanoi level that was not added leaves no entry.
    ScheduleEntryList entries;
    // The order is reversed here: the entry is stored after the task was accepted, so a refusal
    // leaves the list empty.
    EXPECT_THROW(applier->AddHanoiFirstLevelTask(entries), Common::Error);
    EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace PolicyManagement
