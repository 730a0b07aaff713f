// Every configuration sub-record through one driver: the defaults as the containers write
// them, round trips of the defaults and of filled objects, reading old and damaged data at
// each version, and where the version marks go.
#include "configuration/records/record_fields.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "configuration/records/testing/packets.h"
#include "configuration/records/testing/record_cases.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace {

using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

// The password field of an empty password under the built-in key material:
// printf '{\0p\0w\0d\0-\0f\0i\0e\0l\0d\0}\0' | openssl enc -aes-256-cbc -K b2a2...235b
//     -iv f76f...bed4 | base64 (docs/formats.md, "Password field").
#define EMPTY_PASSWORD "E2nwux3Syby9GcmxHQ9iFjlGvj/gdVuX83r/KLUnRHy="
// An empty user name is written as a self-closed element, while an empty password still has a
// text, because the encoded form of an empty password is not empty.
#define NO_CREDENTIALS "<UserName/><Password>" EMPTY_PASSWORD "</Password>"
// State and level are parameters because the defaults differ by holder: a plain TraceSettings has
// 0 and 3, while CollectingLogs in CentralizedConfiguration has 1 and 2.
#define TRACE(state, level) \
    "<TraceState>" state "</TraceState><TraceLevel>" level "</TraceLevel><IsGlobalConfigurationUsed>1</IsGlobalConfigurationUsed>"
// Used for NotifySettings itself and again inside the Winpopup and Email parts, so a changed
// default here shows up in several rows of Goldens().
#define NOTIFY "<Notify>0</Notify><Commands>23</Commands><Target/>"
// CommonTrace has no version mark here because the goldens are written at word 3, which is also
// the word of a sub-record. At an earlier word the element would carry one.
#define SNMP "<CommonTrace>" TRACE("0", "3") "</CommonTrace><Address/><Community/>"
// Fits word 3 only, as SNMP does, since CommonNotify is a sub-record. The two logons are
// credential fields and would stay unmarked at any word.
#define EMAIL                                                                                                   \
    "<CommonNotify>" NOTIFY "</CommonNotify><From/><LogOnToIncoming>0</LogOnToIncoming><IncomingServerAddress/>" \
    "<IncomingServerPort>110</IncomingServerPort><IncomingServerLogon>" NO_CREDENTIALS "</IncomingServerLogon>"  \
    "<UseSpecifiedOutgoing>0</UseSpecifiedOutgoing><OutgoingServerAddress/>"                                   \
    "<OutgoingServerPort>25</OutgoingServerPort><OutgoingServerLogon>" NO_CREDENTIALS "</OutgoingServerLogon>"   \
    "<Encryption>0</Encryption><Subject/>"
// Serves the record on its own and the FtpConfiguration part of both BackupAdditional and
// RestoreAdditional.
#define FTP "<ConnectionMode>0</ConnectionMode><ServerCommandPort>21</ServerCommandPort>"
// Holds plain values only, so the same text is right under any word.
// PrePostCommandsMarkBothCommandsUnderAnEarlierWord relies on this when it places the macro inside
// marked elements at word 1.
#define COMMAND                                                                                    \
    "<Command/><CommandArguments/><WorkingDirectory/><WaitCommandComplete>1</WaitCommandComplete>" \
    "<ContinueOnCommandError>0</ContinueOnCommandError>"
// The mark on the period belongs to the text because a period is written under word 1 and this
// form is used where the word is 3. It would not match a packet written at word 1, where the
// period has no mark.
#define REATTEMPT                                                                                          \
    "<SilentMode>0</SilentMode><ReattemptOnError>1</ReattemptOnError><ReattemptTimeFrame version=\"1\">" \
    "<PeriodType>1</PeriodType><Value>30</Value></ReattemptTimeFrame><ReattemptsCount>5</ReattemptsCount>"

// What each record as constructed writes inside its field while the word is 3, as the
// containers write it, laid out from the field tables.
const std::map<std::string, std::string>& Goldens()
{
    // Built once, on the first call. The keys must equal the names that AllRecords() gives its
    // cases, variants such as "PrioritySettings (backup)" included, because the lookup is by the
    // whole name. A new record needs a row here as well as a case.
    static const std::map<std::string, std::string> goldens = {
        {"ArchiveProtectionSettings",
         "<UsePassword>0</UsePassword><Password>" EMPTY_PASSWORD "</Password><Algorithm>0</Algorithm>"},
        {"CompressionSettings", "<Level>1</Level>"},
        {"PrioritySettings (backup)", "<Priority>2</Priority>"},
        {"PrioritySettings (restore)", "<Priority>3</Priority>"},
        {"SpeedSettings", "<Mode>0</Mode><Value>100</Value>"},
        {"VolumeSnapshotSettings",
         "<UseMultiVolumeSnapshot>1</UseMultiVolumeSnapshot><UseVolumeShadowService>0</UseVolumeShadowService>"
         "<UseNativeVssProvider>0</UseNativeVssProvider>"},
        {"FileLevelSnapshotSettings", "<Mode>1</Mode>"},
        {"IncrementalBackupSettings", "<FastBackup>1</FastBackup>"},
        {"ArchiveSplittingSettings", "<SplitSize>9223372036854775807</SplitSize>"},
        {"SnapshotStorageSettings", "<StoragePath/><AbsoluteSize>0</AbsoluteSize><RelativeSize>0</RelativeSize>"},
        {"SecurityPreservationSettings", "<PreserveSecuritySettings>1</PreserveSecuritySettings>"},
        {"VMPowerSettings", "<PowerOffBeforeStart>0</PowerOffBeforeStart><PowerOnAfterFinish>0</PowerOnAfterFinish>"},
        {"FtpConnectionSettings", FTP},
        {"CommandSettings", COMMAND},
        {"ReattemptSettings", REATTEMPT},
        {"DualDestinationSettings",
         "<UseDualDestination>0</UseDualDestination><Path/><DeleteWhen>0</DeleteWhen>"
         "<LocationCredentials>" NO_CREDENTIALS "</LocationCredentials><DualDestinationType>0</DualDestinationType>"},
        {"WaitConditionSettings",
         "<WaitUntilMet>1</WaitUntilMet><RunAnyway>0</RunAnyway><RunAnywayAfterPeriod version=\"1\">"
         "<PeriodType>3</PeriodType><Value>1</Value></RunAnywayAfterPeriod>"},
        {"TraceSettings", TRACE("0", "3")},
        {"NotifySettings", NOTIFY},
        {"LogCleanupRules", "<MaxSize>1048576</MaxSize><PercentageToKeep>95</PercentageToKeep>"},
        {"SynchronizationSettings",
         "<MaxConnections>0</MaxConnections><MaxWorkers>0</MaxWorkers><Period>0</Period><PeriodHigh>0</PeriodHigh>"
         "<RealTimeMonitoring>0</RealTimeMonitoring><SecondAttemptConnect>0</SecondAttemptConnect>"
         "<OfflinePeriodThreshold>0</OfflinePeriodThreshold>"},
        {"CustomerExperienceSettings", "<ParticipateInVCEP>1</ParticipateInVCEP>"},
        {"MachineManagementSettings", "<CentralizedManaged>0</CentralizedManaged><ZdmHost/>"},
        {"StorageServerConfiguration",
         "<DatabasePath/><ClientConnectionLimit>0</ClientConnectionLimit><BackupQueueLimit>0</BackupQueueLimit>"
         "<CompactingTriggerThreshold>0</CompactingTriggerThreshold>"
         "<LocationFreeSpaceWarningPercentage>0</LocationFreeSpaceWarningPercentage>"
         "<LocationFreeSpaceWarningLimit>0</LocationFreeSpaceWarningLimit>"
         "<LocationFreeSpaceErrorLimit>0</LocationFreeSpaceErrorLimit>"
         "<LocationDatabaseFreeSpaceWarningLimit>0</LocationDatabaseFreeSpaceWarningLimit>"
         "<LocationDatabaseFreeSpaceErrorLimit>0</LocationDatabaseFreeSpaceErrorLimit>"},
        {"ConfigurationSavedEventData", "<ConfigurationType>0</ConfigurationType>"},
        {"TaskFailureHandling",
         "<ContinueExecuting>1</ContinueExecuting><RetryFailedTask>0</RetryFailedTask><RetryAttempts>1</RetryAttempts>"
         "<PeriodBetweenRetryAttempts version=\"1\"><PeriodType>3</PeriodType><Value>1</Value>"
         "</PeriodBetweenRetryAttempts>"},
        {"BackupErrorHandling",
         "<CommonErrorHandling>" REATTEMPT "</CommonErrorHandling><IgnoreBadSectors>0</IgnoreBadSectors>"},
        {"SnmpNotification", SNMP},
        {"EmailNotification", EMAIL},
        {"EventTraceOptions", "<WindowsEventLog>" TRACE("0", "3") "</WindowsEventLog><Snmp>" SNMP "</Snmp>"},
        {"Notification", "<Winpopup>" NOTIFY "</Winpopup><Email>" EMAIL "</Email>"},
        {"BackupFilesSecurity",
         "<CommonSecurityConfiguration><PreserveSecuritySettings>1</PreserveSecuritySettings>"
         "</CommonSecurityConfiguration><StoreAsDecrypted>0</StoreAsDecrypted>"},
        {"BackupAdditional",
         "<OverwriteDataOnTape>0</OverwriteDataOnTape><AskForFirstMedia>1</AskForFirstMedia>"
         "<ResetArchiveBit>0</ResetArchiveBit><SyntheticBackup>0</SyntheticBackup><WakeOnLan>0</WakeOnLan>"
         "<DismountMedia>0</DismountMedia><MediaSelectionRule>0</MediaSelectionRule>"
         "<DisableDedupeAtSource>0</DisableDedupeAtSource><RebootAfterOperation>0</RebootAfterOperation>"
         "<DeleteOldSlicesDuringBackup>0</DeleteOldSlicesDuringBackup><FtpConfiguration>" FTP "</FtpConfiguration>"},
        {"RestoreAdditional",
         "<SetCurrentDateTime>1</SetCurrentDateTime><ValidateBackupBefore>0</ValidateBackupBefore>"
         "<CheckFileSystemAfter>0</CheckFileSystemAfter><ChangeSIDAfter>0</ChangeSIDAfter>"
         "<SilentReboot>0</SilentReboot><RebootAfterOperation>0</RebootAfterOperation>"
         "<RunBareMetalRestoreTask>1</RunBareMetalRestoreTask><FtpConfiguration>" FTP "</FtpConfiguration>"},
        {"PrePostCommands",
         "<PreCommands>" COMMAND "</PreCommands><UseDefaultCommands>1</UseDefaultCommands>"
         "<PostCommands>" COMMAND "</PostCommands><UsePreCommands>0</UsePreCommands>"
         "<UsePostCommands>0</UsePostCommands>"},
        {"Exclusions", "<ExcludeHidden>0</ExcludeHidden><ExcludeSystem>0</ExcludeSystem><ExclusionMasks><vector/></ExclusionMasks>"},
        {"MediaConfiguration", "<Components><list/></Components>"},
        {"WolProxy", "<Host/><ProxyCredentials>" NO_CREDENTIALS "</ProxyCredentials>"},
        {"WolProxyList", "<list/>"},
        {"CentralizedConfiguration",
         "<Synchronization><MaxConnections>0</MaxConnections><MaxWorkers>0</MaxWorkers><Period>0</Period>"
         "<PeriodHigh>0</PeriodHigh><RealTimeMonitoring>0</RealTimeMonitoring>"
         "<SecondAttemptConnect>0</SecondAttemptConnect><OfflinePeriodThreshold>0</OfflinePeriodThreshold>"
         "</Synchronization><CollectingLogs>" TRACE("1", "2") "</CollectingLogs>"
         "<DomainCredentials>" NO_CREDENTIALS "</DomainCredentials><WolProxyList><list/></WolProxyList>"
         "<CustomerExperience><ParticipateInVCEP>1</ParticipateInVCEP></CustomerExperience>"},
        {"ManagedMachineConfiguration",
         "<MachineManagement><CentralizedManaged>0</CentralizedManaged><ZdmHost/></MachineManagement>"},
        {"Period", "<PeriodType>0</PeriodType><Value>0</Value>"},
    };
    return goldens;
}

std::string InPacket(const std::string& field, const std::string& body)
{
    // The line end after the root element is part of the exact comparison with written packets. An
    // empty body gives a start tag and an end tag, not the self-closed form the writer uses, so
    // such a packet serves as input to a read and not as a golden text.
    return "<XML_SERIALIZER><" + field + ">" + body + "</" + field + "></XML_SERIALIZER>\r\n";
}

const uint32_t kMissing = 0x9c0002;  // the next element is another or none is left
// The text of an element does not convert to the member's type. Numbers out of range count too:
// 9223372036854775808 for SplitSize is one above the largest signed 64-bit value, which is the
// default and does convert.
const uint32_t kNoNumber = 0x9c0004;

class Records : public SerializationTesting::StateFixture {
protected:
    // GoogleTest constructs a new fixture object for each test, so the cases are built afresh each
    // time. The references that CaseNamed returns point into this vector, so it must not be
    // changed while one is in use.
    std::vector<RecordCase> m_cases = AllRecords();
};

// Compares whole texts, so a change of a default, of the order of fields, of an element name or of
// a mark fails here. Together the checks tie the cases and the goldens one to one.
TEST_F(Records, TheDefaultsAsTheContainersWriteThem)
{
    std::set<std::string> names;
    for (const RecordCase& c : m_cases) {
        // The second member is false when the name was already in the set. Two cases of one name
        // would be compared with the same golden form, and the size check at the end would count
        // them once.
        EXPECT_TRUE(names.insert(c.Name).second) << "two cases named " << c.Name;
        auto golden = Goldens().find(c.Name);
        // This has to stop the test, not just record a failure, because the iterator is
        // dereferenced right after.
        ASSERT_NE(golden, Goldens().end()) << c.Name << " has no golden form";
        std::vector<uint8_t> packet = Packet(*c.Default, c.Field, 3);
        EXPECT_EQ(Text(packet), InPacket(c.Field, golden->second)) << c.Name;
        // Equal texts prove nothing about the markup if the golden form itself has an unclosed
        // element, so the packet is also parsed.
        EXPECT_TRUE(BindingTesting::WellFormed(packet)) << c.Name;
    }
    // By now each case name has been found among the goldens, so equal sizes mean that no golden
    // row is left without a case.
    EXPECT_EQ(names.size(), Goldens().size());
}

// Reads each written packet twice: once under the word it was written with, where the contents are
// compared, and once with the record's field marked 3, where a field that does not read cannot be
// skipped silently.
TEST_F(Records, RoundTripsAtEveryWord)
{
    for (const RecordCase& c : m_cases) {
        // If the two objects were equal, a reader that does nothing would pass the comparison
        // below. The check proves that at least one member differs, not that all do, so a new
        // member has to be given a value of its own in the filled object.
        EXPECT_FALSE(c.Default->Equals(*c.Filled)) << c.Name << ": the filled object changes nothing";
        for (const Record* original : {c.Default.get(), c.Filled.get()}) {
            // The word decides which nested elements are marked: a period is unmarked at 1, a
            // sub-record at 3, and at 0 and 2 both carry a mark. The four words therefore cover
            // the different layouts.
            for (uint64_t word : {0, 1, 2, 3}) {
                // Read into the other object, so that every member must come from the packet.
                std::unique_ptr<Record> back = (original == c.Default.get() ? c.Filled : c.Default)->Clone();
                std::string packet = Text(Packet(*original, c.Field, word));
                // A zero code alone says little at word 0, where a field that fails to read is
                // skipped without an error. The comparison after it is what shows the loss.
                EXPECT_EQ(CodeOf([&] { Read(packet, c.Field, word, *back); }), 0u) << c.Name << " word " << word;
                EXPECT_TRUE(back->Equals(*original)) << c.Name << " word " << word << ": " << packet;
                // Strictly too: the field itself carries the word.
                std::string marked = EditedPacket(Packet(*original, c.Field, word), c.Field).SetVersion(3).Packet();
                // The word passed to this read is 0, so the mark on the field is what makes it
                // strict. The contents need no second comparison, since under 3 a missing or
                // unreadable field ends in an error code.
                std::unique_ptr<Record> strict = c.Default->Clone();
                EXPECT_EQ(CodeOf([&] { Read(marked, c.Field, 0, *strict); }), 0u) << c.Name;
            }
        }
    }
}

// Searches the whole packet text and not chosen elements, so passwords in nested parts, such as
// the two logons inside Notification's Email, are covered along with those at the top.
TEST_F(Records, NoPasswordIsWrittenInClear)
{
    for (const RecordCase& c : m_cases) {
        // At word 0 the nested records are marked and at 3 the sub-records are not; the password
        // form has to hold in both layouts.
        for (uint64_t word : {0, 3}) {
            std::string packet = Text(Packet(*c.Filled, c.Field, word));
            EXPECT_EQ(packet.find(kClearPasswordMark), std::string::npos) << c.Name << ": " << packet;
        }
    }
}

// The proxy list is no record: it has no guard of its own, and the body that holds it
// guards it (category_bodies_test.cpp).
bool IsGuarded(const RecordCase& c) { return c.Name != "WolProxyList"; }

// An element without children, at version 0: nothing is read, nothing fails, nothing is
// logged, and the record stays as it was, the constructed one or a filled one.
TEST_F(Records, AnEmptyElementAtVersionZeroChangesNothing)
{
    // The sink must be in place before the first read and is examined after the last, so one
    // message from any record fails the test. The debug level makes low-level messages count as
    // well.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    for (const RecordCase& c : m_cases) {
        if (!IsGuarded(c))
            continue;
        std::string packet = InPacket(c.Field, "");
        // Starting from the default object alone could not tell a member that was left untouched
        // from one that was reset to its default. The filled start shows the difference.
        for (const Record* start : {c.Default.get(), c.Filled.get()}) {
            std::unique_ptr<Record> r = start->Clone();
            EXPECT_EQ(CodeOf([&] { Read(packet, c.Field, 0, *r); }), 0u) << c.Name;
            EXPECT_TRUE(r->Equals(*start)) << c.Name;
        }
    }
    // Errors and messages are separate lists, and a skipped field must add to neither.
    EXPECT_TRUE(sink->Errors().empty());
    EXPECT_TRUE(sink->Messages().empty());
}

// Every element of a record taken out in turn, read at version 0: no failure and no log.
TEST_F(Records, AnyFieldMayBeMissingAtVersionZero)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    for (const RecordCase& c : m_cases) {
        if (!IsGuarded(c))
            continue;
        // Written at word 3, the packet has unmarked sub-records, which are then read under 0 like
        // their holder. A period has its own mark 1, so a gap inside it fails the period, and the
        // field that holds the period absorbs that failure at version 0.
        std::vector<uint8_t> packet = Packet(*c.Filled, c.Field, 3);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(packet.data(), packet.size()));
        std::vector<std::string> paths;
        // The lambda calls itself, which needs a named std::function captured by reference; an
        // auto variable could not be used in its own initializer.
        std::function<void(pugi::xml_node, const std::string&)> walk = [&](pugi::xml_node n, const std::string& at) {
            for (pugi::xml_node child : n.children()) {
                // The text of a leaf is a child node too. It has no element name, so it cannot
                // serve as a path for Remove.
                if (child.type() != pugi::node_element)
                    continue;
                // Paths by name: the first of equal names ("item") is the one taken out.
                std::string path = at.empty() ? child.name() : at + "/" + child.name();
                // The parent goes in before its children, so a nested record is taken out whole in
                // one round and loses its inner fields one at a time in later ones.
                paths.push_back(path);
                walk(child, path);
            }
        };
        // Starts below the record's own element with an empty path, because Remove takes paths
        // relative to that element, for example "CommonErrorHandling/ReattemptTimeFrame/Value".
        walk(doc.child("XML_SERIALIZER").child(c.Field.c_str()), "");
        // Without a path the loop below would run no read and the record would pass untested.
        ASSERT_FALSE(paths.empty()) << c.Name;
        for (const std::string& path : paths) {
            // Each round edits the full packet again, so exactly one element is missing at a time
            // and the gaps do not add up.
            std::string edited = EditedPacket(packet, c.Field).Remove(path).Packet();
            std::unique_ptr<Record> r = c.Default->Clone();
            // Only the code is checked here. What a gap does to the members, including those after
            // it, is laid down row by row in OldDataCases().
            EXPECT_EQ(CodeOf([&] { Read(edited, c.Field, 0, *r); }), 0u) << c.Name << " without " << path;
        }
    }
    EXPECT_TRUE(sink->Errors().empty());
    EXPECT_TRUE(sink->Messages().empty());
}

// Every field is required at version 3: taking out any child of a record's element fails.
TEST_F(Records, AtVersionThreeEveryFieldIsRequired)
{
    for (const RecordCase& c : m_cases) {
        std::vector<uint8_t> packet = Packet(*c.Filled, c.Field, 3);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(packet.data(), packet.size()));
        // The loop walks a parsed copy while the edits are made on the packet, so removing an
        // element does not disturb the iteration.
        for (pugi::xml_node child : doc.child("XML_SERIALIZER").child(c.Field.c_str()).children()) {
            // The mark is what puts version 3 in force, since the read below is given word 0.
            std::string edited = EditedPacket(packet, c.Field).Remove(child.name()).SetVersion(3).Packet();
            std::unique_ptr<Record> r = c.Default->Clone();
            EXPECT_EQ(CodeOf([&] { Read(edited, c.Field, 0, *r); }), kMissing) << c.Name << " without " << child.name();
        }
    }
}

// Data of an earlier version, or damaged: the filled object written, some of its elements
// taken out (or a text changed), the record's field marked with a version, and read into
// the constructed object. It reads and gives the filled object with `expect` applied, or
// fails with `code`.
struct OldData {
    // The name of a case in AllRecords(), by which CaseNamed finds the objects and the field.
    const char* record;
    std::vector<std::string> removed;  // paths below the record's element; "*": all children
    // Set as the mark on the record's field. Nested parts without a mark of their own are read
    // under it as well.
    uint64_t version;
    // Zero for a read that succeeds. With another value `expect` is not called and the contents
    // are not compared.
    uint32_t code;
    // Applied to a copy of the filled object, so it names just the members that end up different
    // from what was written, usually because they kept the constructed value.
    std::function<void(Record&)> expect;
    const char* changed = nullptr;  // a path whose text becomes `text` instead
    // Must be given whenever `changed` is, since both are used to edit the packet and to build the
    // failure message. Rows that change no text leave both null.
    const char* text = nullptr;
};

// Turns a change to a concrete record type into one on the Record interface, so rows for different
// types fit in one table. T must be the type held by the record the row names, and it also gives
// the type of the `auto&` parameter in the rows' lambdas.
template <class T, class F>
std::function<void(Record&)> Expect(F change)
{
    return [change](Record& r) { change(ValueOf<T>(r)); };
}


// Rows come mostly in pairs that pin a field's required-from version from both sides.
// UseNativeVssProvider may be missing at 1 and fails at 2, so it is required from 2; the fields of
// SnapshotStorageSettings may be missing at 2 and fail at 3, so they start at 3. Changing a
// version in a field list means changing the pair.
std::vector<OldData> OldDataCases()
{
    using TaskManagement::Period;
    // For the rows that fail, where the driver moves on before it would call this.
    auto nothing = [](Record&) {};
    return {
        {"VolumeSnapshotSettings", {"UseNativeVssProvider"}, 1, 0,
         Expect<VolumeSnapshotSettings>([](auto& r) { r.UseNativeVssProvider = false; })},
        {"VolumeSnapshotSettings", {"UseNativeVssProvider"}, 2, kMissing, nothing},
        {"VolumeSnapshotSettings", {"UseNativeVssProvider"}, 3, kMissing, nothing},
        {"SnapshotStorageSettings", {"*"}, 2, 0,
         Expect<SnapshotStorageSettings>([](auto& r) { r = SnapshotStorageSettings(); })},
        {"SnapshotStorageSettings", {"*"}, 3, kMissing, nothing},
        {"FtpConnectionSettings", {"*"}, 2, 0,
         Expect<FtpConnectionSettings>([](auto& r) { r = FtpConnectionSettings(); })},
        {"FtpConnectionSettings", {"*"}, 3, kMissing, nothing},
        {"DualDestinationSettings", {"DualDestinationType"}, 2, 0,
         Expect<DualDestinationSettings>([](auto& r) { r.DualDestinationType = 0; })},
        {"DualDestinationSettings", {"DualDestinationType"}, 3, kMissing, nothing},
        // The credential pair is taken whole or not at all.
        {"DualDestinationSettings", {"LocationCredentials/Password"}, 0, 0,
         Expect<DualDestinationSettings>([](auto& r) { r.LocationCredentials = Common::Credentials(); })},
        {"DualDestinationSettings", {"LocationCredentials/Password"}, 1, kMissing, nothing},
        {"EmailNotification", {"Subject"}, 2, 0, Expect<EmailNotification>([](auto& r) { r.Subject.clear(); })},
        {"EmailNotification", {"Subject"}, 3, kMissing, nothing},
        {"BackupAdditional", {"DeleteOldSlicesDuringBackup", "FtpConfiguration"}, 2, 0,
         Expect<BackupAdditional>([](auto& r) {
             // Both elements are gone, and both members keep what the constructed object had, as
             // neither is required before version 3.
             r.DeleteOldSlicesDuringBackup = false;
             r.FtpConfiguration = FtpConnectionSettings();
         })},
        {"BackupAdditional", {"DeleteOldSlicesDuringBackup", "FtpConfiguration"}, 3, kMissing, nothing},
        // Fields are taken strictly in order: the field that is missing takes the next
        // element with it.
        {"BackupAdditional", {"DeleteOldSlicesDuringBackup"}, 2, 0,
         Expect<BackupAdditional>([](auto& r) {
             r.DeleteOldSlicesDuringBackup = false;
             // The packet does hold FtpConfiguration, but the look for DeleteOldSlicesDuringBackup
             // used that element up. The reader then finds nothing left for this field, and at
             // version 2 that is skipped too.
             r.FtpConfiguration = FtpConnectionSettings();
         })},
        {"RestoreAdditional", {"RunBareMetalRestoreTask", "FtpConfiguration"}, 1, 0,
         Expect<RestoreAdditional>([](auto& r) {
             // Neither field is required at 1. The next two rows separate them: at 2 the loss of
             // both fails, while the loss of FtpConfiguration alone is accepted, so the flag is
             // required from 2 and the other from 3.
             r.RunBareMetalRestoreTask = true;
             r.FtpConfiguration = FtpConnectionSettings();
         })},
        {"RestoreAdditional", {"RunBareMetalRestoreTask", "FtpConfiguration"}, 2, kMissing, nothing},
        {"RestoreAdditional", {"FtpConfiguration"}, 2, 0,
         Expect<RestoreAdditional>([](auto& r) { r.FtpConfiguration = FtpConnectionSettings(); })},
        {"CentralizedConfiguration", {"DomainCredentials", "WolProxyList", "CustomerExperience"}, 1, 0,
         Expect<CentralizedConfiguration>([](auto& r) {
             // Credentials are required from 2, the proxy list and the customer experience part
             // from 3, as the next three rows show. At version 1 all three may be missing.
             r.DomainCredentials = Common::Credentials();
             r.WolProxyList.clear();
             r.CustomerExperience = CustomerExperienceSettings();
         })},
        {"CentralizedConfiguration", {"DomainCredentials"}, 2, kMissing, nothing},
        {"CentralizedConfiguration", {"WolProxyList", "CustomerExperience"}, 2, 0,
         Expect<CentralizedConfiguration>([](auto& r) {
             r.WolProxyList.clear();
             // The constructed value, as the golden form of CustomerExperienceSettings shows with
             // its 1.
             r.CustomerExperience.ParticipateInVCEP = true;
         })},
        {"CentralizedConfiguration", {"WolProxyList", "CustomerExperience"}, 3, kMissing, nothing},
        {"CentralizedConfiguration", {"CustomerExperience/ParticipateInVCEP"}, 2, 0,
         Expect<CentralizedConfiguration>([](auto& r) { r.CustomerExperience.ParticipateInVCEP = true; })},
        {"LogCleanupRules", {"*"}, 2, 0, Expect<LogCleanupRules>([](auto& r) { r = LogCleanupRules(); })},
        {"LogCleanupRules", {"*"}, 3, kMissing, nothing},
        {"CustomerExperienceSettings", {"*"}, 2, 0,
         Expect<CustomerExperienceSettings>([](auto& r) { r.ParticipateInVCEP = true; })},
        {"WolProxy", {"*"}, 2, 0, Expect<WolProxy>([](auto& r) { r = WolProxy(); })},
        {"WolProxy", {"*"}, 3, kMissing, nothing},
        {"TaskFailureHandling", {"RetryAttempts"}, 0, 0,
         Expect<TaskFailureHandling>([](auto& r) {
             // One missing element costs two members: the look for RetryAttempts takes the
             // PeriodBetweenRetryAttempts element with it, so the period also keeps its
             // constructed value, type 3 and value 1.
             r.RetryAttempts = 1;
             r.PeriodBetweenRetryAttempts = Period(3, 1);
         })},
        {"TaskFailureHandling", {"RetryAttempts"}, 1, kMissing, nothing},
        {"TaskFailureHandling", {"RetryAttempts"}, 3, kMissing, nothing},
        // The period is read under its own mark "1": a field missing inside it fails the
        // period, which the record at version 0 drops, keeping what the period had read.
        {"ReattemptSettings", {"ReattemptTimeFrame/Value"}, 0, 0,
         Expect<ReattemptSettings>([](auto& r) { r.ReattemptTimeFrame.Value = 30; })},
        {"ReattemptSettings", {"ReattemptTimeFrame/Value"}, 1, kMissing, nothing},
        {"BackupErrorHandling", {"CommonErrorHandling/ReattemptsCount"}, 2, kMissing, nothing},
        {"StorageServerConfiguration", {"*"}, 0, 0,
         Expect<StorageServerConfiguration>([](auto& r) { r = StorageServerConfiguration(); })},
        {"StorageServerConfiguration", {"*"}, 1, kMissing, nothing},
        {"PrePostCommands", {"PostCommands"}, 1, kMissing, nothing},
        {"Exclusions", {"ExclusionMasks"}, 1, kMissing, nothing},
        {"Exclusions", {"ExclusionMasks"}, 0, 0,
         Expect<Exclusions>([](auto& r) { r.ExclusionMasks.clear(); })},
        // Texts that do not convert.
        {"CompressionSettings", {}, 0, 0, Expect<CompressionSettings>([](auto& r) { r.Level = 1; }), "Level", "high"},
        {"CompressionSettings", {}, 1, kNoNumber, nothing, "Level", "high"},
        {"LogCleanupRules", {}, 2, 0, Expect<LogCleanupRules>([](auto& r) { r.PercentageToKeep = 95; }),
         "PercentageToKeep", "65536"},
        {"LogCleanupRules", {}, 3, kNoNumber, nothing, "PercentageToKeep", "65536"},
        {"ArchiveSplittingSettings", {}, 1, kNoNumber, nothing, "SplitSize", "9223372036854775808"},
        {"VolumeSnapshotSettings", {}, 1, kNoNumber, nothing, "UseMultiVolumeSnapshot", "yes"},
    };
}

// Each row edits the packet of a filled object and reads it into a copy of the default one. A
// field wrongly skipped then shows its default, and a field wrongly read shows its filled value;
// either differs from the expected object.
TEST_F(Records, OldAndDamagedData)
{
    for (const OldData& row : OldDataCases()) {
        const RecordCase& c = CaseNamed(m_cases, row.record);
        // Writing at word 3 leaves the sub-records unmarked, so the version set later on the
        // record's field governs them too. Periods keep their mark 1 whatever the row's version
        // is.
        EditedPacket edit(Packet(*c.Filled, c.Field, 3), c.Field);
        std::string what = std::string(row.record) + " at version " + std::to_string(row.version);
        // Removals add up within a row, unlike in the tests above, so that a row can drop all the
        // fields a version did not yet require.
        for (const std::string& path : row.removed) {
            edit.Remove(path);
            what += " without " + path;
        }
        if (row.changed) {
            edit.SetText(row.changed, row.text);
            what += std::string(" with ") + row.changed + " \"" + row.text + "\"";
        }
        std::string packet = edit.SetVersion(row.version).Packet();
        std::unique_ptr<Record> r = c.Default->Clone();
        // The word given is 0, so the row's version takes effect through the mark alone.
        EXPECT_EQ(CodeOf([&] { Read(packet, c.Field, 0, *r); }), row.code) << what;
        // A failed read leaves the record partly filled, up to the field that failed, so there is
        // no whole object to compare.
        if (row.code != 0)
            continue;
        std::unique_ptr<Record> expected = c.Filled->Clone();
        row.expect(*expected);
        EXPECT_TRUE(r->Equals(*expected)) << what;
    }
}

// ---- version marks --------------------------------------------------------------------------

std::string XPath(const std::vector<uint8_t>& packet, const std::string& expression)
{
    // The value is a string whatever the expression yields, which is why counts are compared with
    // texts such as "1". The string() of an attribute that is absent is empty, so a lost mark does
    // not equal "3".
    BindingTesting::XPathResult r = BindingTesting::XPath(packet, expression);
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a bad
    // expression is recorded here and the caller goes on to compare whatever came back.
    EXPECT_EQ(r.status, 0) << expression << ": " << r.value;
    return r.value;
}

// Records that hold no record of a version of their own.
const char* const kFlatRecords[] = {
    "ArchiveProtectionSettings", "CompressionSettings", "PrioritySettings (backup)", "PrioritySettings (restore)",
    "SpeedSettings", "VolumeSnapshotSettings", "FileLevelSnapshotSettings", "IncrementalBackupSettings",
    "ArchiveSplittingSettings", "SnapshotStorageSettings", "SecurityPreservationSettings", "VMPowerSettings",
    "FtpConnectionSettings", "CommandSettings", "DualDestinationSettings", "TraceSettings", "NotifySettings",
    "LogCleanupRules", "SynchronizationSettings", "CustomerExperienceSettings", "MachineManagementSettings",
    "StorageServerConfiguration", "ConfigurationSavedEventData", "Exclusions", "MediaConfiguration", "WolProxy",
    "Period",
};

// Goes through the records of kFlatRecords, whose fields are plain values, credentials or
// containers. A record that gains a period or a sub-record has to leave that list, because the
// nested field is marked at some of these words.
TEST_F(Records, ARecordWithoutAVersionedPartWritesNoMark)
{
    for (const char* name : kFlatRecords) {
        const RecordCase& c = CaseNamed(m_cases, name);
        // 7 is neither the word of a period nor that of a sub-record, so it shows that no mark
        // appears for an unusual word either. The search is for the bare word in the whole text,
        // so names and filled values in these records must not contain it.
        for (uint64_t word : {0, 1, 2, 3, 7})
            EXPECT_EQ(Text(Packet(*c.Filled, c.Field, word)).find("version"), std::string::npos) << name << " " << word;
    }
}

TEST_F(Records, TheReattemptPeriodIsMarkedWhereTheWordIsNotOne)
{
    const RecordCase& c = CaseNamed(m_cases, "ReattemptSettings");
    // The field is named here and not taken from the case, since the paths below are spelled with
    // it.
    std::vector<uint8_t> at3 = Packet(*c.Default, "ErrorHandling", 3);
    // The period is written under 1 while 3 is in force, which gives the one mark. Its two values
    // are no records and carry none, as the last of these checks confirms.
    EXPECT_EQ(XPath(at3, "count(//*[@version])"), "1");
    EXPECT_EQ(XPath(at3, "string(/XML_SERIALIZER/ErrorHandling/ReattemptTimeFrame/@version)"), "1");
    EXPECT_EQ(XPath(at3, "count(//ReattemptTimeFrame/*[@version])"), "0");

    std::vector<uint8_t> at1 = Packet(*c.Default, "ErrorHandling", 1);
    // The word is already 1, so the period needs no mark, and a reader takes it under the word of
    // its holder.
    EXPECT_EQ(XPath(at1, "count(//*[@version])"), "0");
    EXPECT_EQ(Text(at1), InPacket("ErrorHandling",
                                  "<SilentMode>0</SilentMode><ReattemptOnError>1</ReattemptOnError>"
                                  "<ReattemptTimeFrame><PeriodType>1</PeriodType><Value>30</Value></ReattemptTimeFrame>"
                                  "<ReattemptsCount>5</ReattemptsCount>"));

    // The word is back after the period, before the count.
    std::vector<uint8_t> at0 = Packet(*c.Default, "ErrorHandling", 0);
    // A mark depends on the words being different and not on which is greater: 1 inside 0 is
    // marked just as 1 inside 3 is.
    EXPECT_EQ(XPath(at0, "count(//*[@version])"), "1");
}

// Follows the word through two levels of nesting: 1 for the record, 3 for the reattempt settings
// inside it, 1 again for the period inside those.
TEST_F(Records, ErrorHandlingMarksTheReattemptsThreeAndThePeriodOne)
{
    const RecordCase& c = CaseNamed(m_cases, "BackupErrorHandling");
    std::vector<uint8_t> at1 = Packet(*c.Default, "ErrorHandling", 1);
    EXPECT_EQ(XPath(at1, "string(//CommonErrorHandling/@version)"), "3");
    // The period is marked although the outermost word is 1 as well, because the comparison is
    // with the word directly around it, which is 3 here. Without the mark the period would be read
    // under 3.
    EXPECT_EQ(XPath(at1, "string(//CommonErrorHandling/ReattemptTimeFrame/@version)"), "1");
    EXPECT_EQ(XPath(at1, "count(//*[@version])"), "2");
}

TEST_F(Records, PrePostCommandsMarkBothCommandsUnderAnEarlierWord)
{
    const RecordCase& c = CaseNamed(m_cases, "PrePostCommands");
    std::vector<uint8_t> at1 = Packet(*c.Default, "CommandOptions", 1);
    // The second command shows that the word went back to 1 after the first. Had 3 stayed in
    // force, PostCommands would have been written without a mark.
    EXPECT_EQ(Text(at1), InPacket("CommandOptions",
                                  "<PreCommands version=\"3\">" COMMAND "</PreCommands>"
                                  "<UseDefaultCommands>1</UseDefaultCommands>"
                                  "<PostCommands version=\"3\">" COMMAND "</PostCommands>"
                                  "<UsePreCommands>0</UsePreCommands><UsePostCommands>0</UsePostCommands>"));
    EXPECT_EQ(XPath(at1, "string(//PreCommands/@version)"), "3");
    EXPECT_EQ(XPath(at1, "string(//PostCommands/@version)"), "3");
    EXPECT_EQ(XPath(at1, "count(//*[@version])"), "2");
    // At word 3 the sub-records match the word in force, so the same object is written with no
    // mark at all.
    EXPECT_EQ(XPath(Packet(*c.Default, "CommandOptions", 3), "count(//*[@version])"), "0");
}

TEST_F(Records, ProxyItemsAreMarkedThreeUnlessTheWordIsThree)
{
    std::list<WolProxy> proxies = {FilledProxy("a"), FilledProxy("b"), FilledProxy("c")};
    // The list is not a record with a field list of its own, so it is wrapped with its save and
    // load functions to go through the same Packet helper as the cases.
    TypedRecord<std::list<WolProxy>> list(proxies, SaveWolProxyList, LoadWolProxyList);
    for (uint64_t word : {0, 1, 2}) {
        std::vector<uint8_t> packet = Packet(list, "WolProxyList", word);
        EXPECT_EQ(XPath(packet, "count(/XML_SERIALIZER/WolProxyList/list/item[@version=\"3\"])"), "3") << word;
        // The total equals the number of items, so the list element and the ProxyCredentials
        // inside each item carry no mark.
        EXPECT_EQ(XPath(packet, "count(//*[@version])"), "3") << word;
    }
    EXPECT_EQ(XPath(Packet(list, "WolProxyList", 3), "count(//*[@version])"), "0");
}

TEST_F(Records, SubRecordsOfTheCategoryBodiesAreMarkedThreeUnderAnEarlierWord)
{
    const RecordCase& c = CaseNamed(m_cases, "CentralizedConfiguration");
    // Uses the filled object because the default proxy list is empty and would have no item to
    // look at.
    std::vector<uint8_t> at0 = Packet(*c.Filled, "impl", 0);
    EXPECT_EQ(XPath(at0, "string(//Synchronization/@version)"), "3");
    EXPECT_EQ(XPath(at0, "string(//CollectingLogs/@version)"), "3");
    EXPECT_EQ(XPath(at0, "string(//CustomerExperience/@version)"), "3");
    // The credentials and the list are written under the word in force; each item under 3.
    EXPECT_EQ(XPath(at0, "count(//DomainCredentials[@version] | //WolProxyList[@version] | //list[@version])"), "0");
    // The two proxies of the filled object. Each is marked by itself, since the list around them
    // stays at word 0.
    EXPECT_EQ(XPath(at0, "count(//item[@version=\"3\"])"), "2");
}

}  // namespace
