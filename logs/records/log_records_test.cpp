// The log records against packets laid out by hand: what each writer writes, what each
// reader reads, and how the readers treat missing fields under each version.
#include "logs/records/log_records.h"

#include "common/testing/code_of.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;
using CommonTesting::CodeOf;


// Sets the first and the last byte group only and relies on a new GUID being all zero between
// them. Guid(4) therefore prints as 00000004-0000-0000-0000-0000000000AB, the form GuidText
// builds; a reader that lost either end would fail the comparison.
Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0xAB;
    return g;
}
// The text of Guid(n) for 1 to 9.
std::string GuidText(uint32_t n) { return "0000000" + std::to_string(n) + "-0000-0000-0000-0000000000AB"; }

using SerializationTesting::Inner;
using SerializationTesting::ReadIn;
using SerializationTesting::WriteIn;

// Must stay in step with kRowText, which spells out these same values. The five leading
// identifiers and names differ from each other, so two fields swapped by a writer or reader cannot
// go unnoticed.
LogRow SampleRow()
{
    LogRow r;
    r.TaskID = Guid(1);
    r.TaskName = u"Nightly";
    r.TaskOwner = u"root";
    r.PolicyID = Guid(2);
    r.PolicyName = u"Files";
    r.InstanceID = Guid(3);
    r.InstanceType = 2;
    r.InstanceName = u"disk C";
    r.MachineID = Guid(4);
    r.MachineName = u"host";
    // The top bit is set on purpose of the check: as unsigned decimal this is 3036938244, while a
    // signed 32-bit path would give a negative number.
    r.Code = 0xB5040004;
    r.Severity = 4;
    r.Category = u"Backup";
    // Covers both text conversions at once. The six Cyrillic letters become two UTF-8 bytes each,
    // and the ampersand and angle brackets must come out as entities in kRowText.
    r.Message = u"\u0413\u043e\u0442\u043e\u0432\u043e & <done>";
    // A negative time shows that the field is signed all the way through.
    r.Time = -5;
    return r;
}

// The order of the elements is part of what is tested. VersionGuards and ListForms also cut this
// string by tag name: they need Category directly after Severity, and Time as the last element, so
// keep that when adding a field.
const std::string kRowText = "<TaskID>" + GuidText(1) + "</TaskID><TaskName>Nightly</TaskName><TaskOwner>root</TaskOwner>"
                             "<PolicyID>" + GuidText(2) + "</PolicyID><PolicyName>Files</PolicyName>"
                             "<InstanceID>" + GuidText(3) + "</InstanceID><InstanceType>2</InstanceType>"
                             "<InstanceName>disk C</InstanceName><MachineID>" + GuidText(4) + "</MachineID>"
                             "<MachineName>host</MachineName><Code>3036938244</Code><Severity>4</Severity>"
                             "<Category>Backup</Category>"
                             "<Message>\xd0\x93\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2\xd0\xbe &amp; &lt;done&gt;</Message>"
                             "<Time>-5</Time>";

// InstanceType is 7 here and 2 in SampleRow, so a mix-up of the two samples shows. JobID and
// TaskCategory have no counterpart in the row.
LogContext SampleContext()
{
    LogContext c;
    c.JobID = Guid(5);
    c.TaskID = Guid(1);
    c.TaskName = u"Nightly";
    c.TaskCategory = u"Backup";
    c.TaskOwner = u"root";
    c.PolicyID = Guid(2);
    c.PolicyName = u"Files";
    c.InstanceID = Guid(3);
    c.InstanceType = 7;
    c.InstanceName = u"disk C";
    c.MachineID = Guid(4);
    c.MachineName = u"host";
    return c;
}

// VersionGuards removes TaskName by joining the text before it to the text from TaskCategory on,
// so these two must stay neighbours, with JobID ahead of them.
const std::string kContextText = "<JobID>" + GuidText(5) + "</JobID><TaskID>" + GuidText(1) + "</TaskID>"
                                 "<TaskName>Nightly</TaskName><TaskCategory>Backup</TaskCategory>"
                                 "<TaskOwner>root</TaskOwner><PolicyID>" + GuidText(2) + "</PolicyID>"
                                 "<PolicyName>Files</PolicyName><InstanceID>" + GuidText(3) + "</InstanceID>"
                                 "<InstanceType>7</InstanceType><InstanceName>disk C</InstanceName>"
                                 "<MachineID>" + GuidText(4) + "</MachineID><MachineName>host</MachineName>";

// Nests SampleContext, so one round trip covers both the outer fields and the inner record. The
// code 0xB5040006 is 3036938246 in the text.
LogsTransferObject SampleTransfer()
{
    LogsTransferObject o;
    o.Time = 1700000000;
    o.Code = 0xB5040006;
    o.Message = u"done";
    o.Severity = 2;
    o.Context = SampleContext();
    return o;
}

// The version attribute on Context appears because the flags word is not 3 when WriteIn is called
// without one. Context comes last, which lets VersionGuards drop it by cutting the string at its
// opening tag.
const std::string kTransferText = "<Time>1700000000</Time><Code>3036938246</Code><Message>done</Message>"
                                  "<Severity>2</Severity><Context version=\"3\">" + kContextText + "</Context>";

// An optional field as a request carries it.
std::string Optional(const std::string& name, const std::string& value)
{
    // The value goes in unescaped, so a caller must pass text that is already valid XML content.
    return "<" + name + "><optional_type><is_null>0</is_null><value>" + value + "</value></optional_type></" + name + ">";
}
// The value element is left out altogether, not written empty: is_null 1 alone has to be enough
// for the reader.
std::string Null(const std::string& name)
{
    return "<" + name + "><optional_type><is_null>1</is_null></optional_type></" + name + ">";
}

// Every filter field but InstanceName set; 14 fields, no JobID.
const std::string kFilterText = Optional("TaskID", GuidText(1)) + Optional("TaskOwner", "root") +
                                Optional("TaskName", "Nightly") + Optional("PolicyID", GuidText(2)) +
                                Optional("InstanceID", GuidText(3)) + Optional("InstanceType", "2") +
                                Null("InstanceName") + Optional("MachineID", GuidText(4)) +
                                Optional("MachineName", "host") + Optional("Category", "Backup") +
                                Optional("Code", "11862020") + Optional("SeverityFlags", "6") +
                                Optional("StartDate", "-10") + Optional("FinishDate", "1700000000");

// Mirrors kFilterText field by field. InstanceName stays unset to match its Null entry, and JobID
// stays unset because the text has none. Code 0xB50004 is 11862020 in decimal.
RowSelection SampleSelection()
{
    RowSelection s;
    // A reference, so the assignments below fill the selection that is returned and not a copy of
    // its filter.
    RowFilter& f = s.Filter;
    f.TaskID = Guid(1);
    f.TaskOwner = std::u16string(u"root");
    f.TaskName = std::u16string(u"Nightly");
    f.PolicyID = Guid(2);
    f.InstanceID = Guid(3);
    f.InstanceType = 2u;
    f.MachineID = Guid(4);
    f.MachineName = std::u16string(u"host");
    f.Category = std::u16string(u"Backup");
    f.Code = 0xB50004u;
    f.SeverityFlags = 6u;
    f.StartDate = int64_t(-10);
    f.FinishDate = int64_t(1700000000);
    // The opposite of the default, as are the nonzero offset and limit below. A reader that
    // skipped one of the three would leave the default and fail the comparison.
    s.AscendingOrder = false;
    s.StartOffset = 20;
    s.Limit = 10;
    return s;
}

// The flag is laid out as 0, not as a word, and the nested Filter carries no version attribute.
const std::string kSelectionText = "<Filter>" + kFilterText + "</Filter><AscendingOrder>0</AscendingOrder>"
                                   "<StartOffset>20</StartOffset><Limit>10</Limit>";

// The six counts run from 1 to 6 without a repeat, so any two counters exchanged in the writer or
// the reader break the comparison.
StatisticsEntry SampleStatistics()
{
    StatisticsEntry e;
    e.StartTime = 86400;
    e.InformationEntriesCount = 1;
    e.WarningEntriesCount = 2;
    e.ErrorEntriesCount = 3;
    e.SucceededEntriesCount = 4;
    e.SucceededWithWarningsEntriesCount = 5;
    e.FailedEntriesCount = 6;
    return e;
}

const std::string kStatisticsText = "<StartTime>86400</StartTime><InformationEntriesCount>1</InformationEntriesCount>"
                                    "<WarningEntriesCount>2</WarningEntriesCount><ErrorEntriesCount>3</ErrorEntriesCount>"
                                    "<SucceededEntriesCount>4</SucceededEntriesCount>"
                                    "<SucceededWithWarningsEntriesCount>5</SucceededWithWarningsEntriesCount>"
                                    "<FailedEntriesCount>6</FailedEntriesCount>";

// One case per record: the writer (none for the records the agent only receives) must
// write the text laid out by hand, and the reader must read it back to the value, under
// the strictest version.
struct RoundTrip {
    const char* name;
    std::string text;
    std::function<void(Serialization::Serializer&)> write;
    // Reads the text and tells whether the value read is the sample.
    std::function<bool(Serialization::Deserializer&)> readBack;
};

// Copies both the expected value and the loader into the returned function, because callers pass
// temporaries such as SampleRow() that are gone before the function runs. The record starts out
// default-made, so a field the loader misses is seen only where the sample differs from the
// default. An error thrown by the loader passes through to the test.
template <class T, class Load>
std::function<bool(Serialization::Deserializer&)> ReadsBack(const T& expected, Load load)
{
    return [expected, load](Serialization::Deserializer& d) {
        T value;
        load(d, value);
        return value == expected;
    };
}

TEST(LogRecords, RoundTrips)
{
    StatisticsFilter filter;
    filter.StartTime = 3600;
    filter.PeriodDuration = 60;
    filter.PeriodsCount = 24;
    TotalStatistics total;
    // One more than 32 bits can hold: 4294967296 in the text. A count cut to 32 bits would come
    // back as 0.
    total.AllLogsCount = 0x100000000ull;

    // A nullptr writer gives an empty std::function, which marks a record that is only read.
    const RoundTrip cases[] = {
        {"LogRow", kRowText, [](Serialization::Serializer& s) { SaveLogRow(s, SampleRow()); },
         ReadsBack(SampleRow(), LoadLogRow)},
        {"LogContext", kContextText, [](Serialization::Serializer& s) { SaveLogContext(s, SampleContext()); },
         ReadsBack(SampleContext(), LoadLogContext)},
        {"LogsTransferObject", kTransferText,
         [](Serialization::Serializer& s) { SaveLogsTransferObject(s, SampleTransfer()); },
         ReadsBack(SampleTransfer(), LoadLogsTransferObject)},
        {"RowSelection", kSelectionText, nullptr, ReadsBack(SampleSelection(), LoadRowSelection)},
        {"StatisticsFilter", "<StartTime>3600</StartTime><PeriodDuration>60</PeriodDuration><PeriodsCount>24</PeriodsCount>",
         nullptr, ReadsBack(filter, LoadStatisticsFilter)},
        {"StatisticsEntry", kStatisticsText,
         [](Serialization::Serializer& s) { SaveStatisticsEntry(s, SampleStatistics()); },
         ReadsBack(SampleStatistics(), LoadStatisticsEntry)},
        {"TotalStatistics", "<AllLogsCount>4294967296</AllLogsCount>",
         [total](Serialization::Serializer& s) { SaveTotalStatistics(s, total); },
         ReadsBack(total, LoadTotalStatistics)},
    };
    for (const RoundTrip& c : cases) {
        // Calling an empty std::function would throw, so the write half is skipped for records
        // without a writer.
        if (c.write) {
            EXPECT_EQ(WriteIn(c.write), c.text) << c.name;
        }
        // Starts false so that the case also fails if the read callback is never run.
        bool same = false;
        ReadIn(c.text, 3, [&](Serialization::Deserializer& d) { same = c.readBack(d); });
        EXPECT_TRUE(same) << c.name;
    }
}

// The same data read under different versions: missing fields are passed over below the
// reader's threshold and fail the read from it on.
TEST(LogRecords, VersionGuards)
{
    // Joins the text before Severity to the text from Category on, which takes out exactly one
    // element and leaves the later ones in place.
    const std::string rowWithoutSeverity = kRowText.substr(0, kRowText.find("<Severity>")) +
                                           kRowText.substr(kRowText.find("<Category>"));
    const std::string rowWithoutTime = kRowText.substr(0, kRowText.find("<Time>"));
    // The search string has no closing bracket because the tag carries a version attribute.
    const std::string transferWithoutContext = kTransferText.substr(0, kTransferText.find("<Context"));
    const std::string contextWithoutName = kContextText.substr(0, kContextText.find("<TaskName>")) +
                                           kContextText.substr(kContextText.find("<TaskCategory>"));
    // The rebuilt Context has no version attribute, unlike the one in kTransferText, so the
    // version of the case is the only one given.
    const std::string transferWithPartContext =
        kTransferText.substr(0, kTransferText.find("<Context")) + "<Context>" + contextWithoutName + "</Context>";

    struct Case {
        const char* name;
        std::string text;
        uint64_t version;
        uint32_t code;  // 0: the read succeeds
        // The expectations inside run only if the load returns. When it throws, they are skipped
        // and the code alone decides the case.
        std::function<void(Serialization::Deserializer&)> readAndCheck;
    };
    // Category, Message and Time are still present in the text, yet their defaults are expected: a
    // gap in the middle costs the whole tail of the record, not one field.
    auto rowWithoutSeverityRead = [](Serialization::Deserializer& d) {
        LogRow r;
        LoadLogRow(d, r);
        LogRow expected = SampleRow();
        // Every field after the missing one fails in turn and keeps its default.
        expected.Severity = 1;
        expected.Category.clear();
        expected.Message.clear();
        expected.Time = 0;
        EXPECT_EQ(r, expected);
    };
    // Time is the last field, so here the gap costs nothing else.
    auto rowWithoutTimeRead = [](Serialization::Deserializer& d) {
        LogRow r;
        LoadLogRow(d, r);
        LogRow expected = SampleRow();
        expected.Time = 0;
        EXPECT_EQ(r, expected);
    };
    // The whole nested record is missing, so Context must equal a new LogContext while the outer
    // fields before it are kept.
    auto transferWithoutContextRead = [](Serialization::Deserializer& d) {
        LogsTransferObject o;
        LoadLogsTransferObject(d, o);
        LogsTransferObject expected = SampleTransfer();
        expected.Context = LogContext();
        EXPECT_EQ(o, expected);
    };
    // JobID stands before the gap and survives. TaskName is the gap itself, and MachineName,
    // though present in the text, is lost with the tail. Message belongs to the outer record and
    // was read before Context.
    auto transferWithPartContextRead = [](Serialization::Deserializer& d) {
        LogsTransferObject o;
        LoadLogsTransferObject(d, o);
        EXPECT_EQ(o.Context.JobID, Guid(5));
        EXPECT_EQ(o.Context.TaskName, u"");
        EXPECT_EQ(o.Context.MachineName, u"");
        EXPECT_EQ(o.Message, u"done");
    };
    // The cases come in pairs around a threshold, the same text once below it and once on it: 1
    // for the row fields, 3 for Context and the fields inside it.
    const Case cases[] = {
        {"row without Severity, version 0", rowWithoutSeverity, 0, 0, rowWithoutSeverityRead},
        {"row without Severity, version 1", rowWithoutSeverity, 1, 0x9c0002, rowWithoutSeverityRead},
        {"row without Time, version 0", rowWithoutTime, 0, 0, rowWithoutTimeRead},
        {"row without Time, version 1", rowWithoutTime, 1, 0x9c0002, rowWithoutTimeRead},
        {"transfer without Context, version 2", transferWithoutContext, 2, 0, transferWithoutContextRead},
        {"transfer without Context, version 3", transferWithoutContext, 3, 0x9c0002, transferWithoutContextRead},
        {"context without TaskName, version 2", transferWithPartContext, 2, 0, transferWithPartContextRead},
        {"context without TaskName, version 3", transferWithPartContext, 3, 0x9c0002, transferWithPartContextRead},
    };
    for (const Case& c : cases) {
        uint32_t code = CodeOf([&] { ReadIn(c.text, c.version, c.readAndCheck); });
        EXPECT_EQ(code, c.code) << c.name;
    }
}

// Varies TaskID alone, the first field of the filter, to cover the forms an optional field may
// take.
TEST(LogRecords, OptionalFilterFields)
{
    struct Case {
        const char* name;
        std::string field;
        uint64_t version;
        uint32_t code;
        // Whether TaskID must hold a value afterwards. This is checked for the failing case too,
        // where it must have stayed null.
        bool hasValue;
    };
    // A field that claims not to be null but has no value is read as null under version 0 and
    // fails the read from version 1 on.
    const Case cases[] = {
        {"is_null 1", Null("TaskID"), 3, 0, false},
        {"a value", Optional("TaskID", GuidText(9)), 3, 0, true},
        {"no value field, version 0", "<TaskID><optional_type><is_null>0</is_null></optional_type></TaskID>", 0, 0, false},
        {"no value field, version 1", "<TaskID><optional_type><is_null>0</is_null></optional_type></TaskID>", 1,
         0x9c0002, false},
    };
    for (const Case& c : cases) {
        // Declared outside the callback so that its state can still be examined after a read that
        // threw.
        RowFilter f;
        // The other 13 fields follow, so that only the one under test can fail.
        std::string rest = kFilterText.substr(kFilterText.find("<TaskOwner>"));
        uint32_t code = CodeOf([&] { ReadIn(c.field + rest, c.version, [&](Serialization::Deserializer& d) { LoadRowFilter(d, f); }); });
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(f.TaskID.HasValue(), c.hasValue) << c.name;
        if (c.hasValue) {
            EXPECT_EQ(f.TaskID.Value(), Guid(9)) << c.name;
        }
    }
}

TEST(LogRecords, AFilterReadNeverHoldsAJob)
{
    // A JobID condition set in the process is not what a request says: reading drops it,
    // and an element of that name in the data is passed over at the end.
    RowFilter f;
    // Set beforehand so that the check for null below proves the reader clears it, and not merely
    // that it leaves it alone.
    f.JobID = Guid(8);
    ReadIn(kFilterText + Optional("JobID", GuidText(8)), 3,
           [&](Serialization::Deserializer& d) { LoadRowFilter(d, f); });
    EXPECT_TRUE(f.JobID.IsNull());
    // The last of the regular fields. Its value shows that the read got through the entire filter
    // in spite of the extra element.
    EXPECT_EQ(f.FinishDate.Value(), 1700000000);
}

// Other tests build on these values: VersionGuards expects a row's Severity to fall back to 1. The
// transfer object differs, with a default of 0.
TEST(LogRecords, Defaults)
{
    RowSelection s;
    EXPECT_TRUE(s.AscendingOrder);
    EXPECT_EQ(s.StartOffset, 0u);
    EXPECT_EQ(s.Limit, 0u);
    EXPECT_EQ(s.Filter, RowFilter());
    EXPECT_EQ(LogRow().Severity, 1u);
    EXPECT_EQ(LogsTransferObject().Severity, 0u);
}

TEST(LogRecords, SeverityClasses)
{
    // Indexed by severity: 3 gives class 2, 4 and 5 give class 4, and the rest, 0 to 2 as well as
    // 6 and 7, give class 1.
    const uint32_t expected[] = {1, 1, 1, 2, 4, 4, 1, 1};
    for (uint32_t severity = 0; severity < 8; ++severity)
        EXPECT_EQ(SeverityClassOf(severity), expected[severity]) << severity;
    // The largest possible value must fall into class 1 like other unknown severities, with no
    // read past a table.
    EXPECT_EQ(SeverityClassOf(0xFFFFFFFFu), 1u);
}

// The context's version follows the flags word, which is put back afterwards.
TEST(LogRecords, TransferObjectContextVersion)
{
    // 0 and 1 are flags words that differ from 3, so Context must name its version; with 3 already
    // set the attribute is left out. Each pass uses a new serializer, so no flags carry over.
    for (uint64_t flags : {0u, 1u, 3u}) {
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
        s->SetFlags(flags);
        SaveLogsTransferObject(*s, LogsTransferObject());
        EXPECT_EQ(s->GetFlags(), flags);
        std::string text = Inner(*s);
        // The two searches exclude each other: together they require one form of the tag and rule
        // out the other.
        EXPECT_EQ(text.find("<Context version=\"3\">") != std::string::npos, flags != 3) << flags;
        EXPECT_EQ(text.find("<Context>") != std::string::npos, flags == 3) << flags;
    }
}

// A serializer that fails on one field name.
class FailingSerializer : public Serialization::XMLPacketSerializer {
public:
    FailingSerializer() : XMLPacketSerializer(Serialization::kXmlNoIndent) {}
    using XMLPacketSerializer::Write;
    // Overriding one overload of Write hides the others of the base class, which is why the using
    // declaration above brings them back. Only text fields come through here.
    void Write(const Serialization::FieldInfo& field, const std::u16string& value) override
    {
        // In a transfer object this name occurs only inside Context, so the outer Message is
        // written normally and the failure strikes while the flags word is changed for the nested
        // record.
        if (field.Name == "TaskOwner")
            throw Common::Error(1, 0x9c0001, "refused");
        XMLPacketSerializer::Write(field, value);
    }
};

TEST(LogRecords, AFailedContextWriteRestoresTheFlags)
{
    FailingSerializer s;
    EXPECT_EQ(CodeOf([&] { SaveLogsTransferObject(s, SampleTransfer()); }), 0x9c0001u);
    // The flags word was never set on this serializer, so 0 is its starting value. Had the error
    // left it at 3, later records on the same serializer would be written without their version
    // attribute.
    EXPECT_EQ(s.GetFlags(), 0u);
}

TEST(LogRecords, ListForms)
{
    // Differs from the first row in Time alone, which is enough to tell the order of the items.
    LogRow second = SampleRow();
    second.Time = 7;
    const LogRowList rows = {SampleRow(), second};
    const std::string secondText = kRowText.substr(0, kRowText.find("<Time>")) + "<Time>7</Time>";
    // Each item under version 3, unless the flags word is 3 already.
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveLogRowList(s, rows); }),
              "<list><item version=\"3\">" + kRowText + "</item><item version=\"3\">" + secondText + "</item></list>");
    // The last argument is the flags word the serializer starts with. At 3 the items need no
    // version attribute of their own.
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveLogRowList(s, rows); }, 3),
              "<list><item>" + kRowText + "</item><item>" + secondText + "</item></list>");
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveStatisticsEntryList(s, {SampleStatistics()}); }),
              "<list><item version=\"3\">" + kStatisticsText + "</item></list>");

    struct Case {
        const char* name;
        std::string text;
        size_t count;
    };
    // The first case mixes an item with a version attribute and one without, and both must be
    // read. In the last case the foreign element stops the reading, so the valid item behind it
    // does not count: 1, not 2.
    const Case cases[] = {
        {"two items", "<list><item version=\"3\">" + kRowText + "</item><item>" + secondText + "</item></list>", 2},
        {"no item", "<list/>", 0},
        {"another field ends the list", "<list><item>" + kRowText + "</item><other/><item>" + kRowText + "</item></list>", 1},
    };
    for (const Case& c : cases) {
        // Holds one default row beforehand. A reader that appended would end with 3 rows instead
        // of 2, and with 1 instead of 0 for the empty list.
        LogRowList read = {LogRow()};  // emptied first
        ReadIn(c.text, 3, [&](Serialization::Deserializer& d) { LoadLogRowList(d, read); });
        EXPECT_EQ(read.size(), c.count) << c.name;
        if (c.count > 0) {
            EXPECT_EQ(read.front(), SampleRow()) << c.name;
        }
        if (c.count > 1) {
            EXPECT_EQ(read.back(), second) << c.name;
        }
    }
    StatisticsEntryList statistics;
    ReadIn("<list><item>" + kStatisticsText + "</item></list>", 3,
           [&](Serialization::Deserializer& d) { LoadStatisticsEntryList(d, statistics); });
    // ASSERT and not EXPECT: the test has to stop here if the list is empty, since front() on an
    // empty list is undefined.
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(statistics.front(), SampleStatistics());
}

}  // namespace
