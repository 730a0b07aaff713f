// The trap tracer end to end over loopback UDP: the message laid out by hand, the texts it
// derives from records, the length forms of long texts and the cut at the datagram limit,
// the threshold, the community and port, its errors, and the dropped nested record.
#include "events/snmp/snmp_tracer_impl.h"

#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "events/snmp/testing/station.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

using CommonTesting::CodeOf;
using SnmpTesting::Bytes;
using SnmpTesting::Station;
using SnmpTesting::Trap;

// Error codes hold a source in the high 16 bits and a code in the low 16: 0x1c0008 is source 0x1c,
// code 8. The tests compare them with what CodeOf returns, which is 0 when nothing is thrown.
const uint32_t kInvalidDestination = 0x1c0008;
const uint32_t kInvalidSource = 0x1c000a;
const uint32_t kSendFailed = 0x1c0005;

// The message of the record (level 4, source 0x84, code 0x0a, "Queue <b>empty</b>") from a
// tracer of threshold 1 and source 100 with the community "public".
Bytes ExampleMessage()
{
    // The lengths nest, so changing one byte of content changes every length around it. The
    // bindings take 15 + 27 + 30 + 39 = 111 (0x6f), the PDU 9 + 2 + 111 = 122 (0x7a) and the
    // message 3 + 8 + 2 + 122 = 135 (0x87).
    Bytes b = {
        0x30, 0x81, 0x87, 0x02, 0x01, 0x01, 0x04, 0x06, 0x70, 0x75, 0x62, 0x6c, 0x69, 0x63, 0xa7, 0x7a, 0x02, 0x01,
        0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x6f,
        // sysUpTime.0 = TimeTicks 0
        0x30, 0x0d, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00, 0x43, 0x01, 0x00,
        // snmpTrapOID.0 = 1.3.6.1.4.1.1111.100.100.100.0
        0x30, 0x19, 0x06, 0x0a, 0x2b, 0x06, 0x01, 0x06, 0x03, 0x01, 0x01, 0x04, 0x01, 0x00, 0x06, 0x0b, 0x2b, 0x06,
        0x01, 0x04, 0x01, 0x88, 0x57, 0x64, 0x64, 0x64, 0x00,
        // 1.3.6.1.4.1.2222.100.200.1.0 = the level name of level 4
        0x30, 0x1c, 0x06, 0x0c, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x91, 0x2e, 0x64, 0x81, 0x48, 0x01, 0x00, 0x04, 0x0c,
        0xd0, 0x9e, 0xd1, 0x88, 0xd0, 0xb8, 0xd0, 0xb1, 0xd0, 0xba, 0xd0, 0xb0,
        // 1.3.6.1.4.1.2222.100.200.2.0 = the message text
        0x30, 0x25, 0x06, 0x0c, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x91, 0x2e, 0x64, 0x81, 0x48, 0x02, 0x00, 0x04, 0x15};
    // These 21 characters are the content announced by the last length octet above, 0x15.
    const std::string text = "E0084000A:Queue empty";
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// Creation throws when the address does not resolve. The port has to be set before the first
// record, since a new tracer sends to 162 and the station listens on a port the system chose.
Processor::AutoRef<snmp::SnmpTracer> TracerFor(const Station& station, int32_t threshold = 1, uint32_t source = 100)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = snmp::CreateSnmpTracer(threshold, source, u"127.0.0.1");
    tracer->SetCommunity(u"public");
    tracer->SetPort(station.Port());
    return tracer;
}

// The level name and the message text of a received trap, as UTF-8.
struct Strings {
    std::string levelName, message;
};

// EXPECT_TRUE does not stop the function, so the binding count is checked before indexing. A
// malformed trap gives two empty strings, and the caller's comparisons then fail instead of
// reading past the vector.
Strings StringsOf(const Bytes& datagram)
{
    Trap trap;
    EXPECT_TRUE(SnmpTesting::ReadTrap(datagram, trap));
    if (trap.bindings.size() != 4)
        return {};
    return {SnmpTesting::Text(trap.bindings[2].value), SnmpTesting::Text(trap.bindings[3].value)};
}

// Each test gets its own station and so its own socket; a datagram left unread by one test cannot
// be taken for the answer in another. The assertion in SetUp keeps the test body from running
// without a socket.
class SnmpTracerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(station.Open()); }
    Station station;
};

TEST_F(SnmpTracerTest, SendsTheMessageLaidOutByHand)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    tracer->Trace(4, 0x84, 0x0a, u"Queue <b>empty</b>");
    std::optional<Bytes> got = station.Receive();
    ASSERT_TRUE(got);
    // 138 is the 135 bytes of content plus the three header bytes 0x30, 0x81, 0x87.
    EXPECT_EQ(got->size(), 138u);
    EXPECT_EQ(*got, ExampleMessage());
}

TEST_F(SnmpTracerTest, DerivesMessageTextAndLevelNameFromTheRecord)
{
    // The leading letter and the level name do not change at the same levels: 5 still gives "E", 6
    // gives "?" but keeps the error name, and 7 is unknown in both. The number is always eight
    // upper-case hex digits. In the row with 0x10002 and 0x10003 the sum is 0x100030003, of which
    // 32 bits leave 00030003.
    struct Case {
        int32_t level;
        uint32_t source, code;
        std::u16string text;
        std::string message, levelName;
    } cases[] = {
        {0, 0, 0, u"plain", "?00000000:plain", "Unknown"},
        {1, 0x1c, 0x5, u"x", "D001C0005:x", "Debug"},
        {2, 0xffff, 0xffff, u"", "IFFFFFFFF:", "Информация"},
        {3, 0xabcd, 0x1234, u"", "WABCD1234:", "Предупреждение"},
        {4, 0x84, 0x0a, u"Queue <b>empty</b>", "E0084000A:Queue empty", "Ошибка"},
        {5, 0, 0, u"", "E00000000:", "Ошибка"},
        {6, 0, 0, u"", "?00000000:", "Ошибка"},
        {7, 0, 0, u"", "?00000000:", "Unknown"},
        // source * 65536 + code, cut to 32 bits
        {4, 0x10002, 0x10003, u"", "E00030003:", "Ошибка"},
        // markup: a "<" inside a tag is written and closes it; a ">" outside is kept
        {4, 0, 0, u"a<<b>c", "E00000000:a<b>c", "Ошибка"},
        {4, 0, 0, u"1 > 0 <i>x</i>", "E00000000:1 > 0 x", "Ошибка"},
        {4, 0, 0, u"open <tag never closed", "E00000000:open ", "Ошибка"},
        // line feeds are spaces, inside a tag as well
        {4, 0, 0, u"one\ntwo", "E00000000:one two", "Ошибка"},
        {4, 0, 0, u"a<b\nc>d", "E00000000:a d", "Ошибка"},
        // a character outside the basic plane is one four-byte sequence
        {4, 0, 0, u"\U0001F600!", "E00000000:\xF0\x9F\x98\x80!", "Ошибка"},
        {4, 0, 0, u"Задание", "E00000000:Задание", "Ошибка"},
    };
    // Threshold 0 lets the level 0 row through; the default of 1 would hold it back and the wait
    // below would time out.
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station, 0);
    for (const Case& c : cases) {
        tracer->Trace(c.level, c.source, c.code, c.text);
        // Each trap is taken before the next record is sent, so a datagram is matched with its own
        // row.
        std::optional<Bytes> got = station.Receive();
        ASSERT_TRUE(got) << c.message;
        Strings s = StringsOf(*got);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.levelName, c.levelName) << c.level;
    }
}

TEST_F(SnmpTracerTest, SendsRecordsFromTheThresholdUp)
{
    // The negative rows pin a signed comparison. Taken as unsigned, a threshold of -1 would be the
    // largest value and stop level 0, while level -1 would pass a threshold of 1.
    struct Case {
        int32_t threshold, level;
        bool sent;
    } cases[] = {
        {3, 3, true}, {3, 4, true}, {3, 2, false}, {-1, 0, true}, {-1, -1, true}, {-1, -2, false}, {1, -1, false},
    };
    for (const Case& c : cases) {
        Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station, c.threshold);
        tracer->Trace(c.level, 1, 2, u"t");
        // A trap that was not sent can only be shown by waiting, so those rows cost the full 200
        // ms. The 5000 ms are an upper bound that a trap normally ends early.
        EXPECT_EQ(station.Receive(c.sent ? 5000 : 200).has_value(), c.sent) << c.threshold << " " << c.level;
    }
}

TEST_F(SnmpTracerTest, LongTextsUseTheLongLengthForms)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    // With the ten characters of "E0084000A:" the value is 200 bytes long. That is above 127, so
    // its length needs the 0x81 form, and the lengths around it pass 255 and need 0x82.
    tracer->Trace(4, 0x84, 0x0a, std::u16string(190, u'x'));
    std::optional<Bytes> got = station.Receive();
    ASSERT_TRUE(got);
    // 200 text bytes: binding 14 + 3 + 200 = 217, list 15 + 27 + 30 + 220 = 292,
    // PDU 9 + 4 + 292 = 305, message 3 + 8 + 4 + 305 = 320.
    EXPECT_EQ(Bytes(got->begin(), got->begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x40}));
    Trap trap;
    ASSERT_TRUE(SnmpTesting::ReadTrap(*got, trap));
    EXPECT_EQ(trap.pduLength, (Bytes{0x82, 0x01, 0x31}));
    EXPECT_EQ(trap.listLength, (Bytes{0x82, 0x01, 0x24}));
    ASSERT_EQ(trap.bindings.size(), 4u);
    EXPECT_EQ(trap.bindings[3].length, (Bytes{0x81, 0xD9}));
    EXPECT_EQ(trap.bindings[3].valueLength, (Bytes{0x81, 0xC8}));
    EXPECT_EQ(SnmpTesting::Text(trap.bindings[3].value), "E0084000A:" + std::string(190, 'x'));
    // The 320 bytes of content plus the four header bytes compared above.
    EXPECT_EQ(got->size(), 324u);
}

TEST_F(SnmpTracerTest, CutsTheTextWhereTheDatagramWouldPassItsLimit)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    // 70000 characters alone exceed 65507 bytes, so the text has to be cut whatever the rest of
    // the message takes.
    tracer->Trace(4, 0, 0, std::u16string(70000, u'a'));
    std::optional<Bytes> got = station.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 65507u);  // ASCII fills the limit exactly
    Strings s = StringsOf(*got);
    // The cut takes characters from the end only; the ten-character prefix must survive it.
    EXPECT_EQ(s.message.substr(0, 10), "E00000000:");
    EXPECT_EQ(s.message.find_first_not_of('a', 10), std::string::npos);

    // Four-byte characters after 0 to 3 ASCII ones: wherever the limit falls, the cut is
    // between two characters, never inside a pair.
    for (size_t lead = 0; lead < 4; ++lead) {
        std::u16string text(lead, u'a');
        // 17000 characters of four bytes are 68000 bytes, so every lead is cut. Each one is a pair
        // of UTF-16 units, which a cut counted in units could split.
        for (int i = 0; i < 17000; ++i)
            text += u"\U0001F600";
        tracer->Trace(4, 0, 0, text);
        got = station.Receive();
        ASSERT_TRUE(got) << lead;
        EXPECT_LE(got->size(), 65507u);
        // Fewer than four bytes may stay unused, or one more character would have fitted. The
        // frame here takes 126 bytes and the prefix 10, leaving 65371 for the text: with no lead
        // that is 16342 characters and 3 bytes over, a datagram of 65504; with a lead of 3 it is
        // exactly 65507.
        EXPECT_GT(got->size(), 65507u - 4u);
        s = StringsOf(*got);
        EXPECT_TRUE(Common::Text::IsUtf8(s.message)) << lead;
        // What remains after the prefix and the ASCII lead must be whole four-byte characters.
        EXPECT_EQ((s.message.size() - 10 - lead) % 4, 0u) << lead;
    }
}

TEST_F(SnmpTracerTest, SendsOnlyTheLowByteOfEachCommunityCharacter)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    EXPECT_EQ(snmp::CreateSnmpTracer(1, 100, u"127.0.0.1")->GetCommunity(), Processor::String(u""));
    // The low bytes are 0x70, 0xE9, 0x62 and 0x41. The cut applies to what is sent, while
    // GetCommunity gives the text back unchanged.
    const std::u16string community = u"\u0170\u00e9b\u4e41";
    tracer->SetCommunity(community);
    EXPECT_EQ(tracer->GetCommunity(), Processor::String(community));
    tracer->Trace(4, 0, 0, u"t");
    std::optional<Bytes> got = station.Receive();
    ASSERT_TRUE(got);
    Trap trap;
    ASSERT_TRUE(SnmpTesting::ReadTrap(*got, trap));
    EXPECT_EQ(trap.community, std::string("\x70\xe9\x62\x41"));
}

TEST_F(SnmpTracerTest, PortStartsAt162AndItsLowBitsAreTheDestination)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = snmp::CreateSnmpTracer(1, 100, u"127.0.0.1");
    EXPECT_EQ(tracer->GetPort(), 162u);
    // Only the low 16 bits pick the destination port: for a station on 0x9C40 the value set is
    // 0x59C40 and the trap goes to 0x9C40. GetPort still returns the whole number.
    tracer->SetPort(0x50000u + station.Port());
    EXPECT_EQ(tracer->GetPort(), 0x50000u + station.Port());
    tracer->Trace(4, 0, 0, u"t");
    EXPECT_TRUE(station.Receive());
}

TEST_F(SnmpTracerTest, SourceAbove255SendsNothing)
{
    struct Case {
        uint32_t source;
        uint8_t lastGroup;  // of the source arc, before the final 0
    } fine[] = {{0, 0x00}, {255, 0x7F}};
    // An arc is written in groups of seven bits, the last with its high bit clear: 255 is 1 * 128
    // + 127, so 0x81 0x7F. The last group therefore sits just before the final 0.
    for (const Case& c : fine) {
        Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station, 1, c.source);
        tracer->Trace(4, 0, 0, u"t");
        std::optional<Bytes> got = station.Receive();
        ASSERT_TRUE(got) << c.source;
        Trap trap;
        ASSERT_TRUE(SnmpTesting::ReadTrap(*got, trap));
        const Bytes& id = trap.bindings[1].value;  // ... 100 100 S 0
        // Without this check, size() - 2 would wrap around for a shorter identifier.
        ASSERT_GE(id.size(), 3u);
        EXPECT_EQ(id[id.size() - 2], c.lastGroup) << c.source;
    }

    // Creating the tracer with 256 succeeds; the source is refused only when a record is traced.
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station, 1, 256);
    EXPECT_EQ(CodeOf([&] { tracer->Trace(4, 0, 0, u"t"); }), kInvalidSource);
    EXPECT_FALSE(station.Receive(200));
    // Below the threshold nothing is built, so nothing is refused.
    EXPECT_EQ(CodeOf([&] { tracer->Trace(0, 0, 0, u"t"); }), 0u);
}

TEST_F(SnmpTracerTest, RefusesDestinationsThatAreNotValid)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    EXPECT_EQ(CodeOf([] { snmp::CreateSnmpTracer(1, 100, u"nohost.invalid"); }), kInvalidDestination);
    // The failure is reported once to the trace sinks as well as thrown, and the next line shows
    // that no other error comes with it.
    EXPECT_EQ(sink->Count(4, kInvalidDestination), 1u);
    EXPECT_EQ(sink->Errors().size(), 1u);

    struct Case {
        const char* why;
        // A string and not a pointer, so that the row with the zero can pass its length of 12.
        // Read up to the zero, it would be the valid address 127.0.0.1.
        std::u16string address;
    } cases[] = {
        {"empty: would never resolve", u""},
        // U+0131 cut to its low byte would be "127.0.0.1"
        {"a character above 0x7F", u"127.0.0.\u0131"},
        {"an embedded zero", std::u16string(u"127.0.0.1\0.x", 12)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOf([&] { snmp::CreateSnmpTracer(1, 100, c.address); }), kInvalidDestination) << c.why;
}

TEST_F(SnmpTracerTest, SetDestinationKeepsTheOldOneWhenTheNewOneFails)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    EXPECT_EQ(tracer->GetDestination(), Processor::String(u"127.0.0.1"));
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // Here a bad address gives false and a logged error, whereas CreateSnmpTracer throws for it.
    EXPECT_FALSE(tracer->SetDestination(u"nohost.invalid"));
    EXPECT_EQ(sink->Count(4, kInvalidDestination), 1u);
    EXPECT_EQ(tracer->GetDestination(), Processor::String(u"127.0.0.1"));

    // An empty address is accepted here and stands for broadcast, although creation refuses it.
    EXPECT_TRUE(tracer->SetDestination(u""));
    EXPECT_EQ(tracer->GetDestination(), Processor::String(u"255.255.255.255"));
    EXPECT_TRUE(tracer->SetDestination(u"127.0.0.2"));
    EXPECT_EQ(tracer->GetDestination(), Processor::String(u"127.0.0.2"));
    // Traps still go where the tracer was created for.
    tracer->Trace(4, 0, 0, u"t");
    EXPECT_TRUE(station.Receive());
}

// Passes every error it is given back into the tracer, as the system tracer does with
// every record.
class FeedbackSink : public Common::Trace::Sink {
public:
    // The pointer holds no reference, so the tracer has to outlive the sink.
    explicit FeedbackSink(snmp::SnmpTracer* tracer) : m_tracer(tracer) {}
    void WriteError(uint32_t level, const Common::Error& error) override
    {
        // Counted before the nested call, so a tracer that reported errors again from inside would
        // show up as more than one call.
        ++calls;
        m_tracer->Trace(static_cast<int32_t>(level), 0x1c, error.Code() & 0xFFFF, u"nested");
    }
    void WriteMessage(uint32_t, uint32_t, uint32_t, const std::u16string&) override {}
    int calls = 0;

private:
    snmp::SnmpTracer* m_tracer;
};

TEST_F(SnmpTracerTest, DropsARecordThatComesBackWhileInside)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    CommonTesting::ScopedThreshold threshold(Common::Trace::kDebug);
    boost::shared_ptr<FeedbackSink> sink = boost::make_shared<FeedbackSink>(tracer.Get());
    Common::CompositeTraceLogic::Register(sink);
    // The failed lookup logs an error while the tracer is still inside SetDestination, so the sink
    // calls Trace on the same tracer. The nested record has level 4, above the threshold of 1;
    // only being nested keeps it from going out.
    EXPECT_FALSE(tracer->SetDestination(u"nohost.invalid"));
    Common::CompositeTraceLogic::Unregister(sink);
    EXPECT_EQ(sink->calls, 1);
    EXPECT_FALSE(station.Receive(200));
    // Outside again, records go out.
    tracer->Trace(4, 0, 0, u"after");
    std::optional<Bytes> got = station.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(StringsOf(*got).message, "E00000000:after");
}

TEST_F(SnmpTracerTest, AnswersItsOwnInterfaceNumberOnly)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    EXPECT_EQ(snmp::SnmpTracer::StaticMetaClass().Number(), 51071470u);
    EXPECT_EQ(tracer->GetMetaClass()->Number(), 51071470u);
    Processor::QueryResult own = tracer->QueryInterface(51071470u);
    ASSERT_TRUE(own);
    // Compared as Interface pointers, because the query hands back the base and not SnmpTracer
    // itself.
    EXPECT_EQ(own.pointer.Get(), static_cast<Processor::Interface*>(tracer.Get()));
    for (uint32_t other : {0u, 1u, 51071471u, 0xFFFFFFFFu})
        EXPECT_FALSE(tracer->QueryInterface(other)) << other;
    EXPECT_TRUE(Processor::Cast<snmp::SnmpTracer>(tracer));
}

TEST_F(SnmpTracerTest, FailuresReachTheCallerAndLeaveTheTracerUsable)
{
    Processor::AutoRef<snmp::SnmpTracer> tracer = TracerFor(station);
    // A community too long for any datagram.
    tracer->SetCommunity(std::u16string(70000, u'c'));
    // Cutting the text cannot help here, since the community alone is over the datagram limit.
    EXPECT_EQ(CodeOf([&] { tracer->Trace(4, 0, 0, u"t"); }), kSendFailed);
    EXPECT_FALSE(station.Receive(200));
    tracer->SetCommunity(u"public");
    // Also shows that the exception ended the call properly: a tracer that still took itself to be
    // inside would drop this record.
    tracer->Trace(4, 0, 0, u"t");
    EXPECT_TRUE(station.Receive());
}

}  // namespace
