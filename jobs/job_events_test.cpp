// The job events: their header, and the data record packed into RawData as an XML packet
// that xmllint reads and the receiving side unpacks.
#include "jobs/job_events.h"

#include "binding/testing/xml_query.h"
#include "jobs/testing/records.h"

#include <gtest/gtest.h>

namespace {

using namespace JobManagement;
using BindingTesting::XPath;
using JobsTesting::FullJob;
using JobsTesting::Guid;

template <class Typed>
void ExpectHeader(const EventManagement::Event& e, uint32_t subType)
{
    EXPECT_EQ(e.Category, 1u);
    EXPECT_EQ(e.Type, 4u);
    EXPECT_EQ(e.SubType, subType);
    EXPECT_EQ(e.Severity, 2u);
    EXPECT_FALSE(e.ID.IsNull());
    EXPECT_EQ(e.ID.Data3 >> 12, 4u);
    EXPECT_EQ(e.ID.Data4[0] & 0xC0, 0x80);
    EXPECT_TRUE(e.MachineID.IsNull());
    EXPECT_TRUE(e.JobID.IsNull());
    EXPECT_EQ(e.Time, 0);
    EXPECT_TRUE(e.Message.empty());
    EXPECT_TRUE(e.Context.empty());
    EXPECT_TRUE(BindingTesting::WellFormed(e.RawData));
}

TEST(JobEvents, TwoEventsOfOneRecordDifferInIdAlone)
{
    JobEventData data;
    data.Info = FullJob(1);
    const JobAddedEvent first(data), second(data);
    ExpectHeader<JobAddedEvent>(first, 3);
    EXPECT_NE(first.ID, second.ID);
    EXPECT_EQ(first.RawData, second.RawData);
    // The packet opens with the byte-order mark and the declaration.
    ASSERT_GE(first.RawData.size(), 3u);
    EXPECT_EQ(first.RawData[0], 0xEF);
    EXPECT_EQ(XPath(first.RawData, "string(/XML_SERIALIZER/PackedObject/Info/@version)").value, "2");
    EXPECT_EQ(XPath(first.RawData, "string(/XML_SERIALIZER/PackedObject/Info/Owner/@version)").value, "1");
    EXPECT_EQ(XPath(first.RawData, "string(/XML_SERIALIZER/PackedObject/Info/Status)").value, "32");

    const JobAddedEvent received(static_cast<const EventManagement::Event&>(first));
    EXPECT_EQ(received.Data.Info, data.Info);
}

TEST(JobEvents, StatusAndProgress)
{
    JobSetStatusEventData status;
    status.ID = Guid(7);
    status.Status = kJobCancelling;
    const JobStatusEvent statusEvent(status);
    ExpectHeader<JobStatusEvent>(statusEvent, 4);
    EXPECT_EQ(XPath(statusEvent.RawData, "string(/XML_SERIALIZER/PackedObject/Status)").value, "64");
    EXPECT_EQ(XPath(statusEvent.RawData, "string(/XML_SERIALIZER/PackedObject/ID)").value,
              "00000007-0000-0000-0000-000000000007");

    JobProgressEventData progress;
    progress.ID = Guid(8);
    progress.Progress.SetTotal(10);
    progress.Progress.SetCurrent(4);
    progress.Progress.SetMessage(u"step");
    const JobProgressEvent progressEvent(progress);
    ExpectHeader<JobProgressEvent>(progressEvent, 6);
    EXPECT_EQ(XPath(progressEvent.RawData, "string(/XML_SERIALIZER/PackedObject/Progress/Total)").value, "10");
    EXPECT_EQ(XPath(progressEvent.RawData, "string(/XML_SERIALIZER/PackedObject/Progress/Message)").value, "step");
    const JobProgressEvent back(static_cast<const EventManagement::Event&>(progressEvent));
    EXPECT_EQ(back.Data.Progress, progress.Progress);

    JobMessageEventData message;
    message.Module = 3;
    message.ErrorCode = 9;
    const JobMessageEvent messageEvent(message);
    ExpectHeader<JobMessageEvent>(messageEvent, 5);
    EXPECT_EQ(XPath(messageEvent.RawData, "string(/XML_SERIALIZER/PackedObject/ErrorCode)").value, "9");
}

// A status event is not taken for a progress event.
TEST(JobEvents, AnEventOfAnotherSubTypeIsRefused)
{
    JobSetStatusEventData status;
    const JobStatusEvent statusEvent(status);
    uint32_t code = 0;
    try {
        JobProgressEvent wrong(static_cast<const EventManagement::Event&>(statusEvent));
    } catch (const Common::Error& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, EventManagement::ErrorCode::kWrongEventType);
}

}  // namespace

namespace {

uint32_t CatalogueNumberOf(const Common::Error& e)
{
    uint32_t n = 0;
    return e.CatalogueNumber(n) ? n : 0;
}

// A received status event: every field of the source but Severity, which is the typed
// event's own 2; the status comes from the packed record.
TEST(JobEvents, AReceivedStatusEventKeepsItsSourceButTheSeverity)
{
    JobSetStatusEventData status;
    status.ID = Guid(3);
    status.Status = 128;
    EventManagement::Event source = JobStatusEvent(status);
    source.Category = 7;
    source.Severity = 4;
    source.MachineID = Guid(4);
    source.Time = 1700000000;
    source.JobID = Guid(3);
    source.Message = u"готово";
    source.Context = {{"JobID", u"00000003-0000-0000-0000-000000000003"}};

    const JobStatusEvent typed(source);
    EXPECT_EQ(typed.Data.ID, Guid(3));
    EXPECT_EQ(typed.Data.Status, 128u);
    EXPECT_EQ(typed.Severity, 2u);
    EventManagement::Event base = typed;
    base.Severity = source.Severity;
    EXPECT_EQ(base, source);
}

TEST(JobEvents, EventsThatAreNoStatusEvent)
{
    JobSetStatusEventData status;
    EventManagement::Event added = JobAddedEvent(JobEventData());
    EventManagement::Event empty = JobStatusEvent(status);
    empty.RawData.clear();
    const struct {
        const char* what;
        EventManagement::Event event;
        uint32_t code;
        uint32_t text;
    } cases[] = {
        {"(4, 3)", added, EventManagement::ErrorCode::kWrongEventType, EventManagement::CatalogueText::kWrongEventType},
        {"(4, 4) without raw data", empty, EventManagement::ErrorCode::kUnpackFailed,
         EventManagement::CatalogueText::kUnpackFailed},
    };
    for (const auto& c : cases) {
        try {
            JobStatusEvent typed(c.event);
            ADD_FAILURE() << c.what;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
            EXPECT_EQ(CatalogueNumberOf(e), c.text) << c.what;
        }
    }
}

}  // namespace
