// The disk applier: its components, the selection that the source rules and explicit items
// give, the option records it hands to the disk manager, the volumes of space-change
// alarms, the conversion's triggers, and the "Perform" request recorded in each task.
#include "policy/appliers/disk_applier.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/testing/disk_applier_fixture.h"

#include "binding/testing/xml_query.h"
#include "clients/archive/testing/xml_tree.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_shell.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace PolicyManagement {
namespace {

using ApplierTesting::DiskApplierFixture;
using ApplierTesting::DiskRules;
using ApplierTesting::TestDiskApplier;

// Gives 0 when the error carries no catalogue number, so the tables below can keep 0 in the same
// column for rows that succeed and compare without a separate branch.
uint32_t CatalogueNumber(const Common::Error& e)
{
    uint32_t number = 0;
    return e.CatalogueNumber(number) ? number : 0;
}

std::string Utf8(const std::u16string& text) { return Common::WideToUtf8(text); }

// The six keys stand for the positions of an ErrorHandlingBlock: kSilent for [0], kSpare for [1],
// kReattempt for [2], kCount for [3], kFrameType for [4] and kFrameValue for [5]. They are
// compared as plain map keys, so braces and letter case must match exactly what
// WriteGuidKeyedOptions writes.
const std::string kSilent = "{3C8D038A-E661-4cf3-AE0D-39ED13B877DA}";
const std::string kSpare = "{94ECBE7E-EE59-41da-B23C-500E6E8830F7}";
const std::string kReattempt = "{F04C5B58-A900-4747-BAB8-856B3B46344D}";
const std::string kCount = "{88A38697-C629-46b4-8B73-A22A6B0B47B0}";
const std::string kFrameType = "{FA6B630E-AEDF-4580-BBA1-0466501E8BC7}";
const std::string kFrameValue = "{1C8F98F2-EDC6-4528-B60B-E5CD5F4107D8}";

// ---- components ---------------------------------------------------------------------------

TEST_F(DiskApplierFixture, TheDiskAndSecurityManagersAreRequired)
{
    // A code of 0 means that SetComponents must return normally. The last row fixes the order of
    // the two checks: with both managers missing, the error names the disk manager, so swapping
    // the lookups would give 0xA20029 and fail here.
    struct Row {
        const char* what;
        bool disk, security;
        uint32_t code, text;
    } rows[] = {
        {"both", true, true, 0, 0},
        {"no disk manager", false, true, 0xA2000F, 1778},
        {"no security manager", true, false, 0xA20029, 1781},
        {"neither: the disk manager is named", false, false, 0xA2000F, 1778},
    };
    for (const Row& row : rows) {
        ApplierTesting::TestComponents offered;
        // The fixture's components answer for whatever the row doesn't replace, so a row differs
        // from the complete set only in the ids added below.
        offered.fallback = &components;
        // A component without the interface counts as missing.
        if (!row.disk)
            offered.Add(DiskManagement::kDiskManagerId);
        if (!row.security)
            offered.Add(SecurityManagement::kSecurityManagerId);
        TestDiskApplier applier;
        try {
            applier.SetComponents(&offered);
            // Reached only when nothing was thrown. For a row that expects an error this line
            // fails, which is how a missing throw is noticed; the catch block checks the opposite
            // case.
            EXPECT_EQ(row.code, 0u) << row.what;
            EXPECT_EQ(applier.GetSecurityManager(), &security) << row.what;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), row.code) << row.what;
            EXPECT_EQ(CatalogueNumber(e), row.text) << row.what;
        }
    }
    TestDiskApplier applier;
    // With no manager there is nothing to look the required components up in, and neither of the
    // two errors above may be raised.
    EXPECT_NO_THROW(applier.SetComponents(nullptr));
}

// Called directly, the applier throws for a missing component. Through the proxy the same failure
// has to come back as the result of Apply, with its code unchanged and no task deployed.
TEST_F(DiskApplierFixture, TheAddOnReturnsAMissingDiskManagerAsTheApplyResult)
{
    components.Withdraw(DiskManagement::kDiskManagerId);
    PolicyApplierProxy<DiskApplier, 1, 1> proxy;
    proxy.SetComponents(&components);
    const Common::Error result = proxy.Apply(policy, instanceId);
    EXPECT_EQ(result.Code(), 0xA2000Fu);
    EXPECT_TRUE(tasks.deployed.empty());
}

// ---- source rules -------------------------------------------------------------------------

struct Selection {
    // Both masks are held in signed 64 bits so that -1 stays apart from the mask 0xFFFFFFFF, which
    // the "[All volumes]" rows expect. In 32 bits the two would share one bit pattern, and an
    // absent mask would pass for a full one.
    int64_t special;  // -1 absent
    int64_t kinds;    // -1 absent
    std::vector<std::u16string> letters;
    std::vector<std::u16string> disks;
};

// Compares what rules can fill. The explicit names must stay empty, because they belong to the
// other kind of source and a rule never adds one. Letters are compared in the container's own
// order, which the rows expect to be sorted, while disks are compared in the order of the rules.
void ExpectSelection(const DiskSourceSelection& s, const Selection& want, const std::string& what)
{
    EXPECT_TRUE(s.names.empty()) << what;
    EXPECT_EQ(s.specialVolumes.HasValue() ? int64_t(s.specialVolumes.Value()) : -1, want.special) << what;
    EXPECT_EQ(s.volumeKinds.HasValue() ? int64_t(s.volumeKinds.Value()) : -1, want.kinds) << what;
    EXPECT_EQ(std::vector<std::u16string>(s.volumeLetters.begin(), s.volumeLetters.end()), want.letters) << what;
    EXPECT_EQ(s.disks, want.disks) << what;
}

TEST_F(DiskApplierFixture, EachRuleAddsWhatItsOwnTextSelects)
{
    // The variable has to exist before the rules are applied, because the path form is expanded
    // against the process environment: "/x%DISK_RULE_DIR%" becomes "/x" followed by "/srv/data",
    // that is "/x/srv/data".
    setenv("DISK_RULE_DIR", "/srv/data", 1);
    // The numbers show how the masks combine. "[BOOT]" is bit 1 and "[SYSTEM]" bit 2, so both give
    // 3; "[SYSTEM]" twice stays 2, where adding would give 4. For the kinds, "[Fixed Volumes]" is
    // 1 and "[All volumes]" is 0xFFFFFFFF, so the union is the full mask in either order.
    struct Row {
        const char* what;
        // The order in which the forms are tried matters. "/[Disk 2]" begins with "/", so it stays
        // a path although it also holds the disk keyword. "[Disk 3" holds the keyword but has no
        // closing bracket, and it is then skipped rather than handed on to the drive letter form.
        std::vector<std::u16string> rules;
        // The disk number ends one below the 32-bit maximum: 4294967294 gives a location, while
        // 4294967295 is refused as the value for no disk. 99999999999 must be refused too and not
        // wrapped to a smaller number, which would select some other disk.
        Selection want;
    } rows[] = {
        {"system and boot accumulate", {u"[SYSTEM]", u"[BOOT]"}, {3, -1, {}, {}}},
        {"a mask bit given twice stays one bit", {u"[SYSTEM]", u"[SYSTEM]"}, {2, -1, {}, {}}},
        {"fixed then all volumes", {u"[Fixed Volumes]", u"[All volumes]"}, {-1, 0xFFFFFFFF, {}, {}}},
        {"all then fixed volumes", {u"[All volumes]", u"[Fixed Volumes]"}, {-1, 0xFFFFFFFF, {}, {}}},
        {"a keyword counts at the start", {u"[SYSTEM] and more"}, {2, -1, {}, {}}},
        {"system, then a letter with colon and backslash", {u"[SYSTEM]", u"e:\\"}, {2, -1, {u"E"}, {}}},
        {"a disk number", {u"[Disk 2]"}, {-1, -1, {}, {u"vrl:/disk?number=2"}}},
        {"disk 0", {u"[Disk 0]"}, {-1, -1, {}, {u"vrl:/disk?number=0"}}},
        {"text before the disk keyword", {u"Data [Disk 12]"}, {-1, -1, {}, {u"vrl:/disk?number=12"}}},
        {"a disk rule whose number is no number is skipped", {u"[Disk two]"}, {-1, -1, {}, {}}},
        {"a disk rule without its bracket is skipped", {u"[Disk 3"}, {-1, -1, {}, {}}},
        {"a disk rule with an empty number is skipped", {u"[Disk ]"}, {-1, -1, {}, {}}},
        {"a number with a sign is no number", {u"[Disk -1]"}, {-1, -1, {}, {}}},
        {"the highest disk number", {u"[Disk 4294967294]"}, {-1, -1, {}, {u"vrl:/disk?number=4294967294"}}},
        {"the no-disk value is refused", {u"[Disk 4294967295]"}, {-1, -1, {}, {}}},
        {"a number beyond 32 bits is refused", {u"[Disk 99999999999]"}, {-1, -1, {}, {}}},
        {"a path rule is expanded", {u"/[All Files]dev/sdb"}, {-1, -1, {}, {u"/dev/sdb"}}},
        {"a path rule with a variable", {u"/x%DISK_RULE_DIR%"}, {-1, -1, {}, {u"/x/srv/data"}}},
        {"a path that names a disk is a path", {u"/[Disk 2]"}, {-1, -1, {}, {u"/[Disk 2]"}}},
        {"a lower-case letter and colon", {u"d:"}, {-1, -1, {u"D"}, {}}},
        {"a letter of a folder path", {u"C:\\Windows"}, {-1, -1, {u"C"}, {}}},
        {"a digit and colon names no letter", {u"1:"}, {-1, -1, {}, {}}},
        {"letters are kept once, in order", {u"f:", u"C:", u"c:"}, {-1, -1, {u"C", u"F"}, {}}},
        {"an empty rule is ignored", {u"", u"[BOOT]"}, {1, -1, {}, {}}},
        {"masks, letters and disks together",
         {u"[BOOT]", u"[Fixed Volumes]", u"g:", u"[Disk 1]", u"/dev/sdc"},
         {1, 1, {u"G"}, {u"vrl:/disk?number=1", u"/dev/sdc"}}},
    };
    for (const Row& row : rows) {
        // Each row gets a new applier, while the rules of one row share it. This is what lets a
        // row show accumulation without letting masks, letters or disks leak into the next row.
        TestDiskApplier applier;
        for (const auto& rule : row.rules)
            applier.ApplySourceRule(rule);
        ExpectSelection(applier.GetSourceSelection(), row.want, row.what);
    }
    // The checks above are EXPECTs, which don't leave the test on failure, so the variable is
    // normally removed here and doesn't stay in the environment of later tests in the same
    // process.
    unsetenv("DISK_RULE_DIR");
}

TEST_F(DiskApplierFixture, ASkippedRuleIsLoggedAtLevelThree)
{
    // The sink collects messages only while it exists, so it is created before the rules are
    // applied.
    CommonTesting::ScopedSink sink(Common::Trace::kWarning);
    TestDiskApplier applier;
    applier.ApplySourceRule(u"[Disk x]");
    applier.ApplySourceRule(u"7:");
    // An empty rule is ignored without a message, unlike the two before it. Three rules therefore
    // give two messages.
    applier.ApplySourceRule(u"");
    const auto messages = sink->Messages();
    // An ASSERT, because messages[0] and messages[1] are read below.
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.level, Common::Trace::kWarning);
        // 162 is 0xA2, the same component number that forms the upper part of the applier's error
        // codes, such as 0xA2000F.
        EXPECT_EQ(m.source, 162u);
    }
    // The message quotes the rule as it was written, which is what lets a reader of the log find
    // the rule that was skipped.
    EXPECT_NE(Utf8(messages[0].text).find("[Disk x]"), std::string::npos);
    EXPECT_NE(Utf8(messages[1].text).find("7:"), std::string::npos);
}

// Skipping a rule is not an error in itself; selecting nothing in the end is. One rule that
// selects is enough for success, as the last row shows with an empty rule beside "[Disk 1]".
TEST_F(DiskApplierFixture, RulesThatSelectNothingFailTheSelection)
{
    struct Row {
        const char* what;
        std::vector<std::u16string> rules;
        bool empty;
    } rows[] = {
        {"no rules", {}, true},
        {"empty rules", {u"", u""}, true},
        {"rules that are all skipped", {u"[Disk x]", u"1:"}, true},
        {"one rule that selects", {u"", u"[Disk 1]"}, false},
    };
    for (const Row& row : rows) {
        policy.SourceContent.SourceData = DiskRules(row.rules);
        // The applier is made after the policy is changed, so that it works on the source of this
        // row.
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        const Common::Error result = applier->SelectSources();
        EXPECT_EQ(result.Code(), row.empty ? 0xA20008u : 0u) << row.what;
        EXPECT_EQ(CatalogueNumber(result), row.empty ? 1787u : 0u) << row.what;
        EXPECT_TRUE(applier->GetSourceSelection().names.empty()) << row.what;
    }
}

TEST_F(DiskApplierFixture, ExplicitItemsGiveTheirVolumeElseTheirDiskName)
{
    // Puts the disk name first and the volume name second. When an item has both, the volume name
    // is the one taken, so the first row drops "\\.\Disk0".
    auto item = [](const char16_t* disk, const char16_t* volume) { return SourceVolume{disk, volume, 1}; };
    struct Row {
        const char* what;
        std::vector<SourceVolume> items;
        uint32_t code;
        std::vector<std::u16string> names;  // after the selection; it started as {"old"}
    } rows[] = {
        {"both names: the volume", {item(u"\\\\.\\Disk0", u"\\\\?\\Volume{a}")}, 0, {u"\\\\?\\Volume{a}"}},
        {"only the disk name", {item(u"\\\\.\\Disk1", u"")}, 0, {u"\\\\.\\Disk1"}},
        {"in policy order",
         {item(u"", u"\\\\?\\Volume{b}"), item(u"\\\\.\\Disk2", u"")},
         0,
         {u"\\\\?\\Volume{b}", u"\\\\.\\Disk2"}},
        {"one item without names fails the list",
         {item(u"\\\\.\\Disk1", u""), item(u"", u""), item(u"", u"\\\\?\\Volume{c}")},
         0xA20008,
         {u"old"}},
        // The names held already make the selection non-empty.
        {"no items keep the names", {}, 0, {u"old"}},
    };
    for (const Row& row : rows) {
        auto source = boost::make_shared<DiskBackupSourceData>();
        source->DisksList = row.items;
        policy.SourceContent.SourceData = source;
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        // A name is put in beforehand to show whether the selection replaces the list or leaves
        // it. In the row with a nameless item the first item is valid, yet "old" must still be the
        // only name afterwards: the list changes as a whole or not at all.
        applier->SourceSelection().names = {u"old"};
        const Common::Error result = applier->SelectSources();
        EXPECT_EQ(result.Code(), row.code) << row.what;
        EXPECT_EQ(CatalogueNumber(result), row.code ? 1787u : 0u) << row.what;
        EXPECT_EQ(applier->GetSourceSelection().names, row.names) << row.what;
    }
}

// The counterpart of the row "no items keep the names" above. Here no name is held before the
// call, so an absent source, an empty list and a source of neither disk kind all end with an empty
// selection and the same error.
TEST_F(DiskApplierFixture, APolicyWithoutSourcesSelectsNothing)
{
    struct Row {
        const char* what;
        BackupSourceDataPtr source;
    } rows[] = {
        {"no source", BackupSourceDataPtr()},
        {"an empty list of items", boost::make_shared<DiskBackupSourceData>()},
        {"a file source", boost::make_shared<FileBackupSourceData>()},
    };
    for (const Row& row : rows) {
        policy.SourceContent.SourceData = row.source;
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        EXPECT_EQ(applier->SelectSources().Code(), 0xA20008u) << row.what;
    }
}

// ---- option records -----------------------------------------------------------------------

TEST_F(DiskApplierFixture, CompressionBackupTypeAndSpeedsAreConverted)
{
    // The encodings differ on the two sides. The policy's type 1 (incremental) becomes 2 and its
    // type 2 (differential) becomes 1, while 3 and 9 fall back to 0, full. Compression 0, 1, 2 and
    // 3 become 0, 4, 8 and 11, and the unknown 7 becomes 0.
    struct Row {
        uint32_t compression, type, speedMode, speedValue;
        uint32_t wantCompression, wantType;
        // Speed mode 0 gives a percentage, of which only the low byte is kept: 0x1234 becomes
        // 0x34, or 52. Mode 1 gives an absolute value and mode 2 neither. In the last row the
        // absolute speed is 0 but present, which is not the same as -1.
        int64_t wantAbsolute, wantPercent;  // -1 absent
    } rows[] = {
        {0, 0, 0, 100, 0, 0, -1, 100},
        {1, 1, 0, 0x1234, 4, 2, -1, 0x34},
        {2, 2, 1, 4096, 8, 1, 4096, -1},
        {3, 3, 2, 50, 11, 0, -1, -1},
        {7, 9, 1, 0, 0, 0, 0, -1},
    };
    for (const Row& row : rows) {
        policy.BackupOptions.CompressionLevel.Level = row.compression;
        policy.BackupScheme.Type = row.type;
        // Disk and network get the same setting, so the two loops below can hold both pairs of
        // fields to one expected value.
        policy.BackupOptions.DiskSpeed = {row.speedMode, row.speedValue};
        policy.BackupOptions.NetworkSpeed = {row.speedMode, row.speedValue};
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        applier->FillBackupParameters();
        const DiskBackupParameters& p = applier->GetBackupParameters();
        const std::string what = "compression " + std::to_string(row.compression) + ", type " +
                                 std::to_string(row.type) + ", speed mode " + std::to_string(row.speedMode);
        EXPECT_EQ(p.Compression.Value(), row.wantCompression) << what;
        EXPECT_EQ(p.BackupType.Value(), row.wantType) << what;
        for (const auto* speed : {&p.DiskSpeedAbsolute, &p.NetworkSpeedAbsolute})
            EXPECT_EQ(speed->HasValue() ? int64_t(speed->Value()) : -1, row.wantAbsolute) << what;
        for (const auto* speed : {&p.DiskSpeedPercent, &p.NetworkSpeedPercent})
            EXPECT_EQ(speed->HasValue() ? int64_t(speed->Value()) : -1, row.wantPercent) << what;
    }
}

TEST_F(DiskApplierFixture, TheSourceSwitchesComeFromExplicitSourcesOnly)
{
    // Each switch gets the opposite of what the row with centralized rules expects, so a record
    // that ignored the explicit source, or one that took its switches from somewhere else, would
    // fail in one of the two rows.
    auto disks = boost::make_shared<DiskBackupSourceData>();
    disks->DisksList.push_back(SourceVolume{u"\\\\.\\Disk0", u"", 0});
    disks->SectorBySector = true;
    disks->ExcludePageFiles = true;
    disks->ChunkBlockSize = 64;
    disks->ResetFreeBlocksList = true;
    // This switch arrives in the record as ExcludeTarvoZone. It is the only one of the four flags
    // that is true when the source is not an explicit one.
    disks->ExcludeVkt = false;
    struct Row {
        const char* what;
        BackupSourceDataPtr source;
        bool sectors, pageFiles, reset, zone;
        uint32_t chunk;
    } rows[] = {
        {"explicit disks", disks, true, true, true, false, 64},
        {"centralized rules", DiskRules({u"[SYSTEM]"}), false, false, false, true, 0},
    };
    for (const Row& row : rows) {
        policy.SourceContent.SourceData = row.source;
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        applier->FillBackupParameters();
        const DiskBackupParameters& p = applier->GetBackupParameters();
        EXPECT_EQ(p.SectorBySector.Value(), row.sectors) << row.what;
        EXPECT_EQ(p.ExcludePageFiles.Value(), row.pageFiles) << row.what;
        EXPECT_EQ(p.ResetFreeBlocksList.Value(), row.reset) << row.what;
        EXPECT_EQ(p.ExcludeTarvoZone.Value(), row.zone) << row.what;
        EXPECT_EQ(p.ChunkBlockSize.Value(), row.chunk) << row.what;
    }
}

TEST_F(DiskApplierFixture, TheOptionRecordsCarryThePolicysOptions)
{
    ConfigurationManagement::BackupOptions& o = policy.BackupOptions;
    policy.Destination.ArchiveComments = u"weekly disks";
    // With this flag off, the account on the next line is what must appear as LocationCredentials.
    policy.Destination.UsePolicyCredentials = false;
    policy.Destination.Account = {u"store-user", u"store-secret"};
    // The first value, false, says that no password is used, yet the password still has to reach
    // the record. The 3 at the end is expected back as CRYPT_AES256.
    o.ArchiveProtection = {false, u"archive-secret", 3};
    o.ArchiveSplitting.SplitSize = 4096;
    o.IncrementalBackup.FastBackup = false;
    o.Volumes = {false, true, true};
    o.ExclusionSettings.ExcludeHidden = true;
    // The explicit length 10 counts "*.tmp", the null and "junk", so the null really lies inside
    // the string; without the length the literal would end there. The record is expected to cut
    // the mask at the null, leaving "*.tmp".
    o.ExclusionSettings.ExclusionMasks = {std::u16string(u"*.tmp\0junk", 10), u"pagefile.sys"};
    o.Additional.OverwriteDataOnTape = true;
    o.Additional.AskForFirstMedia = false;
    o.Additional.MediaSelectionRule = 5;
    o.Additional.DismountMedia = true;
    o.Additional.DeleteOldSlicesDuringBackup = true;
    o.Additional.FtpConfiguration = {1, 2121};
    o.SnapshotStorage = {u"/var/snap", 10, 20};
    Common::GUID component;
    // A random value can't equal a default by chance, so finding it again in MediaComponents
    // proves that it was carried over.
    Common::Guid::CreateRandom(component);
    o.Media.Components = {component};
    o.BackupPriority.Priority = 1;
    // Pre and post commands each have their own use flag. Here only the pre flag is set although
    // both commands are filled in, so "/bin/post" must not reach the command record.
    o.PrePostCommand.UsePreCommands = true;
    // The last two values are the wait flag and the continue-on-error flag. They differ on
    // purpose: were they exchanged on the way to the record, both checks on PreCommand below would
    // fail.
    o.PrePostCommand.PreCommands = {u"/bin/pre", u"-x", u"/tmp", false, true};
    o.PrePostCommand.PostCommands = {u"/bin/post", u"", u"", true, false};
    // The mirror image of the settings above: for the data commands the post flag is set and the
    // pre flag is not, so PreDataCommand has to stay null.
    o.PrePostDataCommand.UsePostCommands = true;
    o.PrePostDataCommand.PostCommands = {u"/bin/thaw", u"", u"/", true, true};

    std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
    // The archive location is set before the records are filled, because FillBackupParameters
    // takes it over at that moment.
    applier->SetArchiveUri(u"vrl:/store/archive");
    applier->FillBackupParameters();
    const DiskBackupParameters& p = applier->GetBackupParameters();
    EXPECT_EQ(p.ArchiveUri.Value(), u"vrl:/store/archive");
    EXPECT_EQ(p.LocationCredentials.Value(), (Common::Credentials{u"store-user", u"store-secret"}));
    EXPECT_EQ(p.SplitSize.Value(), 4096);
    // The password recipient is there whatever UsePassword says.
    ASSERT_EQ(p.CryptoInformation.Value().Recipients.size(), 1u);
    EXPECT_EQ(p.CryptoInformation.Value().Algorithm, DiskManagement::CRYPT_AES256);
    EXPECT_EQ(p.CryptoInformation.Value().Recipients[0].Password, u"archive-secret");
    EXPECT_TRUE(p.CryptoInformation.Value().Recipients[0].Certificate.empty());
    EXPECT_EQ(p.ArchiveComments.Value(), u"weekly disks");
    EXPECT_FALSE(p.FastIncremental.Value());
    EXPECT_FALSE(p.Reserved1.Value());
    EXPECT_EQ(p.UseVolumeShadowService.Value(), 1u);
    EXPECT_FALSE(p.MultiVolumeSnapshot.Value());
    EXPECT_TRUE(p.UseNativeVssProvider.Value());
    EXPECT_EQ(p.ExclusionMasks.Value(), (std::vector<std::u16string>{u"*.tmp", u"pagefile.sys"}));
    EXPECT_TRUE(p.ExcludeHidden.Value());
    EXPECT_FALSE(p.ExcludeSystem.Value());
    EXPECT_EQ(p.BackupLevel.Value(), 0u);
    EXPECT_TRUE(p.OverwriteDataOnTape.Value());
    // The policy doesn't turn the intermediate location on, so both of its fields stay absent
    // instead of being sent as empty values.
    EXPECT_TRUE(p.DualDestinationPath.IsNull());
    EXPECT_TRUE(p.DualDestinationCredentials.IsNull());
    EXPECT_EQ(p.MediaSelectionRule.Value(), 5u);
    EXPECT_FALSE(p.AskForFirstMedia.Value());
    ASSERT_EQ(p.MediaComponents.Value().size(), 1u);
    EXPECT_EQ(Common::GuidToString(p.MediaComponents.Value().front()), Common::GuidToString(component));
    EXPECT_FALSE(p.DisableDedupeAtSource.Value());
    EXPECT_TRUE(p.DismountMedia.Value());
    EXPECT_TRUE(p.DeleteOldSlicesDuringBackup.Value());
    EXPECT_EQ(p.SnapshotStorage.Value().StoragePath, u"/var/snap");
    EXPECT_EQ(p.SnapshotStorage.Value().AbsoluteSize, 10u);
    EXPECT_EQ(p.SnapshotStorage.Value().RelativeSize, 20u);
    EXPECT_EQ(p.FtpConfiguration.Value().ConnectionMode, 1u);
    EXPECT_EQ(p.FtpConfiguration.Value().ServerCommandPort, 2121u);

    // Only the commands whose use flag is set.
    const DiskBackupCommands& c = applier->GetBackupCommands();
    ASSERT_TRUE(c.PreCommand.HasValue());
    EXPECT_EQ(c.PreCommand.Value().Command, u"/bin/pre");
    EXPECT_EQ(c.PreCommand.Value().CommandArguments, u"-x");
    EXPECT_EQ(c.PreCommand.Value().WorkingDirectory, u"/tmp");
    EXPECT_FALSE(c.PreCommand.Value().WaitCommandComplete);
    EXPECT_TRUE(c.PreCommand.Value().ContinueOnCommandError);
    EXPECT_TRUE(c.PostCommand.IsNull());
    EXPECT_TRUE(c.PreDataCommand.IsNull());
    ASSERT_TRUE(c.PostDataCommand.HasValue());
    EXPECT_EQ(c.PostDataCommand.Value().Command, u"/bin/thaw");
    EXPECT_EQ(c.Priority.Value(), 1u);
}

TEST_F(DiskApplierFixture, TheIntermediateLocationIsPassedOnlyWhenUsed)
{
    // Path and credentials are filled in both rounds, so the flag alone decides whether the two
    // fields are present.
    for (bool used : {false, true}) {
        policy.BackupOptions.IntermediateLocation.UseDualDestination = used;
        policy.BackupOptions.IntermediateLocation.Path = u"/staging";
        policy.BackupOptions.IntermediateLocation.LocationCredentials = {u"stage", u"pw"};
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        applier->FillBackupParameters();
        const DiskBackupParameters& p = applier->GetBackupParameters();
        EXPECT_EQ(p.DualDestinationPath.HasValue(), used);
        EXPECT_EQ(p.DualDestinationCredentials.HasValue(), used);
        // The values are read only in the round in which they must exist.
        if (used) {
            EXPECT_EQ(p.DualDestinationPath.Value(), u"/staging");
            EXPECT_EQ(p.DualDestinationCredentials.Value().UserName, u"stage");
        }
    }
}

// ---- error-handling values ----------------------------------------------------------------

TEST(DiskGuidKeyedOptions, TheReattemptValuesGoTogetherAndTheOthersWhenSet)
{
    struct Row {
        const char* what;
        // Follow the second row: in {1, 0, 1, 5, 1, 30} the silent value 1 is written, the spare 0
        // is not, and the reattempt value 1 brings the count 5, the frame type 1 and the frame
        // value 30 with it. In the first row the frame type is 4, but reattempts are off, so it is
        // not written either.
        ErrorHandlingBlock block;
        // Once reattempts are on, their four values go together, zeros included: the last row
        // expects the frame value "0" and the count "4294967295", which must be printed as an
        // unsigned number.
        std::map<std::string, std::u16string> want;
    } rows[] = {
        {"the reset values: none", {0, 0, 0, 0, 4, 0}, {}},
        {"silent with reattempts",
         {1, 0, 1, 5, 1, 30},
         {{kSilent, u"1"}, {kReattempt, u"1"}, {kCount, u"5"}, {kFrameType, u"1"}, {kFrameValue, u"30"}}},
        {"spare when not 0", {0, 7, 0, 0, 4, 0}, {{kSpare, u"7"}}},
        {"the widest value", {0, 0, 1, 4294967295u, 4, 0},
         {{kReattempt, u"1"}, {kCount, u"4294967295"}, {kFrameType, u"4"}, {kFrameValue, u"0"}}},
    };
    for (const Row& row : rows) {
        // Names of the block not written are erased; other names stay.
        Serialization::ParametersMap parameters{{kSilent, u"9"}, {kSpare, u"9"}, {kReattempt, u"9"}, {"other", u"x"}};
        WriteGuidKeyedOptions(row.block, parameters);
        std::map<std::string, std::u16string> want = row.want;
        // The unrelated name must survive in every row, so it is added to each expectation. The
        // three names that started as "9" must be either overwritten or gone.
        want["other"] = u"x";
        EXPECT_EQ(parameters, want) << row.what;
    }
}

// Checks the step before the one above, from the policy's settings to the block. Count, unit and
// value are taken over only with reattempts on: the first row gives 5, 1 and 30 and still expects
// 0, 4 and 0 in their places.
TEST(DiskGuidKeyedOptions, TheBlockFollowsTheReattemptSettings)
{
    struct Row {
        const char* what;
        bool silent, reattempt;
        uint32_t count, unit, value;
        ErrorHandlingBlock want;
    } rows[] = {
        {"neither", false, false, 5, 1, 30, {0, 0, 0, 0, 4, 0}},
        {"silent only", true, false, 5, 1, 30, {1, 0, 0, 0, 4, 0}},
        {"reattempts", false, true, 3, 2, 10, {0, 0, 1, 3, 2, 10}},
        {"both", true, true, 0, 4, 1, {1, 0, 1, 0, 4, 1}},
    };
    for (const Row& row : rows) {
        ConfigurationManagement::BackupOptions options;
        ConfigurationManagement::ReattemptSettings& settings = options.ErrorHandling.CommonErrorHandling;
        settings.SilentMode = row.silent;
        settings.ReattemptOnError = row.reattempt;
        settings.ReattemptsCount = row.count;
        settings.ReattemptTimeFrame = {row.unit, row.value};
        // The block enters with the values that a reset leaves in it. Positions that the settings
        // don't turn on are expected to keep them, which is where the 4 in the first two rows
        // comes from.
        ErrorHandlingBlock block = {0, 0, 0, 0, 4, 0};
        FillErrorHandlingBlock(options, block);
        // The block is a plain array, and comparing two of those with == would compare addresses.
        // Copying the six values into vectors compares the contents and prints them on failure.
        EXPECT_EQ(std::vector<uint32_t>(block, block + 6), std::vector<uint32_t>(row.want, row.want + 6)) << row.what;
    }
}

// ---- space-change alarms ------------------------------------------------------------------

TEST_F(DiskApplierFixture, VolumesAreMappedWhenTheirStridBeginsWithASourceName)
{
    // The source name has to be the beginning of the Strid, not the other way round: "\\?\Vol" is
    // itself the start of a name and still maps nothing. The key is the letter with exactly one
    // colon, so "C:" stays as it is, "D" becomes "D:" and an empty letter gives ":".
    struct Row {
        const char* what;
        std::u16string strid, letter;
        std::map<std::u16string, uint64_t> want;
    } rows[] = {
        {"a name followed by more", u"\\\\?\\Volume{a}\\", u"C:", {{u"C:", 7}}},
        {"the name itself, letter without colon", u"\\\\?\\Volume{a}", u"D", {{u"D:", 7}}},
        {"the second name", u"\\\\.\\Disk1-part", u"E:", {{u"E:", 7}}},
        {"an empty letter", u"\\\\.\\Disk1", u"", {{u":", 7}}},
        {"shorter than every name", u"\\\\?\\Vol", u"F:", {}},
        {"case counts", u"\\\\?\\VOLUME{a}", u"G:", {}},
    };
    for (const Row& row : rows) {
        TestDiskApplier applier;
        // The names are put in directly, which keeps the test independent of how SelectSources
        // builds them.
        applier.SourceSelection().names = {u"\\\\?\\Volume{a}", u"\\\\.\\Disk1"};
        DiskManagement::Volume volume;
        volume.Strid = row.strid;
        volume.Letter = row.letter;
        ScheduleManagement::SpaceChangeAlarm alarm;
        applier.AddSourceVolumeToMap(volume, 7, alarm);
        const std::map<std::u16string, uint64_t> mapped(alarm.volMap.begin(), alarm.volMap.end());
        EXPECT_EQ(mapped, row.want) << row.what;
    }
}

TEST_F(DiskApplierFixture, RuleSelectionsMapNoVolume)
{
    TestDiskApplier applier;
    applier.ApplySourceRule(u"[All volumes]");
    // The rule names the very letter of the volume below. It still maps nothing, because the
    // mapping looks only at the explicit names, and rules fill letters and masks instead.
    applier.ApplySourceRule(u"c:");
    DiskManagement::Volume volume;
    volume.Strid = u"\\\\?\\Volume{c}";
    volume.Letter = u"C:";
    ScheduleManagement::SpaceChangeAlarm alarm;
    applier.AddSourceVolumeToMap(volume, 1, alarm);
    EXPECT_TRUE(alarm.volMap.empty());
}

// ---- conversion triggers ------------------------------------------------------------------

TEST_F(DiskApplierFixture, BackupsOfTheChosenKindsTriggerTheConversion)
{
    struct Row {
        const char* what;
        bool afterFull, afterIncremental, afterCleanup, onSchedule;
        std::vector<uint32_t> kinds;  // of the tasks added
        // Counts only the alarms that come from backup tasks. 0 and -1 are different results: with
        // 0 a trigger schedule exists through its own alarm alone, with -1 there is none and the
        // pointer is null.
        int alarms;                   // -1: no trigger set at all
        size_t ownAlarms;             // copied from the conversion's schedule
    } rows[] = {
        {"after full: a full task", true, false, false, false, {0}, 1, 0},
        {"after full: an incremental task", true, false, false, false, {1}, -1, 0},
        {"after full: two full tasks", true, false, false, false, {0, 1, 0}, 2, 0},
        {"after incremental and clean-up", false, true, true, false, {1, 4, 2, 5, 7}, 2, 0},
        {"on schedule without after flags", false, false, false, true, {0, 1}, 0, 1},
        {"on schedule and after full", true, false, false, true, {0}, 1, 1},
    };
    for (const Row& row : rows) {
        ConversionToVM conversion;
        conversion.Schedule.AfterFullBackup = row.afterFull;
        conversion.Schedule.AfterIncrementalBackup = row.afterIncremental;
        conversion.Schedule.AfterApplyingRetentionRules = row.afterCleanup;
        conversion.Schedule.OnSchedule = row.onSchedule;
        // The schedule holds an alarm and a retry count in all rows, also where OnSchedule is
        // false. Those rows expect 0 of its alarms and MaxRetries 0, which shows that the schedule
        // is copied only when it is switched on.
        conversion.Schedule.Schedule.Alarms.push_back(boost::make_shared<ScheduleManagement::TimeAlarm>());
        conversion.Schedule.Schedule.MaxRetries = 9;
        policy.ConversionToVM = conversion;
        std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
        std::vector<Common::GUID> added;
        for (uint32_t kind : row.kinds) {
            TaskManagement::Task task;
            // Each task needs an ID of its own before it is added, because the alarm refers to the
            // task by that ID and the check below tells the tasks apart by it.
            Common::Guid::CreateRandom(task.ID);
            ASSERT_TRUE(applier->AddTask(task, kind).IsSuccess());
            added.push_back(task.ID);
        }
        const ScheduleManagement::Schedule* triggers = applier->GetConversionTriggers();
        if (row.alarms < 0) {
            EXPECT_EQ(triggers, nullptr) << row.what;
            // Everything after this point dereferences the triggers, so a row that expects none
            // ends here.
            continue;
        }
        ASSERT_NE(triggers, nullptr) << row.what;
        ASSERT_EQ(triggers->Alarms.size(), row.ownAlarms + size_t(row.alarms)) << row.what;
        EXPECT_EQ(triggers->MaxRetries, row.onSchedule ? 9u : 0u) << row.what;
        // These two values are the same whether the triggers were copied from the conversion's
        // schedule or started empty for the first matching backup.
        EXPECT_EQ(triggers->MaxDelayPeriod, -1) << row.what;
        EXPECT_EQ(triggers->WaitActionType, 2u) << row.what;
        auto it = triggers->Alarms.begin();
        // The copied alarms come first, since they are taken over during the preparation, before a
        // task is added. The size was asserted above, so the iterator can't run past the end.
        std::advance(it, row.ownAlarms);
        std::vector<std::string> tids;
        for (; it != triggers->Alarms.end(); ++it) {
            // The cast gives null for an alarm of another type, so a TimeAlarm out of its place
            // would stop the test here.
            auto finished = boost::dynamic_pointer_cast<ScheduleManagement::TimeSinceTaskFinishedAlarm>(*it);
            ASSERT_TRUE(finished) << row.what;
            EXPECT_EQ(finished->Criteria, ScheduleManagement::TASK_RESULT_SUCCESS) << row.what;
            EXPECT_EQ(finished->IntervalInSeconds, 0u) << row.what;
            EXPECT_FALSE(finished->OnceADayFlag) << row.what;
            tids.push_back(Common::GuidToString(finished->TID));
        }
        // The chosen tasks in the order they were added.
        std::vector<std::string> want;
        for (size_t i = 0; i < row.kinds.size(); ++i) {
            const uint32_t k = row.kinds[i];
            // States the selection apart from the code under test: kind 0 follows the full flag, 1
            // the incremental flag and 4 the clean-up flag. Of the kinds 1, 4, 2, 5 and 7 with the
            // last two flags set, only the tasks of 1 and 4 remain.
            if ((k == 0 && row.afterFull) || (k == 1 && row.afterIncremental) || (k == 4 && row.afterCleanup))
                want.push_back(Common::GuidToString(added[i]));
        }
        EXPECT_EQ(tids, want) << row.what;
        // The policy's own schedule is not changed by the alarms added to the copy.
        EXPECT_EQ(applier->GetPolicy().ConversionToVM.Value().Schedule.Schedule.Alarms.size(), 1u) << row.what;
    }
}

TEST_F(DiskApplierFixture, TheConversionTaskIsAddedAfterValidationWithItsTriggers)
{
    struct Row {
        const char* what;
        bool convert;
        Common::Error conversionResult;
        uint32_t code;
    } rows[] = {
        {"no conversion", false, Common::Error(), 0},
        {"conversion", true, Common::Error(), 0},
        {"conversion failing", true, Common::Error(7, 0xA2000B, "refused"), 0xA2000B},
    };
    for (const Row& row : rows) {
        // The policy is shared by the rows, so the conversion of an earlier row has to be removed
        // first.
        policy.ConversionToVM.Reset();
        if (row.convert) {
            ConversionToVM conversion;
            conversion.Schedule.AfterFullBackup = true;
            policy.ConversionToVM = conversion;
        }
        std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
        // Sets what the test applier answers when it is asked to add the conversion task. It keeps
        // the triggers of each such call in `conversions`, so the failing row counts one call as
        // well.
        applier->conversionResult = row.conversionResult;
        TaskManagement::Task task;
        Common::Guid::CreateRandom(task.ID);
        ASSERT_TRUE(applier->AddTask(task, BackupKind::kFull).IsSuccess());
        // The result of the conversion step is passed on with its code unchanged, so a conversion
        // that can't be added fails the whole step.
        EXPECT_EQ(applier->AddValidationTasks().Code(), row.code) << row.what;
        ASSERT_EQ(applier->conversions.size(), row.convert ? 1u : 0u) << row.what;
        if (row.convert) {
            EXPECT_EQ(applier->conversions[0].Alarms.size(), 1u) << row.what;
        }
    }
}

TEST_F(DiskApplierFixture, TheResetDropsTheStateOfTheApply)
{
    ConversionToVM conversion;
    // Switching the schedule on is enough to create the triggers during the preparation, so no
    // backup task is needed before the reset.
    conversion.Schedule.OnSchedule = true;
    policy.ConversionToVM = conversion;
    policy.BackupOptions.ErrorHandling.CommonErrorHandling.SilentMode = true;
    std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
    EXPECT_EQ(applier->GetBaseScript(), "initial script");
    EXPECT_NE(applier->GetConversionTriggers(), nullptr);
    EXPECT_EQ(applier->GetErrorHandling()[0], 1u);
    applier->ResetBatch();
    EXPECT_EQ(applier->GetBaseScript(), "");
    EXPECT_EQ(applier->GetConversionTriggers(), nullptr);
    const ErrorHandlingBlock& block = applier->GetErrorHandling();
    // The reset doesn't clear the block to zeros throughout: the frame type goes back to 4.
    EXPECT_EQ(std::vector<uint32_t>(block, block + 6), (std::vector<uint32_t>{0, 0, 0, 0, 4, 0}));
    EXPECT_EQ(applier->GetDeployer(), nullptr);
}

TEST_F(DiskApplierFixture, AViewThatCannotBeMadeEndsThePreparation)
{
    // The view is asked for before the records are filled and the sources selected. When that
    // fails, the preparation ends at once, so the archive location stays null and the selection
    // empty, while the one request to the disk manager has still been made.
    diskManager.createResult = Common::Error(3, 0x950002, "no disks");
    std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
    EXPECT_EQ(applier->PrepareSources().Code(), 0x950002u);
    EXPECT_TRUE(applier->GetBackupParameters().ArchiveUri.IsNull());
    EXPECT_TRUE(applier->GetSourceSelection().IsEmpty());
    ASSERT_EQ(diskManager.requests.size(), 1u);
}

TEST_F(DiskApplierFixture, TheViewIsAskedForThePolicysArchiveName)
{
    std::unique_ptr<TestDiskApplier> applier = PreparedDiskApplier();
    ASSERT_EQ(diskManager.requests.size(), 1u);
    EXPECT_EQ(diskManager.requests[0].Flags, 0u);
    EXPECT_EQ(diskManager.requests[0].ArchiveName, policy.Destination.ArchiveName);
    EXPECT_TRUE(diskManager.requests[0].Text2.empty());
}

// ---- the recorded "Perform" ---------------------------------------------------------------

const Binding::RequestScript& ScriptOf(const TaskManagement::Task& task)
{
    // The reference is taken from inside the task, so the task has to outlive it. A missing or
    // different script throws, because ASSERT can't be used in a function that returns a value;
    // the test framework then reports the exception as a failure.
    const auto* script = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
    if (!script)
        throw std::runtime_error("the task has no request script");
    return *script;
}

std::string PacketOf(const Binding::RequestScript& script)
{
    const Connectivity::Packet* p = script.Parameters();
    // A request without parameters gives an empty string. The size is passed along, so bytes after
    // a null in the packet are kept.
    return p ? std::string(reinterpret_cast<const char*>(p->Data()), p->Size()) : std::string();
}

// The run-once-later scheme with a full backup: the apply deploys one task of a schedule
// entry and starts nothing after the deployment.
class OneEntryScheme : public DiskApplierFixture {
protected:
    void SetUp() override
    {
        // The base prepares the policy first; only then can the two values below replace what it
        // put there.
        DiskApplierFixture::SetUp();
        policy.BackupScheme.Scheme = 1;
        policy.BackupScheme.Type = 0;
    }
};

// The "Perform" of the entry's task of a policy with the rule "[SYSTEM]" whose archive the
// applier created as "vrl:/new-archive" (full backup, level 0: ID 0), the view as the test
// disk manager completed it. Passwords in clear.
const char kPerformGolden[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<XML_SERIALIZER>
  <request_DiskManager_Perform>
    <task>
      <shared_ptr>
        <raw_ptr>
          <ptr_mark>1</ptr_mark>
          <ptr_value version="3">
            <Script>initial script;sources;priority=2</Script>
            <SourceArchiveUri>vrl:/new-archive</SourceArchiveUri>
            <Target>
              <shared_ptr>
                <raw_ptr>
                  <ptr_mark>0</ptr_mark>
                </raw_ptr>
              </shared_ptr>
            </Target>
            <Source>
              <shared_ptr>
                <raw_ptr>
                  <ptr_mark>0</ptr_mark>
                </raw_ptr>
              </shared_ptr>
            </Source>
            <ID>0</ID>
            <CryptoInformation/>
            <Password>archive-secret</Password>
            <LoginCredentials>
              <UserName>store-user</UserName>
              <Password>store-secret</Password>
            </LoginCredentials>
            <VerifyBefore>0</VerifyBefore>
            <VerifyAfter>1</VerifyAfter>
            <TargetIdentifier>
              <ID>0</ID>
              <ArchiveUri/>
              <Password></Password>
              <LoginCredentials>
                <UserName/>
                <Password></Password>
              </LoginCredentials>
            </TargetIdentifier>
          </ptr_value>
        </raw_ptr>
      </shared_ptr>
    </task>
  </request_DiskManager_Perform>
</XML_SERIALIZER>
)";

TEST_F(OneEntryScheme, TheTaskRecordsPerformOverTheCompletedView)
{
    policy.Destination.UsePolicyCredentials = false;
    policy.Destination.Account = {u"store-user", u"store-secret"};
    policy.BackupOptions.ArchiveProtection.Password = u"archive-secret";
    policy.BackupOptions.PrePostCommand.UsePreCommands = true;
    // With reattempts off and nothing silent, the block has no value to write, which is what the
    // last check of this test relies on.
    policy.BackupOptions.ErrorHandling.CommonErrorHandling.ReattemptOnError = false;
    std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
    const Common::Error result = applier->Apply(policy, instanceId);
    ASSERT_TRUE(result.IsSuccess()) << Utf8(result.Text());
    ASSERT_EQ(tasks.deployed.size(), 1u);
    const TaskManagement::Task& task = tasks.deployed[0];
    EXPECT_EQ(task.Category, "Disk backup");
    EXPECT_EQ(task.Attributes.count(u"Main"), 1u);
    EXPECT_EQ(Common::GuidToString(task.CreatorID), Common::GuidToString(policy.ID));

    const Binding::RequestScript& script = ScriptOf(task);
    EXPECT_EQ(script.Descriptor().ComponentId, 149u);
    EXPECT_EQ(script.Descriptor().MethodId, 10u);
    EXPECT_EQ(script.Descriptor().MethodName, "Perform");
    const std::string packet = PacketOf(script);
    EXPECT_EQ(TestShell::XmlLint(packet).status, 0) << packet;
    EXPECT_EQ(TestShell::XmlLint(kPerformGolden).status, 0);
    const std::string expected = ArchiveTesting::CanonicalTree(kPerformGolden, false);
    // An empty tree would mean that the expected text itself could not be read. Without this check
    // an equally unreadable packet could compare equal to it.
    ASSERT_FALSE(expected.empty());
    // The trees are compared instead of the raw text, so layout doesn't count. The Script element
    // shows the order of the steps: the text a new view starts with, then the sources, then the
    // commands with their priority.
    EXPECT_EQ(ArchiveTesting::CanonicalPacket(std::vector<uint8_t>(packet.begin(), packet.end())), expected);
    // The rule's selection reached the disk manager.
    ASSERT_EQ(diskManager.selections.size(), 1u);
    EXPECT_EQ(diskManager.selections[0].specialVolumes.Value(), 2u);
    // Reattempts off, nothing silent: no error-handling value is sent.
    EXPECT_TRUE(script.Properties().empty());
}

TEST_F(OneEntryScheme, ThePerformCarriesThePolicysErrorHandlingAsNamedParameters)
{
    ConfigurationManagement::ReattemptSettings& e = policy.BackupOptions.ErrorHandling.CommonErrorHandling;
    e.SilentMode = true;
    e.ReattemptOnError = true;
    e.ReattemptsCount = 3;
    // These settings pass through the whole chain. They become the block {1, 0, 1, 3, 2, 15},
    // where 2 is the unit for minutes, and then the five named parameters below. The spare value
    // is 0 and therefore not sent.
    e.ReattemptTimeFrame = {TaskManagement::PeriodUnit::kMinutes, 15};
    std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
    ASSERT_TRUE(applier->Apply(policy, instanceId).IsSuccess());
    ASSERT_EQ(tasks.deployed.size(), 1u);
    const Binding::RequestScript& script = ScriptOf(tasks.deployed[0]);
    const std::map<std::string, std::u16string> named(script.Properties().begin(), script.Properties().end());
    EXPECT_EQ(named, (std::map<std::string, std::u16string>{{kSilent, u"1"},
                                                             {kReattempt, u"1"},
                                                             {kCount, u"3"},
                                                             {kFrameType, u"2"},
                                                             {kFrameValue, u"15"}}));
}

TEST_F(OneEntryScheme, ATaskWhoseRequestCannotBeRecordedFailsTheApply)
{
    struct Row {
        const char* what;
        // The disk manager can refuse at two points while it completes the view, at the sources or
        // at the commands. Either refusal must end the apply.
        bool sources;  // else the commands fail
    } rows[] = {{"the sources refused", true}, {"the commands refused", false}};
    for (const Row& row : rows) {
        // The deployed tasks are kept from row to row, so they are cleared to make sure that an
        // empty list speaks for this row.
        tasks.deployed.clear();
        diskManager.sourcesResult = row.sources ? Common::Error(5, 0x950003, "no such volume") : Common::Error();
        diskManager.commandsResult = row.sources ? Common::Error() : Common::Error(6, 0x950004, "bad command");
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        const Common::Error result = applier->Apply(policy, instanceId);
        // The disk manager's own code has to come out of Apply as it was, although it passes
        // through an exception on its way out of the task builder.
        EXPECT_EQ(result.Code(), row.sources ? 0x950003u : 0x950004u) << row.what;
        EXPECT_TRUE(tasks.deployed.empty()) << row.what;
    }
}

TEST_F(OneEntryScheme, APolicyThatSelectsNothingDeploysNothing)
{
    // Neither rule selects anything: the first is empty, and the second is a disk rule whose
    // number can't be read.
    policy.SourceContent.SourceData = DiskRules({u"", u"[Disk none]"});
    std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
    const Common::Error result = applier->Apply(policy, instanceId);
    EXPECT_EQ(result.Code(), 0xA20008u);
    EXPECT_EQ(CatalogueNumber(result), 1787u);
    EXPECT_TRUE(tasks.deployed.empty());
    // The selection is checked before a task is built, so the disk manager never gets to see the
    // empty one.
    EXPECT_TRUE(diskManager.selections.empty());
    // The state of the apply is dropped on this failing path too, not only after a successful one.
    EXPECT_EQ(applier->GetDeployer(), nullptr);
}

TEST_F(OneEntryScheme, TheBuiltInDiskAppliersServeBothDiskKinds)
{
    BuiltInAppliers appliers;
    // Serves as a marker with a source kind that neither disk applier uses. Comparing the pointer
    // afterwards shows that the file place was not overwritten.
    auto file = boost::make_shared<PolicyApplierProxy<DiskApplier, 2, 1>>();
    appliers.file = file;
    AddDiskApplierProxies(appliers);
    EXPECT_EQ(appliers.file, file);
    EXPECT_FALSE(appliers.centralizedFile);
    // Both places are dereferenced below, so they must be filled before the test goes on.
    ASSERT_TRUE(appliers.disk && appliers.centralizedDisk);
    EXPECT_EQ(appliers.disk->GetSourceKind(), 0u);
    EXPECT_EQ(appliers.centralizedDisk->GetSourceKind(), 1u);
    EXPECT_EQ(appliers.disk->GetInstanceType(), 1u);
    EXPECT_EQ(appliers.centralizedDisk->GetInstanceType(), 1u);

    // Each apply deploys the policy's disk task through a fresh applier.
    auto disks = boost::make_shared<DiskBackupSourceData>();
    disks->DisksList.push_back(SourceVolume{u"\\\\.\\Disk0", u"", 0});
    struct Row {
        boost::shared_ptr<PolicyApplier> applier;
        BackupSourceDataPtr source;
    } rows[] = {{appliers.disk, disks}, {appliers.centralizedDisk, DiskRules({u"[BOOT]"})}};
    for (const Row& row : rows) {
        tasks.deployed.clear();
        policy.SourceContent.SourceData = row.source;
        // Components are given to the proxy before its apply; it passes them to the applier it
        // makes for that apply.
        row.applier->SetComponents(&components);
        const Common::Error result = row.applier->Apply(policy, instanceId);
        ASSERT_TRUE(result.IsSuccess()) << Utf8(result.Text());
        ASSERT_EQ(tasks.deployed.size(), 1u);
        EXPECT_EQ(tasks.deployed[0].Category, "Disk backup");
        EXPECT_EQ(Common::GuidToString(tasks.deployed[0].InstanceID), Common::GuidToString(instanceId));
    }
    // Unlike the deployed tasks, the selections are not cleared between the rows. Entry 0
    // therefore belongs to the explicit disk and entry 1 to the rule "[BOOT]", whose bit is 1.
    ASSERT_EQ(diskManager.selections.size(), 2u);
    EXPECT_EQ(diskManager.selections[0].names, std::vector<std::u16string>{u"\\\\.\\Disk0"});
    EXPECT_EQ(diskManager.selections[1].specialVolumes.Value(), 1u);
}

}  // namespace
}  // namespace PolicyManagement
