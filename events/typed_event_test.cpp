// Typed events: the packed record laid out by hand, the numbers each typed event fixes, the
// conversion of a received event with its errors, and the typed handler.
#include "events/typed_event.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "events/testing/packets.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace EventManagement;
using namespace EventsTesting;
using CommonTesting::CodeOf;

const std::string kGolden = EVENTS_GOLDEN_DIR;

// A data record of its own, with the record form of member functions.
struct Sample {
    uint32_t Code = 0;
    std::u16string Text;

    void Save(Serialization::Serializer& s) const
    {
        s.Write("Code", Code);
        s.Write("Text", Text);
    }
    void Load(Serialization::Deserializer& d)
    {
        d.Read("Code", Code);
        d.Read("Text", Text);
    }
    friend bool operator==(const Sample& a, const Sample& b) { return a.Code == b.Code && a.Text == b.Text; }
};

Sample Seven() { return Sample{7, u"семь"}; }

typedef TypedEvent<4, 4, Sample> JobStatus;
typedef TypedEvent<5, 8, Sample, 4> TaskFailed;
typedef TypedEvent<11, 1, Sample, 0> ConfigurationSaved;

uint32_t CatalogueNumberOf(const Common::Error& e)
{
    uint32_t n = 0;
    return e.CatalogueNumber(n) ? n : 0;
}

TEST(PackedObject, AFullDocumentWithTheRecordInPackedObject)
{
    std::vector<uint8_t> bytes = {9, 9};
    PackObject(Seven(), bytes);
    const std::string text = Text(bytes);
    // The byte-order mark, the declaration and CR LF, then the tree, laid out by hand.
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[1], 0xBB);
    EXPECT_EQ(bytes[2], 0xBF);
    EXPECT_EQ(text.substr(3, 41), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n");
    EXPECT_EQ(text, Golden(kGolden, "packed_object.xml"));
    EXPECT_EQ(BindingTesting::XPath(bytes, "string(/XML_SERIALIZER/PackedObject/Text)").value, "семь");
    EXPECT_EQ(BindingTesting::XPath(bytes, "count(/XML_SERIALIZER/PackedObject/@version)").value, "0");

    Sample back;
    UnpackObject(bytes, back);
    EXPECT_EQ(back, Seven());
}

TEST(PackedObject, WhatDoesNotUnpack)
{
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
    } cases[] = {
        {"no bytes", {}, ErrorCode::kUnpackFailed},
        {"no document", Bytes("not xml"), 0x9c0007},
        {"another field", Packet("<Packed><Code>1</Code><Text/></Packed>"), 0x9c0002},
        {"a broken record", Packet("<PackedObject><Code>x</Code><Text/></PackedObject>"), 0x9c0004},
    };
    for (const auto& c : cases) {
        Sample s = Seven();
        try {
            UnpackObject(c.bytes, s);
            ADD_FAILURE() << c.what;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
            if (c.code == ErrorCode::kUnpackFailed) {
                EXPECT_EQ(CatalogueNumberOf(e), CatalogueText::kUnpackFailed);
            }
        }
    }
}

TEST(TypedEvent, TheTemplateFixesTypeSubTypeAndSeverity)
{
    const JobStatus job(Seven());
    const TaskFailed failed(Seven());
    const ConfigurationSaved saved(Seven());
    const struct {
        const char* what;
        const Event& event;
        uint32_t type, subType, severity;
    } cases[] = {
        {"job status", job, 4, 4, 2},
        {"task failed", failed, 5, 8, 4},
        {"configuration saved", saved, 11, 1, 0},
    };
    std::vector<uint8_t> packed;
    PackObject(Seven(), packed);
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.Category, 1u) << c.what;
        EXPECT_EQ(c.event.Type, c.type) << c.what;
        EXPECT_EQ(c.event.SubType, c.subType) << c.what;
        EXPECT_EQ(c.event.Severity, c.severity) << c.what;
        EXPECT_EQ(c.event.RawData, packed) << c.what;
        EXPECT_FALSE(c.event.ID.IsNull()) << c.what;
    }
    EXPECT_NE(job.ID, failed.ID);
    EXPECT_EQ(job.Data, Seven());
}

TEST(TypedEvent, AReceivedEventKeepsItsFieldsButTakesTheTemplatesSeverity)
{
    Event received = JobStatus(Seven());
    received.Category = 7;  // not compared
    received.Severity = 9;
    received.MachineID = OtherGuid();
    received.Time = 1700000000;
    received.JobID = Guid(3);
    received.Message = u"m";
    received.Context["TaskID"] = u"t";
    const JobStatus typed(received);
    EXPECT_EQ(typed.Severity, 2u);
    EXPECT_EQ(typed.Category, 7u);
    EXPECT_EQ(typed.ID, received.ID);
    EXPECT_EQ(typed.MachineID, OtherGuid());
    EXPECT_EQ(typed.Time, 1700000000);
    EXPECT_EQ(typed.JobID, Guid(3));
    EXPECT_EQ(typed.Message, u"m");
    EXPECT_EQ(typed.Context, received.Context);
    EXPECT_EQ(typed.Data, Seven());
}

// The conversions that fail, and what the typed handler makes of them.
struct Receiver {
    Common::Error OnStatus(const JobStatus& e)
    {
        ++calls;
        seen = e.Data;
        if (throwIt)
            throw answer;
        return answer;
    }
    int calls = 0;
    Sample seen;
    bool throwIt = false;
    Common::Error answer;
};

TEST(TypedEvent, EventsThatDoNotConvert)
{
    Event wrongSubType = TypedEvent<4, 3, Sample>(Seven());
    Event wrongType = TypedEvent<5, 4, Sample>(Seven());
    Event empty = JobStatus(Seven());
    empty.RawData.clear();
    Event broken = JobStatus(Seven());
    broken.RawData = Bytes("<XML_SERIALIZER/>");
    const struct {
        const char* what;
        Event event;
        uint32_t code;
        uint32_t text;
    } cases[] = {
        {"another subtype", wrongSubType, ErrorCode::kWrongEventType, CatalogueText::kWrongEventType},
        {"another type", wrongType, ErrorCode::kWrongEventType, CatalogueText::kWrongEventType},
        {"no raw data", empty, ErrorCode::kUnpackFailed, CatalogueText::kUnpackFailed},
        {"raw data without the record", broken, 0x9c0002, 0},
    };
    for (const auto& c : cases) {
        try {
            JobStatus typed(c.event);
            ADD_FAILURE() << c.what;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
            EXPECT_EQ(CatalogueNumberOf(e), c.text) << c.what;
        }

        // The handler returns 0x840003 with the conversion's error as its cause, logs it at
        // level 4 and never calls its target.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        Receiver receiver;
        TypedEventHandler<JobStatus, Receiver> handler(&receiver, &Receiver::OnStatus);
        const Common::Error result = handler.Handle(boost::make_shared<Event>(c.event));
        EXPECT_EQ(result.Code(), ErrorCode::kHandlingFailed) << c.what;
        EXPECT_EQ(CatalogueNumberOf(result), CatalogueText::kHandlingFailed) << c.what;
        EXPECT_EQ(result.Reason().Code(), c.code) << c.what;
        EXPECT_EQ(receiver.calls, 0) << c.what;
        EXPECT_EQ(sink->Count(Common::Trace::kError, ErrorCode::kHandlingFailed), 1u) << c.what;
    }
}

TEST(TypedEventHandler, CallsItsTargetWithTheTypedEvent)
{
    Receiver receiver;
    TypedEventHandler<JobStatus, Receiver> handler(&receiver, &Receiver::OnStatus);
    EventHandler& asHandler = handler;
    const EventPtr event = boost::make_shared<JobStatus>(Seven());

    EXPECT_TRUE(asHandler.Handle(event).IsSuccess());
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.seen, Seven());

    // The target's own result is the handler's; a thrown one is wrapped.
    receiver.answer = Common::Error(1, 0x900011);
    EXPECT_EQ(asHandler.Handle(event).Code(), 0x900011u);
    receiver.throwIt = true;
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const Common::Error thrown = asHandler.Handle(event);
    EXPECT_EQ(thrown.Code(), ErrorCode::kHandlingFailed);
    EXPECT_EQ(thrown.Reason().Code(), 0x900011u);
    EXPECT_EQ(receiver.calls, 3);

    // No event at all is refused the same way.
    const Common::Error none = asHandler.Handle(EventPtr());
    EXPECT_EQ(none.Code(), ErrorCode::kHandlingFailed);
    EXPECT_EQ(none.Reason().Code(), 1u);
    EXPECT_EQ(receiver.calls, 3);
}

TEST(EventKey, OrderedByTypeThenSubType)
{
    EXPECT_TRUE(EventKey(4, 9) < EventKey(5, 1));
    EXPECT_TRUE(EventKey(5, 1) < EventKey(5, 2));
    EXPECT_FALSE(EventKey(5, 2) < EventKey(5, 2));
    EXPECT_FALSE(EventKey(5, 1) < EventKey(4, 9));
}

}  // namespace

// A log message names the values of a packed record by their paths from "PackedObject".
TEST(FlattenEventData, ThePackedRecordByDottedPath)
{
    const JobStatus typed(Seven());
    EXPECT_EQ(FlattenEventData(typed),
              (Connectivity::FieldTextMap{{"PackedObject.Code", u"7"}, {"PackedObject.Text", u"семь"}}));

    Event none;
    EXPECT_TRUE(FlattenEventData(none).empty());
    none.RawData = Bytes("not a packet");
    EXPECT_EQ(CodeOf([&] { FlattenEventData(none); }), Serialization::ErrorCode::kInvalidPacket);
}
