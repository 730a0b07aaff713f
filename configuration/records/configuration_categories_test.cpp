// The backup and restore options, the Protection and General bodies and the polymorphic
// "ConfigurationBase" form of the five categories: starting values, version marks read by
// xmllint, round trips, and old or damaged records read at the versions that matter.
#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/configuration_base.h"
#include "configuration/records/testing/categories.h"
#include "configuration/records/testing/packets.h"
#include "serialization/testing/state_fixture.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace ConfigurationManagement;
using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

// The code expected when a required member is absent from a record. It is held as a plain number
// so it can be compared with what ReadField and CodeOf return, where 0 means that nothing failed.
const uint32_t kMissing = Serialization::ErrorCode::kInconsistentDeserialize;

// Returns the query's result as text, so counts are compared as strings such as "22". A query that
// fails is recorded with its expression but does not stop the test; the caller's own comparison
// still runs on the returned value.
std::string XPath(const std::vector<uint8_t>& packet, const std::string& expression)
{
    BindingTesting::XPathResult r = BindingTesting::XPath(packet, expression);
    EXPECT_EQ(r.status, 0) << expression << ": " << r.value;
    return r.value;
}

// `record` written in the field "Backup" with the word set to `word` first.
template <class T>
std::vector<uint8_t> InField(const T& record, const char* field, uint64_t word)
{
    // The word goes in before the field is opened, so a record that needs version 3 finds it
    // already set when `word` is 3 and has to raise it itself when `word` is 0. The check after
    // the close holds the writers to a rule: whatever a member does to the word must be undone by
    // the time the record is written.
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    s->SetFlags(word);
    Serialization::SerializerFieldScope scope(*s, field);
    RecordIo<T>::Save(*s, record);
    scope.Close();
    EXPECT_EQ(s->GetFlags(), word);
    return s->GetOutput();
}

// Reads the record from the named field and returns the error code, 0 for success. `base` is the
// version that applies where the packet states none, so a mark in the packet takes over from it.
// After a failure `record` may hold the members read up to that point, so callers compare it only
// when the code is 0.
template <class T>
uint32_t ReadField(const std::string& packet, const char* field, uint64_t base, T& record)
{
    return CodeOf([&] {
        auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
        Serialization::DeserializerFieldScope scope(*d, field);
        RecordIo<T>::Load(*d, record);
        // Closing inside the lambda lets an error raised by the close count as a failed read too.
        scope.Close();
    });
}

// Writes with the word untouched and reads at base version 0, so version 3 reaches the reader only
// through the marks in the packet itself. The bytes are copied out before the read, and an error
// is not caught here but ends the calling test.
ConfigurationPtr RoundTrip(const ConfigurationPtr& in, std::vector<uint8_t>* packet = nullptr)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    SaveConfigurationBase(*s, in);
    std::vector<uint8_t> bytes = s->GetOutput();
    if (packet)
        *packet = bytes;
    auto d = Serialization::CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    ConfigurationPtr out;
    LoadConfigurationBase(*d, out);
    return out;
}

class Categories : public SerializationTesting::StateFixture {};

TEST_F(Categories, NewBackupAndRestoreOptionsHoldTheStartingValues)
{
    const BackupOptions b;
    EXPECT_EQ(b.ArchiveSplitting.SplitSize, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(b.Additional.FtpConfiguration.ServerCommandPort, 21u);
    EXPECT_EQ(b.DiskSpeed.Mode, 0u);
    EXPECT_EQ(b.DiskSpeed.Value, 100u);
    EXPECT_EQ(b.NetworkSpeed.Mode, 0u);
    EXPECT_EQ(b.NetworkSpeed.Value, 100u);
    EXPECT_EQ(b.ErrorHandling.CommonErrorHandling.ReattemptTimeFrame.PeriodType, 1u);
    EXPECT_EQ(b.ErrorHandling.CommonErrorHandling.ReattemptTimeFrame.Value, 30u);
    EXPECT_EQ(b.BackupPriority.Priority, 2u);
    EXPECT_EQ(b.NotificationOptions.Winpopup.Commands, 23u);
    EXPECT_EQ(b.NotificationOptions.Email.IncomingServerPort, 110u);
    EXPECT_EQ(b.NotificationOptions.Email.OutgoingServerPort, 25u);
    EXPECT_TRUE(b.PrePostCommand.UseDefaultCommands);
    EXPECT_TRUE(b.PrePostDataCommand.PostCommands.WaitCommandComplete);
    EXPECT_EQ(b.FileLevelBackupSnapshot.Mode, 1u);
    EXPECT_TRUE(b.Volumes.UseMultiVolumeSnapshot);
    EXPECT_TRUE(b.TaskStartConditions.WaitUntilMet);
    EXPECT_EQ(b.TaskStartConditions.RunAnywayAfterPeriod.PeriodType, 3u);
    EXPECT_EQ(b.FailureHandling.RetryAttempts, 1u);

    const RestoreOptions r;
    EXPECT_EQ(r.RestorePriority.Priority, 3u);
    EXPECT_TRUE(r.Additional.SetCurrentDateTime);
    EXPECT_TRUE(r.Additional.RunBareMetalRestoreTask);
    EXPECT_FALSE(r.Additional.ValidateBackupBefore || r.Additional.CheckFileSystemAfter || r.Additional.ChangeSIDAfter ||
                 r.Additional.SilentReboot || r.Additional.RebootAfterOperation);
    EXPECT_EQ(r.Additional.FtpConfiguration.ServerCommandPort, 21u);
    EXPECT_TRUE(r.FilesSecurity.PreserveSecuritySettings);
    EXPECT_TRUE(r.ErrorHandling.ReattemptOnError);
    EXPECT_EQ(r.ErrorHandling.ReattemptsCount, 5u);
}

TEST_F(Categories, BackupOptionsAtTopLevelMarkEachOfTheirTwentyTwoFields)
{
    // With the word at 0 each member has to raise it to 3 for itself, and so each field gets its
    // own mark. The two counts belong together: 22 children and 22 marked children mean that none
    // was left unmarked.
    const std::vector<uint8_t> top = InField(BackupOptions(), "BackupOptions", 0);
    EXPECT_EQ(XPath(top, "count(/XML_SERIALIZER/BackupOptions/*)"), "22");
    EXPECT_EQ(XPath(top, "count(/XML_SERIALIZER/BackupOptions/*[@version='3'])"), "22");
    // XPath positions start at 1, so [22] is the last child. These two lines fix the order of the
    // fields, not just their number.
    EXPECT_EQ(XPath(top, "name(/XML_SERIALIZER/BackupOptions/*[22])"), "SnapshotStorage");
    EXPECT_EQ(XPath(top, "name(/XML_SERIALIZER/BackupOptions/*[14])"), "FilesSecurity");
    // Below a field that set the word already, the members carry no mark of their own.
    const std::vector<uint8_t> nested = InField(BackupOptions(), "BackupOptions", 3);
    EXPECT_EQ(XPath(nested, "count(/XML_SERIALIZER/BackupOptions/*[@version='3'])"), "0");

    // Restore options follow the same rule with eight members: written at word 0, each one carries
    // the mark.
    const std::vector<uint8_t> restore = InField(RestoreOptions(), "Restore", 0);
    EXPECT_EQ(XPath(restore, "count(/XML_SERIALIZER/Restore/*[@version='3'])"), "8");
    // The bare records: no wrapper inside.
    EXPECT_EQ(XPath(restore, "count(/XML_SERIALIZER/Restore/FilesSecurity/*)"), "1");
    EXPECT_EQ(XPath(restore, "name(/XML_SERIALIZER/Restore/ErrorHandling/*[1])"), "SilentMode");
}

TEST_F(Categories, FilledOptionsComeBackEqualAndNoPasswordInClear)
{
    const BackupOptions backup = FilledBackupOptions();
    const RestoreOptions restore = FilledRestoreOptions();
    // Were the filled options equal to new ones, a reader that read nothing would still pass the
    // comparisons below.
    ASSERT_FALSE(backup == BackupOptions());
    // The two words give two shapes of packet: 0 puts a mark on each member, 3 leaves the members
    // unmarked. Both are read at base 0 and must give the same values, since a complete record
    // does not depend on the version to be read.
    for (uint64_t word : {0u, 3u}) {
        const std::vector<uint8_t> b = InField(backup, "BackupOptions", word);
        EXPECT_EQ(Text(b).find(kClearPasswordMark), std::string::npos);
        BackupOptions back;
        EXPECT_EQ(ReadField(Text(b), "BackupOptions", 0, back), 0u);
        EXPECT_TRUE(back == backup) << word;

        const std::vector<uint8_t> r = InField(restore, "Restore", word);
        RestoreOptions restored;
        EXPECT_EQ(ReadField(Text(r), "Restore", 0, restored), 0u);
        EXPECT_TRUE(restored == restore) << word;
    }
}

TEST_F(Categories, SnapshotStorageMayBeMissingBelowVersionThreeOnly)
{
    // The record is written with the word at 3 so that its members carry no marks. The version set
    // on the outer field in each row is then the only one that decides whether the missing member
    // is accepted.
    const BackupOptions filled = FilledBackupOptions();
    const std::string without =
        EditedPacket(InField(filled, "BackupOptions", 3), "BackupOptions").Remove("SnapshotStorage").Packet();
    struct Row {
        uint64_t version;
        uint32_t code;
    } rows[] = {{0, 0}, {1, 0}, {2, 0}, {3, kMissing}};
    for (const Row& row : rows) {
        const std::string packet =
            EditedPacket(std::vector<uint8_t>(without.begin(), without.end()), "BackupOptions")
                .SetVersion(row.version)
                .Packet();
        // A new object for each row keeps the values of an earlier read from hiding a member that
        // was not read.
        BackupOptions read;
        EXPECT_EQ(ReadField(packet, "BackupOptions", 0, read), row.code) << row.version;
        if (row.code == 0) {
            // The missing member must come back with its starting value while the other members
            // keep their filled ones, so the expected object is the filled one with just that part
            // reset.
            BackupOptions expected = filled;
            expected.SnapshotStorage = SnapshotStorageSettings();
            EXPECT_TRUE(read == expected) << row.version;
        }
    }
    // Any other member missing under a version fails; without a version it keeps its value.
    const std::string noVolumes =
        EditedPacket(InField(filled, "BackupOptions", 3), "BackupOptions").Remove("Volumes").Packet();
    // This packet carries no version at all, so the base decides: at 0 the missing "Volumes" is
    // passed over, at 1 the same bytes fail.
    BackupOptions read;
    EXPECT_EQ(ReadField(noVolumes, "BackupOptions", 0, read), 0u);
    EXPECT_TRUE(read.Volumes == VolumeSnapshotSettings());
    EXPECT_EQ(ReadField(noVolumes, "BackupOptions", 1, read), kMissing);

    // Restore options with only "EventTrace" at version 0: the rest keeps its defaults.
    const std::string onlyTrace = "<XML_SERIALIZER><Restore><EventTrace><WindowsEventLog><TraceState>1</TraceState>"
                                  "<TraceLevel>5</TraceLevel><IsGlobalConfigurationUsed>0</IsGlobalConfigurationUsed>"
                                  "</WindowsEventLog></EventTrace></Restore></XML_SERIALIZER>";
    RestoreOptions restore;
    EXPECT_EQ(ReadField(onlyTrace, "Restore", 0, restore), 0u);
    RestoreOptions expected;
    // The three arguments match the three elements of the text above: state 1, level 5, global
    // configuration 0.
    expected.EventTrace.WindowsEventLog = TraceSettings(true, 5, false);
    EXPECT_TRUE(restore == expected);
}

TEST_F(Categories, ACategoryRecordMissingAVersionThreeMemberReadsAtOneAndFailsAtThree)
{
    // Both values differ from the starting ones (level 3, size 1048576), which shows afterwards
    // where each came from: level 1 must have been read, and a size of 1048576 means the default
    // stayed.
    GeneralConfiguration general;
    general.EventTrace.WindowsEventLog.TraceLevel = 1;
    general.LogCleanup.MaxSize = 5;
    const std::string without = EditedPacket(InField(general, "impl", 0), "impl").Remove("LogCleanupRules").Packet();
    // "LogCleanupRules" belongs to version 3, so its absence is accepted at 0, 1 and 2 and
    // reported at 3. The "impl" field has no mark of its own, which lets the base version passed
    // to ReadField take effect.
    for (uint64_t version : {0u, 1u, 2u, 3u}) {
        GeneralConfiguration read;
        const uint32_t code = ReadField(without, "impl", version, read);
        EXPECT_EQ(code, version < 3 ? 0u : kMissing) << version;
        if (code == 0) {
            EXPECT_EQ(read.LogCleanup.MaxSize, 1048576u);
            EXPECT_EQ(read.LogCleanup.PercentageToKeep, 95u);
            EXPECT_EQ(read.EventTrace.WindowsEventLog.TraceLevel, 1u);
        }
    }
    // Protection: "Backup" and "Restore" are required from version 1.
    const std::string noRestore =
        EditedPacket(InField(ProtectionConfiguration(), "impl", 0), "impl").Remove("Restore").Packet();
    ProtectionConfiguration protection;
    EXPECT_EQ(ReadField(noRestore, "impl", 0, protection), 0u);
    EXPECT_EQ(ReadField(noRestore, "impl", 1, protection), kMissing);
}

TEST_F(Categories, TheBodiesWriteTheirMembersUnderVersionThree)
{
    // One buffer serves all three categories, as RoundTrip replaces its contents on each call. The
    // objects read back are dropped; only the written text matters here.
    std::vector<uint8_t> packet;
    RoundTrip(ConfigurationPtr(new GeneralConfiguration), &packet);
    EXPECT_EQ(XPath(packet, "string(//impl/EventTrace/@version)"), "3");
    EXPECT_EQ(XPath(packet, "string(//impl/LogCleanupRules/@version)"), "3");
    EXPECT_EQ(XPath(packet, "string(/XML_SERIALIZER/ConfigurationBase/polyType)"), "1");

    RoundTrip(ConfigurationPtr(new CentralizedConfiguration), &packet);
    // The first group of fields is written under version 3 and shows the mark; the second group is
    // written without a change of version and must show none.
    for (const char* marked : {"Synchronization", "CollectingLogs", "CustomerExperience"})
        EXPECT_EQ(XPath(packet, std::string("string(//impl/") + marked + "/@version)"), "3") << marked;
    for (const char* plain : {"DomainCredentials", "WolProxyList"})
        EXPECT_EQ(XPath(packet, std::string("count(//impl/") + plain + "/@version)"), "0") << plain;

    // Inside "Backup" (word 3) the 22 members carry no mark.
    RoundTrip(ConfigurationPtr(new ProtectionConfiguration), &packet);
    EXPECT_EQ(XPath(packet, "string(//impl/Backup/@version)"), "3");
    EXPECT_EQ(XPath(packet, "count(//impl/Backup/*)"), "22");
    EXPECT_EQ(XPath(packet, "count(//impl/Backup/*[@version])"), "0");
}

TEST_F(Categories, EveryCategoryTravelsInThePolymorphicForm)
{
    // Covers the whole range of category numbers, 0 to 4. The number just past it, 5, is tried
    // after the loop and must give no object.
    for (uint32_t category = 0; category <= 4; ++category) {
        // The factory returns a std::unique_ptr while the records are held by boost::shared_ptr;
        // release() hands the object over, and the shared pointer becomes its owner in the same
        // expression.
        const ConfigurationPtr fresh(CreateCategoryObject(category).release());
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->GetCategory(), category);
        const ConfigurationPtr filled(FilledCategory(category).release());
        // The filled object has to differ from the new one, otherwise a body that loses its
        // members on the way would still compare equal after the round trip.
        EXPECT_FALSE(ConfigurationEqual(fresh.get(), filled.get())) << category;
        for (const ConfigurationPtr& object : {fresh, filled}) {
            ConfigurationPtr back = RoundTrip(object);
            ASSERT_TRUE(back) << category;
            EXPECT_TRUE(ConfigurationEqual(back.get(), object.get())) << category;
        }
    }
    EXPECT_FALSE(CreateCategoryObject(5));

    const std::unique_ptr<ConfigurationBase> g = CreateCategoryObject(Category::kGeneral);
    const std::unique_ptr<ConfigurationBase> c = CreateCategoryObject(Category::kCentralized);
    // The static casts are not checked at run time. They rely on the factory giving the type that
    // belongs to the number asked for, and the references last only as long as `g` and `c`.
    const auto& general = static_cast<const GeneralConfiguration&>(*g);
    const auto& centralized = static_cast<const CentralizedConfiguration&>(*c);
    EXPECT_TRUE(general.EventTrace.WindowsEventLog == TraceSettings(false, 3, true));
    EXPECT_TRUE(general.EventTrace.Snmp.CommonTrace == TraceSettings(false, 3, true));
    EXPECT_TRUE(centralized.CollectingLogs == TraceSettings(true, 2, true));
    EXPECT_TRUE(centralized.CustomerExperience.ParticipateInVCEP);
}

TEST_F(Categories, AnEmptyPointerAnUnknownNumberOrNoNumberReadAsAnEmptyPointer)
{
    std::vector<uint8_t> packet;
    // An empty pointer is written as an empty field, not left out, and the text ends in a line
    // break even though indentation is off.
    EXPECT_FALSE(RoundTrip(ConfigurationPtr(), &packet));
    EXPECT_EQ(Text(packet), "<XML_SERIALIZER><ConfigurationBase/></XML_SERIALIZER>\r\n");

    // Code 0 in a row means that the read succeeds and gives an empty pointer. With an unknown
    // number such as 7 the contents of "impl" are passed over without an error. A known number
    // without "impl" fails even at base version 0, where a missing member of a body would be
    // tolerated.
    struct Row {
        const char* what;
        std::string packet;
        uint32_t code;
    } rows[] = {
        {"polyType 7", "<XML_SERIALIZER><ConfigurationBase><polyType>7</polyType><impl><X>1</X></impl>"
                       "</ConfigurationBase></XML_SERIALIZER>", 0},
        {"no polyType", "<XML_SERIALIZER><ConfigurationBase><impl/></ConfigurationBase></XML_SERIALIZER>", 0},
        {"no number", "<XML_SERIALIZER><ConfigurationBase><polyType>x</polyType><impl/></ConfigurationBase>"
                      "</XML_SERIALIZER>", Serialization::ErrorCode::kNoData},
        {"no impl", "<XML_SERIALIZER><ConfigurationBase><polyType>1</polyType></ConfigurationBase></XML_SERIALIZER>",
         kMissing},
    };
    for (const Row& row : rows) {
        // The pointer starts out holding an object so that both outcomes can be seen: a successful
        // read must replace it with an empty pointer, and a failed one must leave it in place.
        ConfigurationPtr read(new GeneralConfiguration);
        const uint32_t code = CodeOf([&] {
            auto d = Serialization::CreateXMLPacketDeserializer(row.packet.data(),
                                                                static_cast<uint32_t>(row.packet.size()), 0);
            LoadConfigurationBase(*d, read);
        });
        EXPECT_EQ(code, row.code) << row.what;
        if (code == 0)
            EXPECT_FALSE(read) << row.what;
        else
            EXPECT_TRUE(read) << row.what << ": a failed read leaves the pointer";
    }
}

}  // namespace
