/*
 * Compares the written form of the archive records with text laid out by hand, and reads such text
 * back to check which fields survive when some are missing. Writing goes through Written, which
 * runs a callback on a serializer starting at a given version word; reading goes through ReadIn,
 * which runs a callback on a deserializer at a given version and gives back an error code, 0 for
 * success. The hand-made layouts build on each other: archive fields contain the settings, which
 * contain the clean-up filter, and the caller of each passes down the version attributes it
 * expects. The cipher tests also count the logged warnings, and the last test checks the method
 * count and versions the component declares.
 */
#include "clients/archive/archive_records.h"

#include "clients/archive/testing/packets.h"
#include "clients/testing/called_component_info.h"
#include "common/testing/recording_sink.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ArchiveManagement;
using ArchiveTesting::ReadIn;
using ArchiveTesting::Written;

// Reading returns this code when a field is missing at a version other than 0. The code below it
// is only looked for in the log: an unknown cipher text gives a warning, and the read still
// returns 0.
const uint32_t kInconsistent = Serialization::ErrorCode::kInconsistentDeserialize;
const uint32_t kInvalidEnum = Serialization::ErrorCode::kInvalidEnumValue;

// ---- the forms laid out by hand -------------------------------------------------------------

std::string Version(uint64_t v) { return v ? " version=\"" + std::to_string(v) + "\"" : ""; }

// A default clean-up filter in the field `name`, the field and its periods carrying the
// versions given (0: none).
std::string DefaultCleanup(const std::string& name, uint64_t field, uint64_t periods)
{
    // Both periods have the same default, so one text serves for both. The 4 is kDefaultPeriodType
    // written out, so a change of that constant shows up here as a changed wire form.
    const std::string period = "<PeriodType>4</PeriodType><Value>0</Value>";
    return "<" + name + Version(field) + "><SliceAge" + Version(periods) + ">" + period + "</SliceAge><SkipSliceAge" +
           Version(periods) + ">" + period +
           "</SkipSliceAge><SlicesCount>0</SlicesCount><ArchiveSize>0</ArchiveSize><BackupSet>0</BackupSet>"
           "<AffectOtherBackup>0</AffectOtherBackup><KeepLastSlice>0</KeepLastSlice></" +
           name + ">";
}

// The three numbers are the attributes expected in the text, not the word in force, so the caller
// has to work them out. Starting from word 0, the settings field has none (0), the clean-up rules
// change the word to 3 and carry 3, and the periods change it to 1 and carry 1.
std::string DefaultSettings(const std::string& name, uint64_t field, uint64_t cleanup, uint64_t periods)
{
    // The cipher sits two elements deep: the settings field EncryptionAlgorithm holds the
    // narrow-string field ArchiveEncryptionAlgorithm, which holds the name.
    return "<" + name + Version(field) +
           "><Name/><Description/><ProtectedByPassword>0</ProtectedByPassword><EncryptionAlgorithm>"
           "<ArchiveEncryptionAlgorithm>ARCHIVE_ENCRYPTION_ALGORITHM_NONE</ArchiveEncryptionAlgorithm>"
           "</EncryptionAlgorithm>" +
           DefaultCleanup("CleanupRules", cleanup, periods) + "</" + name + ">";
}

// Gives the fields without an element around them, so that the same text fits both an argument
// field and an item of a list.
std::string DefaultArchiveFields(uint64_t settings, uint64_t cleanup, uint64_t periods)
{
    // Type is 1 here and not 0 because a new ArchiveInfo starts with that value.
    return "<ArchiveUri/><Type>1</Type><CreationTime>0</CreationTime><OwnerID/><OwnerName/><MachineID/>"
           "<MachineName/><InstanceID/><Size>0</Size><DataSize>0</DataSize><SlicesNumber>0</SlicesNumber>" +
           DefaultSettings("Settings", settings, cleanup, periods) +
           "<DeduplicatedSize>0</DeduplicatedSize><LastSliceCreationTime>0</LastSliceCreationTime>"
           "<OriginalDataSize>0</OriginalDataSize>";
}

// ---- version scopes -------------------------------------------------------------------------

TEST(ArchiveRecords, NestedFieldsCarryTheirVersionOnlyWhereTheWordChanges)
{
    // The callbacks in the table hold these records by reference, so the records have to be
    // declared before it and live as long as it does.
    const ArchiveInfo archive;
    const ArchiveSettings settings;
    const DeleteSliceFilter filter;
    const std::vector<ArchiveInfo> archives(1);
    // The word is the version in force before the field is written. It decides which attributes
    // appear: an archive under word 0 writes Settings with version 3 and CleanupRules with none,
    // as the word is 3 by then, while under word 3 neither of them carries one. The periods carry
    // version 1 in both cases, since 1 differs from 3.
    struct Case {
        const char* what;
        uint64_t word;
        std::function<void(Serialization::Serializer&)> write;
        std::string expected;
    } cases[] = {
        {"settings as an argument", 0, [&](Serialization::Serializer& s) { Serialization::SaveField(s, "settings", settings); },
         DefaultSettings("settings", 0, 3, 1)},
        {"settings under word 3", 3, [&](Serialization::Serializer& s) { Serialization::SaveField(s, "settings", settings); },
         DefaultSettings("settings", 0, 0, 1)},
        // The clean-up rules set the word to 3 again, so their periods carry version 1.
        {"settings under word 1", 1, [&](Serialization::Serializer& s) { Serialization::SaveField(s, "settings", settings); },
         DefaultSettings("settings", 0, 3, 1)},
        {"an archive as an argument", 0,
         [&](Serialization::Serializer& s) { Serialization::SaveField(s, "archiveInfo", archive); },
         "<archiveInfo>" + DefaultArchiveFields(3, 0, 1) + "</archiveInfo>"},
        {"an archive under word 3", 3,
         [&](Serialization::Serializer& s) { Serialization::SaveField(s, "archiveInfo", archive); },
         "<archiveInfo>" + DefaultArchiveFields(0, 0, 1) + "</archiveInfo>"},
        {"a clean-up filter as an argument", 0,
         [&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", filter); },
         DefaultCleanup("filter", 0, 1)},
        {"a clean-up filter under word 1", 1,
         [&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", filter); },
         DefaultCleanup("filter", 0, 0)},
        {"an archive list", 0, [&](Serialization::Serializer& s) { Serialization::SaveField(s, "archivesInfo", archives); },
         "<archivesInfo><vector><item version=\"3\">" + DefaultArchiveFields(0, 0, 1) + "</item></vector></archivesInfo>"},
        {"an archive list under word 3", 3,
         [&](Serialization::Serializer& s) { Serialization::SaveField(s, "archivesInfo", archives); },
         "<archivesInfo><vector><item>" + DefaultArchiveFields(0, 0, 1) + "</item></vector></archivesInfo>"},
    };
    for (const Case& c : cases) {
        // No case uses 99 as its word, so the check below also fails if the callback never ran.
        uint64_t after = 99;
        EXPECT_EQ(Written(
                      [&](Serialization::Serializer& s) {
                          c.write(s);
                          after = s.GetFlags();
                      },
                      c.word),
                  c.expected)
            << c.what;
        // A scope that did not restore the word would give the next field of the same message the
        // wrong version. Each scope has to undo its own change, whichever word it started from.
        EXPECT_EQ(after, c.word) << c.what << ": the word is put back";
    }
}

TEST(ArchiveRecords, TheBackupSetTraitsListNestsOptionalsAndVersionedItems)
{
    // A filter without a list still writes its field: is_null is 1 and there is no value element.
    DeleteSliceFilter2 none;
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", none); }),
              "<filter><BackupSetTraitsList><optional_type><is_null>1</is_null></optional_type>"
              "</BackupSetTraitsList></filter>");

    DeleteSliceFilter2 empty;
    // A list that is set but empty must stay distinct from no list: is_null is 0 and the value
    // holds an empty vector.
    empty.BackupSetTraitsList.Set({});
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", empty); }),
              "<filter><BackupSetTraitsList><optional_type><is_null>0</is_null><value><vector/></value>"
              "</optional_type></BackupSetTraitsList></filter>");

    DeleteSliceFilter2 two;
    BackupSetTraits first, second;
    first.BackupSet = 1;
    // The item has set the word to 3, so the period's value, in scope 1, carries its own version.
    // The optional around the whole list opens no scope, so its value carries none.
    first.SkipSliceAge.Set(TaskManagement::Period(4, 30));
    second.BackupSet = 2;
    // The second item has no period, yet its SkipSliceAge field is written with is_null 1 rather
    // than left out.
    two.BackupSetTraitsList.Set({first, second});
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", two); }),
              "<filter><BackupSetTraitsList><optional_type><is_null>0</is_null><value><vector>"
              "<item version=\"3\"><BackupSet>1</BackupSet><SkipSliceAge><optional_type><is_null>0</is_null>"
              "<value version=\"1\"><PeriodType>4</PeriodType><Value>30</Value></value></optional_type>"
              "</SkipSliceAge></item>"
              "<item version=\"3\"><BackupSet>2</BackupSet><SkipSliceAge><optional_type><is_null>1</is_null>"
              "</optional_type></SkipSliceAge></item>"
              "</vector></value></optional_type></BackupSetTraitsList></filter>");
}

TEST(ArchiveRecords, FiltersOptionsAndTheOwnerIdentityHaveTheirFields)
{
    // An empty list of types still writes the vector element inside the Types field.
    ArchiveFilter filter;
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", filter); }),
              "<filter><Types><vector/></Types></filter>");
    filter.Types = {1, 2};
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", filter); }),
              "<filter><Types><vector><item>1</item><item>2</item></vector></Types></filter>");
    // A record without fields leaves just the empty argument element.
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", SliceFilter()); }),
              "<filter/>");
    GetSlicesInfoOptions options;
    options.IncludeAdditionalInformation = true;
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "options", options); }),
              "<options><IncludeAdditionalInformation>1</IncludeAdditionalInformation></options>");
    ConsolidateOptions consolidate;
    consolidate.ConsolidationMode = 7;
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "options", consolidate); }),
              "<options><ConsolidationMode>7</ConsolidationMode></options>");
    // The values are given in member order and all differ, so two swapped fields would show. The
    // writer is called directly, which is why no field surrounds the result.
    ArchiveSecurity security{u"o", u"on", u"m", u"mn", u"i"};
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { SerializeArchiveSecurity(s, security); }),
              "<OwnerID>o</OwnerID><OwnerName>on</OwnerName><MachineID>m</MachineID><MachineName>mn</MachineName>"
              "<InstanceID>i</InstanceID>");
}

// ---- readers --------------------------------------------------------------------------------

ArchiveInfo SampleArchive()
{
    // Each direct field of the archive gets a value other than its default, so one that is lost on
    // the way makes the comparison fail. Within the clean-up rules SkipSliceAge, ArchiveSize,
    // BackupSet and AffectOtherBackup keep their defaults.
    ArchiveInfo a;
    a.ArchiveUri = u"file:///backups/a";
    a.Type = 2;
    // A negative time shows that the sign survives the text form.
    a.CreationTime = -7;
    a.OwnerID = u"S-1-22-1-1000";
    a.OwnerName = u"owner";
    a.MachineID = u"m-1";
    a.MachineName = u"host";
    a.InstanceID = u"i-1";
    // This is 1099511627776, too large for 32 bits, so a narrowed size would not read back equal.
    a.Size = 1ull << 40;
    a.DataSize = 5;
    a.SlicesNumber = 3;
    a.Settings.Name = u"Archive (1)";
    // Angle brackets, an ampersand and quotes have to be escaped when written and restored when
    // read, or they would be taken for markup.
    a.Settings.Description = u"<weekly> & \"full\"";
    a.Settings.ProtectedByPassword = true;
    a.Settings.EncryptionAlgorithm = ARCHIVE_ENCRYPTION_ALGORITHM_AES256;
    a.Settings.CleanupRules.SliceAge = TaskManagement::Period(4, 14);
    a.Settings.CleanupRules.SlicesCount = 10;
    a.Settings.CleanupRules.KeepLastSlice = true;
    a.DeduplicatedSize = 6;
    a.LastSliceCreationTime = 8;
    a.OriginalDataSize = 9;
    return a;
}

TEST(ArchiveRecords, AnArchiveReadsBackAsWritten)
{
    const ArchiveInfo a = SampleArchive();
    // The word under which the text is written and the version at which it is read vary
    // separately. A complete record reads the same in all four combinations, since the version
    // matters to the guards only when a field fails.
    for (uint64_t word : {0u, 3u}) {
        const std::string text = Written([&](Serialization::Serializer& s) { SerializeArchiveInfo(s, a); }, word);
        for (uint64_t version : {0u, 3u}) {
            ArchiveInfo read;
            EXPECT_EQ(ReadIn("a", text, version, [&](Serialization::Deserializer& d) { DeserializeArchiveInfo(d, read); }),
                      0u);
            EXPECT_EQ(read, a) << word << " " << version;
        }
    }
}

TEST(ArchiveRecords, AShortArchiveKeepsItsLastFieldsOnlyAtVersionZero)
{
    // The record without its last five fields.
    ArchiveInfo a = SampleArchive();
    std::string text = Written([&](Serialization::Serializer& s) { SerializeArchiveInfo(s, a); });
    // The cut falls between two whole elements, right after DataSize, so the text stays well
    // formed and only the trailing fields are missing.
    text = text.substr(0, text.find("<SlicesNumber>"));

    ArchiveInfo read;
    // The value 77 differs from the default 0, which tells a field that was left alone from one
    // that was reset.
    read.LastSliceCreationTime = 77;
    EXPECT_EQ(ReadIn("a", text, 0, [&](Serialization::Deserializer& d) { DeserializeArchiveInfo(d, read); }), 0u);
    EXPECT_EQ(read.DataSize, 5u);
    EXPECT_EQ(read.SlicesNumber, 0u);
    EXPECT_EQ(read.Settings, ArchiveSettings());
    EXPECT_EQ(read.LastSliceCreationTime, 77) << "a missing field keeps its value";
    EXPECT_EQ(read.OriginalDataSize, 0u);

    // At version 3 the first missing field, SlicesNumber, ends the reading with its error, and
    // what was read before it stays in the record.
    ArchiveInfo strict;
    EXPECT_EQ(ReadIn("a", text, 3, [&](Serialization::Deserializer& d) { DeserializeArchiveInfo(d, strict); }),
              kInconsistent);
    EXPECT_EQ(strict.DataSize, 5u) << "the fields before the missing one are read";
    EXPECT_EQ(strict.SlicesNumber, 0u);

    // Inside a "Settings" of version 3 a missing field fails the settings, which the
    // archive's guard then drops at version 0: the settings keep what was read of them.
    std::string broken = Written([&](Serialization::Serializer& s) { SerializeArchiveInfo(s, a); });
    const size_t from = broken.find("<ProtectedByPassword>"), to = broken.find("<EncryptionAlgorithm>");
    // Removes the whole element, from its opening tag up to the start of the next field. The text
    // was written under word 0, so its Settings element carries version 3 and is read strictly
    // even though the archive around it is read at version 0.
    broken.erase(from, to - from);
    ArchiveInfo partly;
    EXPECT_EQ(ReadIn("a", broken, 0, [&](Serialization::Deserializer& d) { DeserializeArchiveInfo(d, partly); }), 0u);
    EXPECT_EQ(partly.Settings.Description, a.Settings.Description);
    // The sample has true here and AES256 for the cipher, so these defaults show that reading of
    // the settings stopped at the gap.
    EXPECT_FALSE(partly.Settings.ProtectedByPassword);
    EXPECT_EQ(partly.Settings.EncryptionAlgorithm, ARCHIVE_ENCRYPTION_ALGORITHM_NONE);
    EXPECT_EQ(partly.DeduplicatedSize, 6u) << "the fields after the settings read again";
}

TEST(ArchiveRecords, ASliceWithoutKindLosesEveryLaterField)
{
    SliceInfo slice;
    slice.SliceUri = u"file:///backups/a/1";
    slice.Kind = 2;
    slice.CreationTime = 5;
    slice.Description = u"d";
    slice.Traits = 1;
    slice.Size = 10;
    slice.PreviousSliceUri = u"file:///backups/a/0";
    std::string text = Written([&](Serialization::Serializer& s) { SerializeSliceInfo(s, slice); });
    SliceInfo whole;
    EXPECT_EQ(ReadIn("s", text, 0, [&](Serialization::Deserializer& d) { DeserializeSliceInfo(d, whole); }), 0u);
    EXPECT_EQ(whole, slice);

    // With Kind gone, the read of Kind uses up the CreationTime element and fails, the read of
    // CreationTime then meets Description, and so on to the end. At version 0 each failure is
    // dropped, so the call returns 0 although only SliceUri was read.
    text.erase(text.find("<Kind>"), std::string("<Kind>2</Kind>").size());
    SliceInfo read;
    EXPECT_EQ(ReadIn("s", text, 0, [&](Serialization::Deserializer& d) { DeserializeSliceInfo(d, read); }), 0u);
    SliceInfo expected;
    expected.SliceUri = slice.SliceUri;
    EXPECT_EQ(read, expected) << "each later field met the element after its own";
    // At version 1 the failure of Kind is passed on at once instead of being dropped.
    SliceInfo strict;
    EXPECT_EQ(ReadIn("s", text, 1, [&](Serialization::Deserializer& d) { DeserializeSliceInfo(d, strict); }),
              kInconsistent);
}

TEST(ArchiveRecords, RecordListsAreReplacedNotExtended)
{
    const std::vector<ArchiveInfo> archives{SampleArchive(), ArchiveInfo()};
    const std::string text = Written([&](Serialization::Serializer& s) { SerializeArchiveInfoVector(s, archives); });
    // The five records already in the list must go: appending would leave seven, and overwriting
    // in place would leave five.
    std::vector<ArchiveInfo> read(5);
    EXPECT_EQ(ReadIn("l", text, 0, [&](Serialization::Deserializer& d) { DeserializeArchiveInfoVector(d, read); }), 0u);
    EXPECT_EQ(read, archives);

    std::vector<SliceInfo> slices(2);
    slices[1].Kind = 3;
    const std::string sliceText = Written([&](Serialization::Serializer& s) { SerializeSliceInfoVector(s, slices); });
    // Searching backwards from position 0 can only match at the start, so this checks how the text
    // begins.
    EXPECT_EQ(sliceText.rfind("<vector><item version=\"3\"><SliceUri/>", 0), 0u) << sliceText;
    std::vector<SliceInfo> readSlices(1);
    EXPECT_EQ(ReadIn("l", sliceText, 0, [&](Serialization::Deserializer& d) { DeserializeSliceInfoVector(d, readSlices); }),
              0u);
    EXPECT_EQ(readSlices, slices);
    // An item is read at version 3: a missing field fails the list, the records read before
    // it stay.
    std::string broken = sliceText;
    // The last match belongs to the second slice, and 14 is the length of its whole Kind element.
    broken.erase(broken.rfind("<Kind>3</Kind>"), 14);
    // The list is read at version 0, but its items carry version 3, so the missing Kind is not
    // dropped and its error leaves the list reader.
    EXPECT_EQ(ReadIn("l", broken, 0, [&](Serialization::Deserializer& d) { DeserializeSliceInfoVector(d, readSlices); }),
              kInconsistent);
    // Two records: the first complete, the second added before its fields were read and kept as
    // far as it got. The assertion stops the test here if the size is wrong, before the list is
    // indexed.
    ASSERT_EQ(readSlices.size(), 2u);
    EXPECT_EQ(readSlices[0], SliceInfo());
}

// ---- the cipher by name ---------------------------------------------------------------------

TEST(ArchiveRecords, TheCipherTravelsByNameAndUnknownValuesAsNumbers)
{
    // The value is the number the reader must store, and warnings is how often it must log the
    // invalid enum code. Names match only in exact case, so the lower-case aes256 gives 0 with a
    // warning, while the text 12 gives 12, also with a warning because it is not a name.
    struct ReadCase {
        const char* text;
        uint32_t value;
        size_t warnings;
    } reads[] = {
        {"ARCHIVE_ENCRYPTION_ALGORITHM_NONE", 0, 0},
        {"ARCHIVE_ENCRYPTION_ALGORITHM_AES128", 1, 0},
        {"ARCHIVE_ENCRYPTION_ALGORITHM_AES192", 2, 0},
        {"ARCHIVE_ENCRYPTION_ALGORITHM_AES256", 3, 0},
        {"ARCHIVE_ENCRYPTION_ALGORITHM_aes256", 0, 1},
        {"BLOWFISH", 0, 1},
        {"12", 12, 1},
        {"7", 7, 1},
        {"", 0, 1},
    };
    for (const ReadCase& c : reads) {
        // A new sink for each case starts the count of warnings at zero.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        // Starting at AES128, which is 1, proves that the cases expecting 0 had a 0 stored and did
        // not just leave the variable alone.
        ArchiveEncryptionAlgorithm value = ARCHIVE_ENCRYPTION_ALGORITHM_AES128;
        EXPECT_EQ(ReadIn("e", std::string("<ArchiveEncryptionAlgorithm>") + c.text + "</ArchiveEncryptionAlgorithm>", 0,
                         [&](Serialization::Deserializer& d) { DeserializeArchiveEncryptionAlgorithm(d, value); }),
                  0u);
        EXPECT_EQ(static_cast<uint32_t>(value), c.value) << c.text;
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, kInvalidEnum), c.warnings) << c.text;
        if (c.warnings) {
            EXPECT_TRUE(sink->LoggedText("SERIALIZER_ERROR_INVALID_ENUM_VALUE")) << c.text;
        }
    }

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // The enum has uint32_t as its fixed underlying type, so it can hold 7 although no enumerator
    // has that value.
    const ArchiveEncryptionAlgorithm seven = static_cast<ArchiveEncryptionAlgorithm>(7);
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { SerializeArchiveEncryptionAlgorithm(s, seven); }),
              "<ArchiveEncryptionAlgorithm>7</ArchiveEncryptionAlgorithm>");
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, kInvalidEnum), 1u);
    EXPECT_TRUE(sink->LoggedText("Invalid enum value: 7"));
    const ArchiveEncryptionAlgorithm aes192 = ARCHIVE_ENCRYPTION_ALGORITHM_AES192;
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { SerializeArchiveEncryptionAlgorithm(s, aes192); }),
              "<ArchiveEncryptionAlgorithm>ARCHIVE_ENCRYPTION_ALGORITHM_AES192</ArchiveEncryptionAlgorithm>");
    // The sink is the same for both writes, so a count still at 1 means that the known name logged
    // nothing.
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, kInvalidEnum), 1u);
}

// ---- the component information --------------------------------------------------------------

TEST(ArchiveManagerInfo, DeclaresTwentyMethodsAndVersionsOneToThree)
{
    ClientsTesting::ExpectCalledComponentInfo<161>(20, 3);
}

}  // namespace
