// The event record: its defaults and copies, its packets laid out by hand (the record, its
// context map, the shared-pointer and list forms) and read by xmllint, and its reader's
// tolerance of old data.
#include "events/event.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "events/testing/packets.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace EventManagement;
using namespace EventsTesting;
using BindingTesting::XPath;
using CommonTesting::CodeOf;

const std::string kGolden = EVENTS_GOLDEN_DIR;

// A new event draws a random ID; a fixed one makes the packet repeatable, so that it can be
// compared with a golden file.
Event DefaultEvent()
{
    Event e;
    e.ID = TheGuid();
    return e;
}

// Each field except Category differs from its default, so a field lost in copying or reading shows
// up in a comparison. The message mixes Cyrillic with characters that XML must escape.
Event FilledEvent()
{
    Event e;
    e.ID = TheGuid();
    e.Type = 5;
    e.SubType = 4;
    e.Severity = 4;
    e.MachineID = OtherGuid();
    e.Time = 1700000000;
    e.JobID = Guid(42);
    e.Message = u"Задание <1> & \"2\"";
    e.RawData = {1, 2, 3};
    // Set "b" first: the record is written in the order of the names.
    e.Context["b"] = u"2";
    e.Context["a"] = u"первый";
    return e;
}

// The word is the version already in force around the field: under 0 the field carries its own
// version attribute, under 1 it has none.
std::vector<uint8_t> WriteEvent(const Event& e, uint64_t word = 0)
{
    return Write([&](Serialization::Serializer& s) { Serialization::SaveField(s, "Event", e); }, word);
}

// Gives the code of the error thrown, or 0. The base is the version that applies to a field
// without a version attribute of its own. A failure leaves in the event whatever was read before
// it.
uint32_t ReadEvent(const std::vector<uint8_t>& packet, uint64_t base, Event& e)
{
    return CodeOf([&] {
        auto d = Reader(packet, base);
        Serialization::DeserializerFieldScope field(*d, "Event");
        LoadEvent(*d, e);
        field.Close();
    });
}

TEST(Event, ANewEventHasARandomIdAndTheDefaults)
{
    std::set<std::string> ids;
    // Three events, and a set of their IDs: the size of 3 checked at the end shows that no two are
    // alike.
    for (int i = 0; i < 3; ++i) {
        Event e;
        ids.insert(Common::GuidToString(e.ID));
        // The version is the top four bits of Data3: 0x4ABC >> 12 gives 4.
        EXPECT_EQ(e.ID.Data3 >> 12, 4) << "version 4";
        // The variant is the top two bits, which must be 10, so the first byte lies between 0x80
        // and 0xBF.
        EXPECT_EQ(e.ID.Data4[0] & 0xC0, 0x80) << "RFC 4122 variant";
        EXPECT_EQ(e.Category, 1u);
        EXPECT_EQ(e.Type, 0u);
        EXPECT_EQ(e.SubType, 0u);
        EXPECT_EQ(e.Severity, 2u);
        EXPECT_TRUE(e.MachineID.IsNull());
        EXPECT_EQ(e.Time, 0);
        EXPECT_TRUE(e.JobID.IsNull());
        EXPECT_TRUE(e.Message.empty());
        EXPECT_TRUE(e.RawData.empty());
        EXPECT_TRUE(e.Context.empty());
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST(Event, CopiesAreDeep)
{
    Event source = FilledEvent();
    Event copy(source);
    Event assigned;
    assigned = source;
    // Text, blob and map are each changed in the source after copying; a copy that shared one of
    // them would no longer equal a fresh FilledEvent.
    source.Message += u"!";
    source.RawData.push_back(4);
    source.Context["c"] = u"3";
    EXPECT_EQ(copy, FilledEvent());
    EXPECT_EQ(assigned, FilledEvent());
    Event& same = assigned;
    // Assignment to itself must keep the content; an operator that cleared its target first would
    // lose it.
    assigned = same;
    EXPECT_EQ(assigned, FilledEvent());
}

TEST(Event, PacketsLaidOutByHand)
{
    const struct {
        const char* file;
        Event event;
    } cases[] = {
        {"event_default.xml", DefaultEvent()},
        {"event_context.xml", FilledEvent()},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> out = WriteEvent(c.event);
        EXPECT_EQ(Text(out), Golden(kGolden, c.file)) << c.file;
        Event back;
        // Read with base 1, where no field may be missing, so a field the writer left out would
        // fail here.
        EXPECT_EQ(ReadEvent(out, 1, back), 0u) << c.file;
        EXPECT_EQ(back, c.event) << c.file;
    }
    // What xmllint reads of the filled one: the context in name order, whatever the order of
    // setting, and the blob as Base64.
    const std::vector<uint8_t> filled = WriteEvent(FilledEvent());
    // Eleven children, one for each field of the record.
    EXPECT_EQ(XPath(filled, "count(/XML_SERIALIZER/Event/*)").value, "11");
    EXPECT_EQ(XPath(filled, "string(/XML_SERIALIZER/Event/@version)").value, "1");
    EXPECT_EQ(XPath(filled, "string(/XML_SERIALIZER/Event/Context/map/item[1]/first)").value, "a");
    EXPECT_EQ(XPath(filled, "string(/XML_SERIALIZER/Event/Context/map/item[2]/first)").value, "b");
    // The bytes 01 02 03 split into the six-bit groups 0, 16, 8 and 3, which Base64 writes as A,
    // Q, I, D.
    EXPECT_EQ(XPath(filled, "string(/XML_SERIALIZER/Event/RawData)").value, "AQID");
    EXPECT_EQ(XPath(filled, "string(/XML_SERIALIZER/Event/Message)").value, "Задание <1> & \"2\"");
}

TEST(Event, UnderAWordOfOneTheFieldCarriesNoVersion)
{
    // The surrounding version is already 1, so nothing in the document needs to repeat it.
    const std::vector<uint8_t> out = WriteEvent(DefaultEvent(), 1);
    EXPECT_EQ(XPath(out, "count(/XML_SERIALIZER/Event/@version)").value, "0");
    EXPECT_EQ(XPath(out, "count(//@version)").value, "0");
}

TEST(Event, ContextNamesAreOrderedByteWiseAndReadTwiceKeepTheFirst)
{
    Event e = DefaultEvent();
    // By value the items come out as 1, 0, 2, 3, which is why the fourth one holds "3".
    e.Context = {{"b", u"2"}, {"B", u"1"}, {"\xC3\xA9", u"3"}, {"a", u"0"}};
    const std::vector<uint8_t> out = WriteEvent(e);
    // "B" (0x42) < "a" (0x61) < "b" (0x62) < "\xC3\xA9" (bytes above 0x7F come last).
    EXPECT_EQ(XPath(out, "string(/XML_SERIALIZER/Event/Context/map/item[1]/first)").value, "B");
    EXPECT_EQ(XPath(out, "string(/XML_SERIALIZER/Event/Context/map/item[3]/first)").value, "b");
    EXPECT_EQ(XPath(out, "string(/XML_SERIALIZER/Event/Context/map/item[4]/second)").value, "3");

    auto d = Reader(Packet("<map><item><first>k</first><second>first</second></item>"
                           "<item><first>k</first><second>second</second></item>"
                           "<item><first>j</first><second>x</second></item></map>"));
    // The entry "old" must vanish, as the reader replaces the map's content instead of adding to
    // it. Of the two items named "k" the first stays, so a repeated name is no error.
    Serialization::ParametersMap map = {{"old", u"gone"}};
    Serialization::LoadParametersMap(*d, map);
    EXPECT_EQ(map, (Serialization::ParametersMap{{"j", u"x"}, {"k", u"first"}}));
}

TEST(Event, OldDataKeepTheMissingFieldsOnlyAtVersionZero)
{
    // A document that ends after "Time".
    const std::string head =
        "<Event><ID>00000001-0002-0003-0405-060708090A0B</ID><Category>1</Category><Type>4</Type>"
        "<SubType>4</SubType><Severity>2</Severity><MachineID>00000000-0000-0000-0000-000000000000</MachineID>"
        "<Time>77</Time>";
    struct Row {
        const char* what;
        std::string body;
        uint64_t base;
        uint32_t code;
    };
    // The third row cuts the seven characters of the opening Event tag from the head and puts a
    // tag with a version in their place: the field's own 1 overrides the base of 0. In the fourth
    // an unreadable Time counts as a missing one, since version 0 forgives both.
    const Row rows[] = {
        {"ends after Time, version 0", head + "</Event>", 0, 0},
        {"ends after Time, version 1", head + "</Event>", 1, 0x9c0002},
        {"a field marked version 1", "<Event version=\"1\">" + head.substr(7) + "</Event>", 0, 0x9c0002},
        {"a broken Time at version 0", "<Event><ID>00000001-0002-0003-0405-060708090A0B</ID><Category>1</Category>"
                                       "<Type>4</Type><SubType>4</SubType><Severity>2</Severity>"
                                       "<MachineID>00000000-0000-0000-0000-000000000000</MachineID>"
                                       "<Time>x</Time></Event>",
         0, 0},
    };
    for (const Row& row : rows) {
        // The target starts filled, so a field that was not read is known by its old value. The ID
        // does change, even in the rows that fail: LoadEvent stores field by field and does not
        // undo.
        Event e = FilledEvent();
        EXPECT_EQ(ReadEvent(Packet(row.body), row.base, e), row.code) << row.what;
        // Read up to "Time"; what follows it keeps the values it had.
        EXPECT_EQ(e.ID, OtherGuid()) << row.what;
        EXPECT_EQ(e.SubType, 4u) << row.what;
        EXPECT_EQ(e.JobID, Guid(42)) << row.what;
        EXPECT_EQ(e.Message, FilledEvent().Message) << row.what;
        EXPECT_EQ(e.RawData, FilledEvent().RawData) << row.what;
        EXPECT_EQ(e.Context, FilledEvent().Context) << row.what;
    }
    // Time goes from 1700000000 to 77 and Type from 5 to 4, so the fields before the end of the
    // data were really taken. The loop can't check Time, because the fourth row has none to read.
    Event e = FilledEvent();
    EXPECT_EQ(ReadEvent(Packet(head + "</Event>"), 0, e), 0u);
    EXPECT_EQ(e.Time, 77);
    EXPECT_EQ(e.Type, 4u);
}

std::vector<uint8_t> WritePointer(const EventPtr& p, uint64_t word = 0)
{
    return Write(
        [&](Serialization::Serializer& s) {
            // SaveEventPtr writes only the pointer's content; the enclosing field is up to the
            // caller, and ReadPointer must open one of the same name.
            Serialization::SerializerFieldScope field(s, "event");
            SaveEventPtr(s, p);
            field.Close();
        },
        word);
}

uint32_t ReadPointer(const std::vector<uint8_t>& packet, EventPtr& p)
{
    return CodeOf([&] {
        auto d = Reader(packet);
        Serialization::DeserializerFieldScope field(*d, "event");
        LoadEventPtr(*d, p);
        field.Close();
    });
}

TEST(EventPointer, NullAndNotNull)
{
    // Starts out set, so that reading the null packet has to reset it.
    EventPtr back = boost::make_shared<Event>();
    const std::vector<uint8_t> null = WritePointer(EventPtr());
    EXPECT_EQ(Text(null), Golden(kGolden, "event_ptr_null.xml"));
    EXPECT_EQ(ReadPointer(null, back), 0u);
    EXPECT_FALSE(back);

    auto e = boost::make_shared<Event>();
    e->ID = TheGuid();
    e->Type = 4;
    e->SubType = 3;
    e->Message = u"job";
    const std::vector<uint8_t> out = WritePointer(e);
    EXPECT_EQ(Text(out), Golden(kGolden, "event_ptr.xml"));
    EXPECT_EQ(XPath(out, "string(//ptr_value/@version)").value, "1");
    // The null read above left the target empty, so the reader has to create the event itself.
    EXPECT_EQ(ReadPointer(out, back), 0u);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *e);

    // Inside a version-1 scope the value carries no version of its own, and the scope is
    // still 1 afterwards.
    const std::vector<uint8_t> inner = Write(
        [&](Serialization::Serializer& s) {
            Serialization::SerializerFieldScope field(s, "event");
            SaveEventPtr(s, e);
            field.Close();
            EXPECT_EQ(s.GetFlags(), 1u);
        },
        1);
    EXPECT_EQ(XPath(inner, "count(//@version)").value, "0");
}

TEST(EventPointer, ADamagedPointerLeavesTheTargetAlone)
{
    // Wraps a mark and an optional value in the pointer's elements, so that each case damages just
    // one part.
    const auto withMark = [](const std::string& mark, const std::string& value) {
        return Packet("<event><shared_ptr><raw_ptr><ptr_mark>" + mark + "</ptr_mark>" + value +
                      "</raw_ptr></shared_ptr></event>");
    };
    const struct {
        const char* what;
        std::vector<uint8_t> packet;
        uint32_t code;
    } cases[] = {
        {"a mark of 2", withMark("2", ""), 0x9c0004},
        {"a mark without a value", withMark("1", ""), 0x9c0002},
        // Inside "ptr_value" of version 1 every field is required.
        {"an incomplete value", withMark("1", "<ptr_value version=\"1\"><ID>00000001-0002-0003-0405-060708090A0B</ID>"
                                               "</ptr_value>"),
         0x9c0002},
        {"no pointer at all", Packet("<event/>"), 0x9c0002},
    };
    for (const auto& c : cases) {
        auto kept = boost::make_shared<Event>();
        EventPtr p = kept;
        // Unlike LoadEvent, a failed LoadEventPtr must change nothing. Comparing the pointers, not
        // the events, also catches a target replaced by an equal event.
        EXPECT_EQ(ReadPointer(c.packet, p), c.code) << c.what;
        EXPECT_EQ(p, kept) << c.what;
    }
}

TEST(EventList, TwoEventsInOrder)
{
    Event first;
    first.ID = TheGuid();
    first.Type = 3;
    first.SubType = 1;
    first.Time = 10;
    first.Message = u"first";
    // Only the second event has a context, so an entry carried over from one item to another would
    // show in the comparison.
    Event second;
    second.ID = OtherGuid();
    second.Type = 3;
    second.SubType = 3;
    second.Time = 20;
    second.Message = u"second";
    second.Context["k"] = u"v";
    const EventList events = {first, second};
    const std::vector<uint8_t> out = Write([&](Serialization::Serializer& s) {
        Serialization::SerializerFieldScope field(s, "result");
        SaveEventList(s, events);
        field.Close();
    });
    EXPECT_EQ(Text(out), Golden(kGolden, "event_list.xml"));
    // Each item carries its own version, as the list is written with no version in force around
    // it.
    EXPECT_EQ(XPath(out, "count(/XML_SERIALIZER/result/list/item[@version='1'])").value, "2");

    // The reader empties the list first.
    EventList back(3);
    auto d = Reader(out);
    Serialization::DeserializerFieldScope field(*d, "result");
    LoadEventList(*d, back);
    field.Close();
    // The list held three events before; had the reader appended, there would be five instead of
    // two.
    EXPECT_EQ(back, events);
}

}  // namespace
