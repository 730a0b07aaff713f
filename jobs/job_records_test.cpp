// The job records as the wire carries them: fields and version marks checked by xmllint,
// the tolerant reading of each record, and the resume option by name.
#include "jobs/job_records.h"

#include "binding/testing/xml_query.h"
#include "common/testing/recording_sink.h"
#include "jobs/testing/records.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace JobManagement;
using BindingTesting::XPath;
using JobsTesting::FullJob;
using JobsTesting::Guid;
using JobsTesting::PacketOf;
using SerializationTesting::ReadIn;
using SerializationTesting::WriteIn;

// Both directions report an unknown enum value by logging this code as a warning and going on, so
// the tests count it in a sink instead of catching an error.
const uint32_t kInvalidEnum = Serialization::ErrorCode::kInvalidEnumValue;

// A query that fails is reported with its expression, and the value is still returned so that the
// remaining checks run. ASSERT_EQ could not stand here, since GoogleTest allows it only in
// functions returning void.
std::string Query(const std::vector<uint8_t>& packet, const std::string& expression)
{
    BindingTesting::XPathResult r = XPath(packet, expression);
    EXPECT_EQ(r.status, 0) << expression;
    return r.value;
}

// A GetList "result": the list of job records, each item marked with the record version.
TEST(JobRecords, AListItemCarriesVersion2AndItsOwnerVersion1)
{
    const JobInfoList jobs{FullJob(1)};
    const std::vector<uint8_t> packet =
        PacketOf([&](Serialization::Serializer& s) { Serialization::SaveField(s, "result", jobs); });
    const std::string item = "/XML_SERIALIZER/result/list/item";
    EXPECT_EQ(Query(packet, "string(" + item + "/@version)"), "2");
    EXPECT_EQ(Query(packet, "string(" + item + "/Owner/@version)"), "1");
    // These three checks pin the field order by position: ID comes first, Cookies twelfth, and
    // there is no thirteenth. A field added, dropped or moved across either end fails here even if
    // every value is right.
    EXPECT_EQ(Query(packet, "name(" + item + "/*[1])"), "ID");
    EXPECT_EQ(Query(packet, "name(" + item + "/*[12])"), "Cookies");
    EXPECT_EQ(Query(packet, "count(" + item + "/*)"), "12");
    // The status travels as a decimal number: 32 is 0x20, the paused status.
    EXPECT_EQ(Query(packet, "string(" + item + "/Status)"), "32");
    EXPECT_EQ(Query(packet, "string(" + item + "/Owner/*[1])"), "alice");
    EXPECT_EQ(Query(packet, "name(" + item + "/Owner/*[2])"), "UID");
    EXPECT_EQ(Query(packet, "string(" + item + "/PausingReason/map/item/first)"), "question");
    EXPECT_EQ(Query(packet, "string(" + item + "/PausingReason/map/item/second)"), "disk full");
    EXPECT_EQ(Query(packet, "string(" + item + "/ProgressEx/Current)"), "1");
    EXPECT_EQ(Query(packet, "string(" + item + "/ProgressEx/Message)"), "copying");
    EXPECT_EQ(Query(packet, "string(" + item + "/Cookies/map/item/first)"), "origin");
    EXPECT_EQ(Query(packet, "string(" + item + "/WhenStarted)"), "1700000000");
}

// With 2 passed to PacketOf, the item, itself of version 2, loses its version attribute. Owner is
// of version 1 and keeps its own, so the mark is decided record by record and not once for the
// packet.
TEST(JobRecords, AnItemWrittenWhereTheWordIs2CarriesNoMark)
{
    const JobInfoList jobs{FullJob(1)};
    const std::vector<uint8_t> packet =
        PacketOf([&](Serialization::Serializer& s) { Serialization::SaveField(s, "result", jobs); }, 2);
    EXPECT_EQ(Query(packet, "count(/XML_SERIALIZER/result/list/item/@version)"), "0");
    EXPECT_EQ(Query(packet, "string(/XML_SERIALIZER/result/list/item/Owner/@version)"), "1");
}

TEST(JobRecords, EachRecordReadsBackWhatWasWritten)
{
    // Two different jobs, so that a reader that stopped after the first item or filled both from
    // the same one would fail the comparison.
    const JobInfoList jobs{FullJob(1), FullJob(2)};
    const std::string text =
        WriteIn([&](Serialization::Serializer& s) { Serialization::SaveField(s, "result", jobs); });
    JobInfoList read;
    ReadIn(text, 0, [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "result", read); });
    EXPECT_EQ(read, jobs);

    JobFilter filter;
    filter.CreationDate = 1700000000;
    filter.Status = 6;
    filter.TaskID = Guid(5);
    // Unsorted and with a repeat: a round trip that sorted the keys or merged equal ones would
    // fail the comparison below.
    filter.Keys = {"b", "a", "b"};
    JobFilter filterRead;
    ReadIn(WriteIn([&](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", filter); }), 0,
           [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "filter", filterRead); });
    EXPECT_EQ(filterRead, filter);

    ResumeParameters resume;
    // RESUME_CANCEL has the value 1, so a reader that passed over Option and left a 0 there would
    // be noticed.
    resume.Option = RESUME_CANCEL;
    resume.NamedParameters["Response"] = u"131072";
    ResumeParameters resumeRead;
    const std::string resumeText =
        WriteIn([&](Serialization::Serializer& s) { Serialization::SaveField(s, "parameters", resume); });
    // The exact text is checked as well as the round trip, because a writer and a reader that
    // shared a mistake would still agree with each other. The option appears by name, inside an
    // element called after its type.
    EXPECT_EQ(resumeText, "<parameters><Option><ResumeOptions>RESUME_CANCEL</ResumeOptions></Option>"
                          "<NamedParameters><map><item><first>Response</first><second>131072</second></item></map>"
                          "</NamedParameters></parameters>");
    ReadIn(resumeText, 0,
           [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "parameters", resumeRead); });
    EXPECT_EQ(resumeRead.Option, RESUME_CANCEL);
    EXPECT_EQ(resumeRead.NamedParameters, resume.NamedParameters);
}

TEST(JobRecords, TheDefaultFilterIsAllZeroAndEmpty)
{
    // Fields at zero or empty are written out, not left out: the numbers as 0, the GUID in full
    // and the keys as an empty list element.
    EXPECT_EQ(WriteIn([](Serialization::Serializer& s) { Serialization::SaveField(s, "filter", JobFilter()); }),
              "<filter><CreationDate>0</CreationDate><Status>0</Status>"
              "<TaskID>00000000-0000-0000-0000-000000000000</TaskID><Keys><list/></Keys></filter>");
}

// Sent without some fields, a filter or resume parameters read with those at their
// defaults; inside a version-2 item, a job record must be whole.
TEST(JobRecords, MissingFieldsAreToleratedOnlyAtVersion0)
{
    JobFilter filter;
    ReadIn("<filter/>", 0, [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "filter", filter); });
    EXPECT_EQ(filter, JobFilter());

    ResumeParameters resume;
    ReadIn("<parameters><Option><ResumeOptions>RESUME_CANCEL</ResumeOptions></Option></parameters>", 0,
           [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "parameters", resume); });
    EXPECT_EQ(resume.Option, RESUME_CANCEL);
    EXPECT_TRUE(resume.NamedParameters.empty());

    // The record's fields without "Cookies".
    CentralizedJobInfo whole = FullJob(1);
    // Emptied so that the record equals what a read without the Cookies element gives; otherwise
    // the comparison in the tolerant case could not hold.
    whole.Cookies.clear();
    std::string fields = WriteIn([&](Serialization::Serializer& s) { SaveJobInfo(s, whole); }, 2);
    // Cookies is the last field of the record, so cutting the text at its opening tag removes that
    // field and nothing else.
    const size_t cookies = fields.find("<Cookies>");
    // Without this stop a missing tag would go unnoticed: substr(0, npos) keeps the whole text,
    // and the version-2 case would then be reading a complete record.
    ASSERT_NE(cookies, std::string::npos);
    fields = fields.substr(0, cookies);

    // Both cases hold the same fields and differ only in the version attribute, so a different
    // outcome can come only from the mark.
    const struct {
        const char* what;
        std::string item;
        bool fails;
    } cases[] = {
        {"a version-2 item", "<item version=\"2\">" + fields + "</item>", true},
        {"an item of version 0", "<item>" + fields + "</item>", false},
    };
    for (const auto& c : cases) {
        JobInfoList read;
        // Stays 0 unless the read throws; the test asks whether it failed, not with which code.
        uint32_t code = 0;
        try {
            ReadIn("<result><list>" + c.item + "</list></result>", 0,
                   [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "result", read); });
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code != 0, c.fails) << c.what;
        // After a failed read the content of the list is left unchecked; only the tolerant case
        // promises a record.
        if (!c.fails) {
            ASSERT_EQ(read.size(), 1u) << c.what;
            EXPECT_EQ(read.front(), whole) << c.what;
        }
    }
}

TEST(JobRecords, ResumeOptionsByName)
{
    {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        const std::string text = WriteIn([](Serialization::Serializer& s) {
            SaveResumeOption(s, "ResumeOptions", static_cast<ResumeOptions>(5));
        });
        // The value 5 has no name, so it is written as its number, with one warning, and the write
        // does not fail.
        EXPECT_EQ(text, "<ResumeOptions>5</ResumeOptions>");
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, kInvalidEnum), 1u);
        EXPECT_TRUE(sink->LoggedText("Invalid enum value: 5"));
    }
    // Names match by exact case: "resume_ok" is unknown and reads as 0 with a warning, just as "x"
    // does. A number is kept even when no option has that value, so "5" reads as 5, also with a
    // warning.
    const struct {
        const char* text;
        int32_t value;
        size_t logged;
    } reads[] = {
        {"RESUME_OK", 0, 0}, {"RESUME_CANCEL", 1, 0}, {"5", 5, 1}, {"resume_ok", 0, 1}, {"x", 0, 1},
    };
    for (const auto& c : reads) {
        // A new sink for each row, so that the count holds the warnings of that row alone.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        // 77 is the expected result of no row, so a reader that left the option untouched would
        // show. For "x" it proves that the 0 was assigned and not left over.
        ResumeOptions option = static_cast<ResumeOptions>(77);
        ReadIn(std::string("<ResumeOptions>") + c.text + "</ResumeOptions>", 0,
               [&](Serialization::Deserializer& d) { LoadResumeOption(d, "ResumeOptions", option); });
        EXPECT_EQ(static_cast<int32_t>(option), c.value) << c.text;
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, kInvalidEnum), c.logged) << c.text;
    }
}

TEST(JobRecords, EventDataFields)
{
    JobSetStatusEventData status;
    status.ID = Guid(3);
    status.Status = kJobCancelling;
    // The fields stand side by side with no element around them, unlike the filter and the resume
    // parameters. Status 64 is 0x40 in decimal.
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveJobSetStatusEventData(s, status); }),
              "<ID>00000003-0000-0000-0000-000000000003</ID><Status>64</Status>");
    JobMessageEventData message;
    message.Module = 7;
    message.ErrorCode = 0x8F0003;
    // The error code is written in decimal too: 0x8F0003 is 143 * 65536 + 3 = 9371651.
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveJobMessageEventData(s, message); }),
              "<Module>7</Module><ErrorCode>9371651</ErrorCode>");
    JobMessageEventData messageRead;
    // Read from literal text and not from the writer's output, so the reader is held to the wire
    // form by itself.
    ReadIn("<Module>7</Module><ErrorCode>9371651</ErrorCode>", 0,
           [&](Serialization::Deserializer& d) { LoadJobMessageEventData(d, messageRead); });
    EXPECT_EQ(messageRead.ErrorCode, 0x8F0003u);
}

}  // namespace
