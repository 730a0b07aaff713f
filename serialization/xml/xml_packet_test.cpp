/*
 * Checks the packet form from both sides: written bytes are compared with texts laid out by hand,
 * and hand-written documents, broken ones included, are read. Reader and Body build a deserializer
 * from a string, and CodeOf turns a thrown error into its code, 0 when nothing was thrown. The
 * tests over the whole Sample run on a fixture that registers the shape factories first; the
 * others are plain tests. After the packet itself come the scopes, the generic container and
 * pointer forms, and the factory registry, which is shared by the whole process.
 */
#include "serialization/xml/xml_packet.h"

#include "common/base64.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "serialization/testing/packet_text.h"
#include "serialization/testing/sample_record.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace Serialization;
using namespace SerializationTesting;

const char kBom[] = "\xEF\xBB\xBF";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// The whole packet is parsed during this call. Body passes a temporary string that is gone before
// the reader is used, so a tree that pointed into the packet's bytes would break its callers.
std::unique_ptr<Deserializer> Reader(const std::string& packet, uint64_t baseVersion = 0)
{
    return CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), baseVersion);
}

// A packet whose root holds `body`.
std::unique_ptr<Deserializer> Body(const std::string& body, uint64_t baseVersion = 0)
{
    // The root carries no version attribute, so `baseVersion` is what GetCurrentVersion gives
    // outside every field.
    return Reader("<XML_SERIALIZER>" + body + "</XML_SERIALIZER>", baseVersion);
}

using CommonTesting::CodeOf;
using TestShell::XmlLint;

const char kGuidText[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";

Common::GUID TheGuid() { return Common::Guid::ParseOrThrow(kGuidText); }

// Fills the sample with limits and awkward texts, and leaves NoNames, NoValue, Unset, NullPtr and
// NoDrawing untouched so that the empty forms appear in the packet too. A change here needs the
// same change in kGolden.
Sample MakeSample()
{
    Sample s;
    s.Flag = true;
    s.Byte = 200;
    s.U16 = 65535;
    s.I16 = -32768;
    s.U32 = 4294967295u;
    s.I32 = -2147483647 - 1;
    s.U64 = 18446744073709551615ull;
    // 9223372036854775808 fits no signed type, so the lowest value is written as the negated
    // maximum less 1.
    s.I64 = -9223372036854775807ll - 1;
    s.Double = 2.5;
    s.Narrow = "a<b&c";
    // U+1F600 takes two UTF-16 units and four UTF-8 bytes, so the surrogate pair has to be joined
    // on writing and split again on reading. The quotes need no escape inside an element's text.
    s.Wide = u"Gr\u00FC\u00DFe \"\U0001F600\"";
    s.Id = TheGuid();
    s.Blob = {0x00, 0xFF, 0x10};
    s.Error = Common::Error(0x0102030405060708ull, 0xad000b, "AB");
    s.State = 4;
    s.Kind = Colour::Green;
    s.Names = {u"one", u"two"};
    s.Guids = {TheGuid()};
    // Put in as b, a, while the golden text has a first, since a map is kept in key order. Tags
    // does the same for a set.
    s.Context = {{"b", u"2"}, {"a", u"1"}};
    s.Tags = {u"y", u"x"};
    s.Value = 5u;
    // A value that is set and equals 0, which must stay distinct from Unset; the packet tells them
    // apart by is_init.
    s.Set = Checked<uint64_t>(0);
    s.Nested.Single.Number = 1;
    s.Nested.Single.Text = u"s";
    Leaf many;
    many.Number = 2;
    many.Text = u"m";
    many.Next = boost::make_shared<Leaf>();
    many.Next->Number = 3;
    many.Next->Text = u"n";
    // The vector takes a copy of `many`, whose Next still points to the same inner leaf. In the
    // packet that leaf has no version attribute, because the enclosing item already carries
    // version 3.
    s.Nested.Many = {many};
    s.Ptr = boost::make_shared<Leaf>();
    s.Ptr->Number = 9;
    // Built under its own type because Radius has to be set. The packet names it by ClassID 7,
    // from which the reader creates it again.
    auto circle = boost::make_shared<Circle>();
    circle->Radius = 4;
    s.Drawing = circle;
    s.Account = {u"admin", u"secret"};
    return s;
}

// The sample as flags 2 write it, laid out by hand. @ERROR@ stands for the Base64 of the
// error's byte form.
const char kGolden[] = R"(<XML_SERIALIZER>
  <Flag>1</Flag>
  <Byte>200</Byte>
  <U16>65535</U16>
  <I16>-32768</I16>
  <U32>4294967295</U32>
  <I32>-2147483648</I32>
  <U64>18446744073709551615</U64>
  <I64>-9223372036854775808</I64>
  <Double>2.5</Double>
  <Narrow>a&lt;b&amp;c</Narrow>
  <Wide>Grüße "😀"</Wide>
  <Id>6B29FC40-CA47-1067-B31D-00DD010662DA</Id>
  <Blob>AP8Q</Blob>
  <Error>@ERROR@</Error>
  <State>4</State>
  <Kind>
    <Colour>COLOUR_GREEN</Colour>
  </Kind>
  <Names>
    <vector>
      <item>one</item>
      <item>two</item>
    </vector>
  </Names>
  <NoNames>
    <vector/>
  </NoNames>
  <Guids>
    <list>
      <item>6B29FC40-CA47-1067-B31D-00DD010662DA</item>
    </list>
  </Guids>
  <Context>
    <map>
      <item>
        <first>a</first>
        <second>1</second>
      </item>
      <item>
        <first>b</first>
        <second>2</second>
      </item>
    </map>
  </Context>
  <Tags>
    <set>
      <item>x</item>
      <item>y</item>
    </set>
  </Tags>
  <NoValue>
    <optional_type>
      <is_null>1</is_null>
    </optional_type>
  </NoValue>
  <Value>
    <optional_type>
      <is_null>0</is_null>
      <value>5</value>
    </optional_type>
  </Value>
  <Unset>
    <checked_type>
      <is_init>0</is_init>
    </checked_type>
  </Unset>
  <Set>
    <checked_type>
      <is_init>1</is_init>
      <value>0</value>
    </checked_type>
  </Set>
  <Nested version="1">
    <Single version="3">
      <Number>1</Number>
      <Text>s</Text>
      <Next>
        <shared_ptr>
          <raw_ptr>
            <ptr_mark>0</ptr_mark>
          </raw_ptr>
        </shared_ptr>
      </Next>
    </Single>
    <Many>
      <vector>
        <item version="3">
          <Number>2</Number>
          <Text>m</Text>
          <Next>
            <shared_ptr>
              <raw_ptr>
                <ptr_mark>1</ptr_mark>
                <ptr_value>
                  <Number>3</Number>
                  <Text>n</Text>
                  <Next>
                    <shared_ptr>
                      <raw_ptr>
                        <ptr_mark>0</ptr_mark>
                      </raw_ptr>
                    </shared_ptr>
                  </Next>
                </ptr_value>
              </raw_ptr>
            </shared_ptr>
          </Next>
        </item>
      </vector>
    </Many>
  </Nested>
  <NullPtr>
    <shared_ptr>
      <raw_ptr>
        <ptr_mark>0</ptr_mark>
      </raw_ptr>
    </shared_ptr>
  </NullPtr>
  <Ptr>
    <shared_ptr>
      <raw_ptr>
        <ptr_mark>1</ptr_mark>
        <ptr_value version="3">
          <Number>9</Number>
          <Text/>
          <Next>
            <shared_ptr>
              <raw_ptr>
                <ptr_mark>0</ptr_mark>
              </raw_ptr>
            </shared_ptr>
          </Next>
        </ptr_value>
      </raw_ptr>
    </shared_ptr>
  </Ptr>
  <Drawing>
    <shared_ptr>
      <ClassID>7</ClassID>
      <Object>
        <Radius>4</Radius>
      </Object>
    </shared_ptr>
  </Drawing>
  <NoDrawing>
    <shared_ptr/>
  </NoDrawing>
  <Account>
    <UserName>admin</UserName>
    <Password>E2apxx8Ojst4GyjxVL6oQncEWCtS0JsljV5UZVTmq/hciWb3UiPDalAADBjU50N7</Password>
  </Account>
</XML_SERIALIZER>
)";

// Puts the expected packet together in an order that matters: the error's Base64 goes in first,
// then the line ends of the body become CRLF, and the mark and the declaration, which has its own
// CRLF, come in front last.
std::string Golden()
{
    // Error 0xad000b from site 0x0102030405060708 with the narrow text "AB", no reason.
    const std::vector<uint8_t> error = {0x01, 0x0b, 0x00, 0xad, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                                        0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x41, 0x42, 0x00, 0x00};
    std::string text = kGolden;
    // 7 is the length of the placeholder @ERROR@. The bytes come from the table above and not from
    // the error writer, so that writer is checked too.
    text.replace(text.find("@ERROR@"), 7, Common::Base64Encode(error));
    return kBom + std::string(kDeclaration) + Crlf(text);
}

class XmlPacket : public StateFixture {
protected:
    void SetUp() override
    {
        // The base class prepares its state first. Without the registration that follows, the
        // reader could not turn ClassID 7 back into a Circle and the round trips would fail.
        StateFixture::SetUp();
        RegisterShapes();
    }
};

// The text is compared whole, so a change of field order, escape, indentation or line end fails
// here. XmlLint then has to accept it, and the reader has to rebuild an equal sample from it.
TEST_F(XmlPacket, GoldenRecordByteForByte)
{
    auto writer = CreateXMLPacketSerializer(kXmlDeclaration);
    MakeSample().Save(*writer);
    std::string out = Text(writer->GetOutput());
    EXPECT_EQ(out, Golden());

    TestShell::Result lint = XmlLint(out);
    EXPECT_EQ(lint.status, 0) << lint.output;

    Sample back;
    auto reader = Reader(out);
    back.Load(*reader);
    EXPECT_TRUE(back == MakeSample());
}

TEST_F(XmlPacket, BinaryFormReadsBackTheSameRecord)
{
    // 0x0A and 0x0B add the other format bits to the binary one; they must change nothing.
    for (uint32_t flags : {0x08u, 0x0Au, 0x0Bu}) {
        auto writer = CreateXMLPacketSerializer(flags);
        MakeSample().Save(*writer);
        std::vector<uint8_t> bytes = writer->GetOutput();
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(Text(bytes).substr(0, 4), "BXML") << flags;

        // The same tree as the text form.
        std::unique_ptr<xml_parser::tag> binaryTree, textTree;
        ASSERT_TRUE(xml_parser::parse(binaryTree, bytes.data(), bytes.size()));
        std::string golden = Golden();
        ASSERT_TRUE(xml_parser::parse(textTree, golden.data(), golden.size()));
        // The golden text is indented and the binary form is not, yet the trees are equal: blanks
        // between elements must not count as text.
        EXPECT_TRUE(binaryTree->equals(*textTree));

        Sample back;
        auto reader = CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
        back.Load(*reader);
        EXPECT_TRUE(back == MakeSample()) << flags;
    }
}

// Read in place, a packet gives the same record, and a broken one the same error: text,
// "line", "column" and cause.
TEST_F(XmlPacket, InPlaceReadsAndRefusesAsACopy)
{
    // The byte behind the packet is lent to the parse and given back.
    Sample back;
    const std::string golden = Golden();
    std::vector<uint8_t> bytes(golden.begin(), golden.end());
    // A byte other than 0, so that a parse which ends the buffer with a 0 there and does not put
    // the old value back is caught below.
    bytes.push_back('#');
    // The size leaves out the extra byte: it is writable room, not part of the packet.
    auto reader = CreateXMLPacketDeserializerInPlace(bytes.data(), static_cast<uint32_t>(golden.size()), 0);
    back.Load(*reader);
    EXPECT_TRUE(back == MakeSample());
    EXPECT_EQ(bytes.back(), '#');

    // In turn: a document cut in the middle, an end tag of another name, an attribute given twice,
    // an unknown entity, and a well-formed document with the wrong root. Line breaks ahead of the
    // faults in the second, third and fourth make the reported line worth comparing.
    const std::string broken[] = {
        Golden().substr(0, Golden().size() / 2),
        std::string(kBom) + kDeclaration + "<XML_SERIALIZER>\r\n  <A>\r\n</B></XML_SERIALIZER>",
        "<XML_SERIALIZER>\n<A x=\"1\n\" x=\"2\"/>\n</XML_SERIALIZER>",
        "<XML_SERIALIZER>\n<A>&unknown;</A>\n</XML_SERIALIZER>",
        "<other/>",
    };
    for (const std::string& packet : broken) {
        Common::Error copied, inPlace;
        try {
            Reader(packet);
        } catch (const Common::Error& e) {
            copied = e;
        }
        std::vector<uint8_t> writable(packet.begin(), packet.end());
        writable.push_back(0);
        try {
            CreateXMLPacketDeserializerInPlace(writable.data(), static_cast<uint32_t>(packet.size()), 0);
        } catch (const Common::Error& e) {
            inPlace = e;
        }
        // Makes sure that the copy was refused; without it two default errors would compare equal
        // and the case would prove nothing.
        ASSERT_EQ(copied.Code(), 0x9c0007u) << packet;
        EXPECT_EQ(inPlace.Code(), copied.Code()) << packet;
        EXPECT_EQ(inPlace.NarrowText(), copied.NarrowText()) << packet;
        for (const char* name : {"line", "column"}) {
            // Both start at -1, so a value that neither call sets, as with the wrong root,
            // compares equal as well.
            int64_t a = -1, b = -1;
            EXPECT_EQ(inPlace.GetIntParameter(name, a), copied.GetIntParameter(name, b)) << packet;
            EXPECT_EQ(a, b) << name << " " << packet;
        }
        // The wrong root is refused after a successful parse and has no cause; the other packets
        // carry the parser's reason.
        EXPECT_EQ(inPlace.Reason().Code(), copied.Reason().Code()) << packet;
        std::u16string reasonA, reasonB;
        inPlace.Reason().GetStringParameter("reason", reasonA);
        copied.Reason().GetStringParameter("reason", reasonB);
        EXPECT_EQ(reasonA, reasonB) << packet;
    }
}

// A body of 64 KiB and more, as a call carries it: its Base64 inside the packet's text is
// the base64 tool's, byte for byte, and it reads back whole from a copy, in place, and from
// the text of an element that has fields too.
TEST(XmlPacketBlobs, LargeBodiesAreTheToolsBase64AndReadBackWhole)
{
    // Divided by 3, the first three sizes leave 1, 2 and 0 bytes, so their Base64 ends in two, one
    // and no padding characters. 1 MiB leaves 1 again.
    for (size_t size : {size_t(65536), size_t(65537), size_t(65538), size_t(1) << 20}) {
        std::vector<uint8_t> blob(size);
        // 167 is odd, so the product runs through all 256 byte values before it repeats. The
        // shifted term adds 1 every 512 bytes: blob[0] is 0 and blob[512] is 1, so a block that
        // lands in the wrong place shows.
        for (size_t i = 0; i < size; ++i)
            blob[i] = static_cast<uint8_t>(i * 167 + (i >> 9));
        TestShell::TempPath raw("blob.bin");
        raw.Write(std::string(blob.begin(), blob.end()));
        // The option -w0 turns off line wrapping, so the output is one line that can stand between
        // the tags as it is.
        TestShell::Result tool = TestShell::Run("base64 -w0 " + raw.Path());
        ASSERT_EQ(tool.status, 0);

        auto writer = CreateXMLPacketSerializer(kXmlDeclaration);
        writer->BeginField(FieldInfo("request_TestEcho_Echo"));
        writer->Write(FieldInfo("data"), blob);
        writer->Write(FieldInfo("user"), std::u16string(u"\u00FCser"));
        writer->EndField(FieldInfo("request_TestEcho_Echo"));
        {
            // The write with an empty FieldInfo lands in the text of the element opened here. The
            // block's end closes that element before GetOutput is called.
            SerializerFieldScope unnamed(*writer, "Unnamed");
            writer->Write(FieldInfo(), blob);
        }
        const std::string packet = Text(writer->GetOutput());
        EXPECT_EQ(packet, kBom + std::string(kDeclaration) + "<XML_SERIALIZER>\r\n  <request_TestEcho_Echo>\r\n    <data>" +
                              tool.output + "</data>\r\n    <user>\xC3\xBCser</user>\r\n  </request_TestEcho_Echo>\r\n  <Unnamed>" +
                              tool.output + "</Unnamed>\r\n</XML_SERIALIZER>\r\n")
            << size;

        // The in-place reader works in its own copy and leaves no packet in it, so `packet` stays
        // whole for the other reader.
        std::vector<uint8_t> writable(packet.begin(), packet.end());
        writable.push_back('#');
        std::unique_ptr<Deserializer> readers[] = {
            Reader(packet),
            CreateXMLPacketDeserializerInPlace(writable.data(), static_cast<uint32_t>(packet.size()), 0),
        };
        for (std::unique_ptr<Deserializer>& d : readers) {
            // The three old bytes in `data` show that a read replaces the content and does not
            // append to it.
            std::vector<uint8_t> data = {1, 2, 3}, unnamed;
            std::u16string user;
            d->BeginField(FieldInfo("request_TestEcho_Echo"));
            // Fields are taken in the order they were written. The reader does not search, so
            // swapping the reads of data and user would fail both.
            d->Read(FieldInfo("data"), data);
            d->Read(FieldInfo("user"), user);
            d->EndField(FieldInfo("request_TestEcho_Echo"));
            d->BeginField(FieldInfo("Unnamed"));
            d->Read(FieldInfo(), unnamed);
            d->EndField(FieldInfo("Unnamed"));
            EXPECT_TRUE(data == blob) << size;
            EXPECT_TRUE(unnamed == blob) << size;
            EXPECT_EQ(user, u"\u00FCser");
        }
        EXPECT_EQ(writable.back(), '#');
    }

    // A text held in UTF-16 (a reference in it, a child beside it) reads as well; one that
    // is no Base64 leaves the value as it was.
    struct Case {
        const char* text;
        bool reads;
    };
    // QUJD is the Base64 of ABC. The character reference stands for J, and the child splits the
    // text in two. The last two cases fail on a character outside the alphabet and on a length
    // that is no multiple of 4.
    for (const Case& c : {Case{"QUJD", true}, Case{"QU&#74;D", true}, Case{"QU<a/>JD", true}, Case{"QUJD!", false},
                          Case{"QUJ", false}}) {
        std::unique_ptr<Deserializer> d = Body(std::string("<B>") + c.text + "</B>");
        std::vector<uint8_t> value = {7};
        const uint32_t code = CodeOf([&] { d->Read(FieldInfo("B"), value); });
        EXPECT_EQ(code, c.reads ? 0u : 0x9c0004u) << c.text;
        EXPECT_TRUE(value == (c.reads ? std::vector<uint8_t>{'A', 'B', 'C'} : std::vector<uint8_t>{7})) << c.text;
    }
}

TEST(XmlPacketFlags, OutputForms)
{
    const std::string indented = "<XML_SERIALIZER>\r\n  <A>1</A>\r\n  <B version=\"2\">\r\n    <C>x</C>\r\n  </B>\r\n"
                                 "</XML_SERIALIZER>\r\n";
    // Without indentation the line break at the very end still remains.
    const std::string flat = "<XML_SERIALIZER><A>1</A><B version=\"2\"><C>x</C></B></XML_SERIALIZER>\r\n";
    const std::string head = kBom + std::string(kDeclaration);
    struct Case {
        uint32_t flags;
        std::string expected;
    } cases[] = {
        {0, indented},
        {1, flat},
        {2, head + indented},
        {3, head + flat},
        {4, indented},  // an unknown bit changes nothing
    };
    for (const Case& c : cases) {
        auto w = CreateXMLPacketSerializer(c.flags);
        w->Write("A", 1u);
        // The version belongs to the field's description, so EndField below gets the same name and
        // version as BeginField.
        w->BeginField(FieldInfo("B", 2));
        w->Write("C", std::string("x"));
        w->EndField(FieldInfo("B", 2));
        EXPECT_EQ(Text(w->GetOutput()), c.expected) << c.flags;
        // GetFlags reports the word set by SetFlags, not the format passed at creation, so it is 0
        // even for format 3.
        EXPECT_EQ(w->GetFlags(), 0u);
    }
}

TEST(XmlPacketFlags, BinaryBytesLaidOutByHand)
{
    // Bytes set out by hand pin the layout itself; a round trip alone would still pass if writer
    // and reader changed together.
    auto w = CreateXMLPacketSerializer(kXmlBinary);
    w->Write("A", 1u);
    std::vector<uint8_t> expected = {'B', 'X', 'M', 'L', 1, 0, 0, 0,
                                     14, 0, 'X', 'M', 'L', '_', 'S', 'E', 'R', 'I', 'A', 'L', 'I', 'Z', 'E', 'R',
                                     0, 0, 0, 0,  // no attributes
                                     0, 0, 0, 0,  // no text
                                     1, 0, 0, 0,  // one child
                                     1, 0, 'A', 0, 0, 0, 0, 1, 0, 0, 0, '1', 0, 0, 0, 0, 0,
                                     0, 0, 0, 0};  // its tail
    EXPECT_EQ(w->GetOutput(), expected);
}

TEST(XmlPacketWriter, UnnamedValuesAndBadText)
{
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    {
        SerializerFieldScope state(*w, "State");
        SerializeUnnamedULong(*w, 12);
    }
    // The write stores the text unchecked. The tree is examined only when it is written out, so
    // the error comes from GetOutput.
    w->Write(FieldInfo("V", 0), std::u16string(u"\u0001"));  // no XML character
    Common::Error e;
    try {
        w->GetOutput();
    } catch (const Common::Error& x) {
        e = x;
    }
    EXPECT_EQ(e.Code(), 0x40007u);

    // The same State without the bad V succeeds, so it was V that failed the first writer.
    auto ok = CreateXMLPacketSerializer(kXmlNoIndent);
    {
        SerializerFieldScope state(*ok, "State");
        SerializeUnnamedULong(*ok, 12);
    }
    EXPECT_EQ(Text(ok->GetOutput()), "<XML_SERIALIZER><State>12</State></XML_SERIALIZER>\r\n");
}

TEST(XmlPacketWriter, EndFieldMustMatch)
{
    auto w = CreateXMLPacketSerializer(0);
    // Fails on the empty stack, while the next failure is a name that differs from the open A.
    // Neither pops anything, which is why A can still be closed.
    EXPECT_EQ(CodeOf([&] { w->EndField("A"); }), 0x9c0001u);
    w->BeginField("A");
    EXPECT_EQ(CodeOf([&] { w->EndField("B"); }), 0x9c0001u);
    EXPECT_EQ(CodeOf([&] { w->EndField("A"); }), 0u);
    // Unnamed fields open nothing and close nothing.
    EXPECT_EQ(CodeOf([&] { w->EndField(FieldInfo()); }), 0u);
}

// ---- the reading rules --------------------------------------------------------------------

TEST(XmlPacketReading, ValueTexts)
{
    struct Case {
        const char* body;
        // A std::function per case lets one table hold reads of different types; each returns its
        // value as text.
        std::function<std::string(Deserializer&)> read;
        // 0x9c0004 stands for a field that was found but whose text does not convert, 0x9c0002 for
        // one that was not the next child.
        uint32_t code;
        std::string value;
    } cases[] = {
        {"<A>12abc</A>", [](Deserializer& d) { uint32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0, "12"},
        {"<A> 7</A>", [](Deserializer& d) { uint32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0, "7"},
        {"<A>abc</A>", [](Deserializer& d) { uint32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A/>", [](Deserializer& d) { uint32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A/>", [](Deserializer& d) { int64_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A/>", [](Deserializer& d) { bool v = false; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A/>", [](Deserializer& d) { double v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A/>", [](Deserializer& d) { Common::GUID v; d.Read("A", v); return Common::GuidToString(v); }, 0x9c0004, ""},
        {"<A/>", [](Deserializer& d) { std::u16string v = u"x"; d.Read("A", v); return Common::WideToUtf8(v); }, 0, ""},
        {"<A/>", [](Deserializer& d) { std::vector<uint8_t> v{1}; d.Read("A", v); return std::to_string(v.size()); }, 0, "0"},
        {"<A>255</A>", [](Deserializer& d) { uint8_t v = 0; d.Read("A", v); return std::to_string(v); }, 0, "255"},
        {"<A>256</A>", [](Deserializer& d) { uint8_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A>-5</A>", [](Deserializer& d) { int32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0, "-5"},
        {"<A>-5</A>", [](Deserializer& d) { uint32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A>-32769</A>", [](Deserializer& d) { int16_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0004, ""},
        {"<A>2</A>", [](Deserializer& d) { bool v = false; d.Read("A", v); return std::to_string(v); }, 0, "1"},
        {"<A>1e3</A>", [](Deserializer& d) { double v = 0; d.Read("A", v); return std::to_string(v); }, 0, "1000.000000"},
        {"<A>not base64!</A>", [](Deserializer& d) { std::vector<uint8_t> v; d.Read("A", v); return std::string(); }, 0x9c0004, ""},
        {"<A>6b29fc40-ca47-1067-b31d-00dd010662da</A>", [](Deserializer& d) { Common::GUID v; d.Read("A", v); return Common::GuidToString(v); }, 0, kGuidText},
        {"<A>{6B29FC40-CA47-1067-B31D-00DD010662DA}</A>", [](Deserializer& d) { Common::GUID v; d.Read("A", v); return Common::GuidToString(v); }, 0x9c0004, ""},
        // U+0141 and U+0130 have the low bytes of "A" and "0": not hexadecimal digits.
        {"<A>6B29FC40-CA47-1067-B31D-00DD010662D\xC5\x81</A>", [](Deserializer& d) { Common::GUID v; d.Read("A", v); return Common::GuidToString(v); }, 0x9c0004, ""},
        {"<A>6B29FC40-CA47-1067-B31D-00DD010662\xC4\xB0" "A</A>", [](Deserializer& d) { Common::GUID v; d.Read("A", v); return Common::GuidToString(v); }, 0x9c0004, ""},
        {"<A>\xC3\xBF\xC4\x80</A>", [](Deserializer& d) { std::string v; d.Read("A", v); return v; }, 0, "\xFF"},  // low bytes
        {"<B>1</B>", [](Deserializer& d) { uint32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0002, ""},
        {"", [](Deserializer& d) { uint32_t v = 0; d.Read("A", v); return std::to_string(v); }, 0x9c0002, ""},
    };
    for (const Case& c : cases) {
        auto d = Body(c.body);
        std::string value;
        uint32_t code = CodeOf([&] { value = c.read(*d); });
        EXPECT_EQ(code, c.code) << c.body;
        // The value counts only if the read succeeded. The one expected text with a zero byte in
        // it is built with an explicit length, because a C string would end there.
        if (c.code == 0) {
            // "\xFF" then U+0100 narrowed: 0xFF and 0x00.
            std::string expected = c.value == "\xFF" ? std::string("\xFF\x00", 2) : c.value;
            EXPECT_EQ(value, expected) << c.body;
        }
        // A failed read leaves the reader in its element: the root is current again.
        EXPECT_EQ(d->GetCurrentVersion(), 0u) << c.body;
    }
}

TEST(XmlPacketReading, MissingMiddleFieldFailsTheRest)
{
    // Each failed read still uses up a child: the reads of B and C take C and D, so nothing is
    // left and the next name is empty. The targets keep their 0.
    auto d = Body("<A>1</A><C>3</C><D>4</D>");
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(CodeOf([&] { d->Read("A", a); }), 0u);
    EXPECT_EQ(CodeOf([&] { d->Read("B", b); }), 0x9c0002u);  // takes "C"
    EXPECT_EQ(CodeOf([&] { d->Read("C", c); }), 0x9c0002u);  // "D" is next
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(d->GetNextFieldName(), "");
}

TEST(XmlPacketReading, VersionInheritance)
{
    // The versions come to 7 outside, 2 in R, 2 inherited in S, 5 in T and 5 inherited in U. Each
    // frame keeps its own number, so closing T brings back the 2 of S.
    auto d = Body("<R version=\"2\"><S><T version=\"5\"><U/></T></S><V version=\"0\"/><W version=\"x\"/></R>", 7);
    EXPECT_EQ(d->GetCurrentVersion(), 7u);
    d->BeginField("R");
    EXPECT_EQ(d->GetCurrentVersion(), 2u);
    d->BeginField("S");
    EXPECT_EQ(d->GetCurrentVersion(), 2u);
    d->BeginField("T");
    EXPECT_EQ(d->GetCurrentVersion(), 5u);
    d->BeginField("U");
    EXPECT_EQ(d->GetCurrentVersion(), 5u);
    d->EndField("U");
    d->EndField("T");
    d->EndField("S");
    EXPECT_EQ(d->GetCurrentVersion(), 2u);
    d->BeginField("V");
    EXPECT_EQ(d->GetCurrentVersion(), 2u);  // version 0 is no version of its own
    d->EndField("V");
    d->BeginField("W");
    EXPECT_EQ(d->GetCurrentVersion(), 2u);  // nor is one that is no number
    d->EndField("W");
    d->EndField("R");
    EXPECT_EQ(d->GetCurrentVersion(), 7u);
}

TEST(XmlPacketReading, TolerantReadsFollowTheVersion)
{
    // A leaf lacking "Text": at version 0 the field is passed over, at version 3 it fails.
    const std::string body = "<Single><Number>4</Number><Next><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark>"
                             "</raw_ptr></shared_ptr></Next></Single>";
    Leaf leaf;
    // A text to recognise: a tolerated missing field must leave the old value and not clear it.
    leaf.Text = u"kept";
    auto d = Body(body);
    LoadField(*d, "Single", leaf);
    EXPECT_EQ(leaf.Number, 4u);
    EXPECT_EQ(leaf.Text, u"kept");

    // Only the base version differs. Single has no version of its own and inherits the 3, so the
    // missing field now ends the read.
    auto strict = Body(body, 3);
    EXPECT_EQ(CodeOf([&] { LoadField(*strict, "Single", leaf); }), 0x9c0002u);
}

TEST(XmlPacketReading, EmptyPacketAndEmptyElements)
{
    std::vector<std::unique_ptr<Deserializer>> empties;
    // Size 0 alone makes a packet empty, whether the pointer is null or not; neither of the two is
    // parsed.
    empties.push_back(CreateXMLPacketDeserializer(nullptr, 0, 0));
    empties.push_back(CreateXMLPacketDeserializer("x", 0, 0));
    for (auto& d : empties) {
        uint32_t v = 0;
        // With no frame at all, entering and reading give 0x9c0003, while closing and asking for
        // the version give 0x9c0002.
        EXPECT_EQ(CodeOf([&] { d->BeginField("A"); }), 0x9c0003u);
        EXPECT_EQ(CodeOf([&] { d->Read("A", v); }), 0x9c0003u);
        EXPECT_EQ(CodeOf([&] { d->Read(FieldInfo(), v); }), 0x9c0003u);
        EXPECT_EQ(CodeOf([&] { d->GetCurrentVersion(); }), 0x9c0002u);
        EXPECT_EQ(CodeOf([&] { d->EndField("A"); }), 0x9c0002u);
        EXPECT_EQ(d->GetNextFieldName(), "");
        // An empty name opens nothing, even here.
        EXPECT_EQ(CodeOf([&] { d->BeginField(FieldInfo()); }), 0u);
    }

    // An empty element: strings and blobs are empty, the forms have no items.
    auto d = Body("<Names><vector/></Names><S/>");
    // The old content shows that an empty element empties the target and does not leave it alone.
    std::vector<std::u16string> names = {u"old"};
    LoadField(*d, "Names", names);
    EXPECT_TRUE(names.empty());
    std::string s = "old";
    d->Read("S", s);
    EXPECT_EQ(s, "");
}

TEST(XmlPacketReading, LookAheadAtTheEnd)
{
    auto d = Body("<A>1</A><vector><item>a</item><other/><item>b</item></vector>");
    // Looking does not move the cursor: both calls see A, and the read below still gets it.
    EXPECT_EQ(d->GetNextFieldName(), "A");
    EXPECT_EQ(d->PeekField(), FieldInfo("A"));
    uint32_t a = 0;
    d->Read("A", a);
    EXPECT_EQ(d->GetNextFieldName(), "vector");

    // The reader stops at the first field that is no item; closing passes over the rest.
    std::vector<std::u16string> v;
    DeserializeWStringVector(*d, v);
    EXPECT_EQ(v, std::vector<std::u16string>{u"a"});
    // The item b is not reached: vector was left as a whole, and it was the root's last child.
    EXPECT_EQ(d->GetNextFieldName(), "");
    EXPECT_EQ(d->GetNextFieldInfo().Version, 0u);
    EXPECT_EQ(CodeOf([&] { d->BeginField("X"); }), 0x9c0002u);
    EXPECT_EQ(CodeOf([&] { d->EndField("A"); }), 0x9c0002u);  // the root is no field
}

TEST(XmlPacketReading, EndFieldChecksTheField)
{
    auto d = Body("<A><B/></A>");
    d->BeginField("A");
    // B is the next child, not the open field, so closing it fails; A stays open and can be closed
    // next.
    EXPECT_EQ(CodeOf([&] { d->EndField("B"); }), 0x9c0002u);
    EXPECT_EQ(CodeOf([&] { d->EndField("A"); }), 0u);
}

TEST(XmlPacketReading, PacketsThatAreNone)
{
    // A foreign root, a missing end tag, plain text, a binary packet that breaks off, zero bytes,
    // and an entity defined in a DOCTYPE. The zero bytes need an explicit length, as a C string
    // would be empty.
    struct Case {
        std::string bytes;
    } cases[] = {
        {"<other/>"}, {"<XML_SERIALIZER>"}, {"not xml"}, {"BXML\x01"}, {std::string("\0\0\0", 3)},
        {"<!DOCTYPE XML_SERIALIZER [<!ENTITY e \"x\">]><XML_SERIALIZER>&e;</XML_SERIALIZER>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOf([&] { Reader(c.bytes); }), 0x9c0007u) << c.bytes;
    // A null pointer counts as an empty packet only with size 0.
    EXPECT_EQ(CodeOf([&] { CreateXMLPacketDeserializer(nullptr, 5, 0); }), 0x9c0007u);
}

// A packet beyond the XML reader's budget is no packet either; the cause says why.
TEST(XmlPacketReading, APacketBeyondTheParseBudgetIsRefusedWithItsCause)
{
    std::string bytes = "<XML_SERIALIZER>";
    // Room for 4,194,304 elements of 4 bytes each, 16 MiB, and for the last element and the
    // closing tag, so that the string is not regrown and copied in the loop.
    bytes.reserve(bytes.size() + 4 * (4u << 20) + 40);
    // The bound is included, which makes 4,194,305 children, one more than 4u << 20.
    for (size_t i = 0; i <= (4u << 20); ++i)
        bytes += "<a/>";
    bytes += "</XML_SERIALIZER>";
    try {
        Reader(bytes);
        // Reached only if the packet was accepted; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "read";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x9c0007u);
        EXPECT_EQ(e.Reason().Code(), 0x40006u);
    }
}

// ---- scopes -------------------------------------------------------------------------------

TEST(FieldScopes, CloseErrorsAreLoggedAtLevelFourAndDropped)
{
    // Collects what is logged. A scope closes in its destructor, which must not let an exception
    // out, so a failed close shows only in the log.
    CommonTesting::ScopedSink sink;
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    {
        SerializerFieldScope a(*w, "A");
        w->BeginField("B");  // left open: closing "A" fails
    }
    // The scope's EndField finds B on top of the stack and not A, hence the writer's code
    // 0x9c0001.
    EXPECT_EQ(sink->Count(4, 0x9c0001), 1u);

    auto d = Body("<A/>");
    {
        DeserializerFieldScope a(*d, "A");
        d->EndField("A");  // closed already: the scope's closing fails
    }
    // Only the root is left when the scope closes, which gives the reader's code 0x9c0002.
    EXPECT_EQ(sink->Count(4, 0x9c0002), 1u);

    // A dismissed scope closes nothing.
    auto d2 = Body("<A/>");
    {
        DeserializerFieldScope a(*d2, "A");
        a.Dismiss();
    }
    // A was not closed, so the reader still stands inside it and sees no child. The count below
    // stays at 1, as no close was tried.
    EXPECT_EQ(d2->GetNextFieldName(), "");
    EXPECT_EQ(sink->Count(4, 0x9c0002), 1u);
}

TEST(FieldScopes, ScopesCloseWhileAnErrorPasses)
{
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    try {
        // Unwinding destroys the scope and closes A before the handler runs, so B below becomes a
        // sibling of A and not its child.
        SerializerFieldScope a(*w, "A");
        w->Write("X", 1u);
        throw Common::Error(1, 2);
    } catch (const Common::Error&) {
    }
    w->Write("B", 2u);
    EXPECT_EQ(Text(w->GetOutput()), "<XML_SERIALIZER><A><X>1</X></A><B>2</B></XML_SERIALIZER>\r\n");

    auto d = Body("<A><X>z</X></A><B>2</B>");
    uint32_t x = 0, b = 0;
    // Two levels are undone here: the failed read leaves X, and the scope leaves A. The reader is
    // then back at the root with B next.
    EXPECT_EQ(CodeOf([&] {
                  DeserializerFieldScope a(*d, "A");
                  d->Read("X", x);
              }),
              0x9c0004u);
    d->Read("B", b);
    EXPECT_EQ(b, 2u);
}

TEST(FieldScopes, FlagsScope)
{
    auto w = CreateXMLPacketSerializer(0);
    {
        // The word goes from 0 to 3, to 1, back to 3 and back to 0: a scope that changed it
        // restores what it found.
        SerializerFlagsScope outer(*w, 3);
        EXPECT_TRUE(outer.IsActive());
        EXPECT_EQ(outer.FieldVersion(), 3u);
        EXPECT_EQ(w->GetFlags(), 3u);
        {
            // The word is 3 already, so this scope changes nothing, is inactive and gives field
            // version 0, for which no attribute is written.
            SerializerFlagsScope same(*w, 3);
            EXPECT_FALSE(same.IsActive());
            EXPECT_EQ(same.FieldVersion(), 0u);
            // A scope for 0 is inactive too and leaves the 3 in force.
            SerializerFlagsScope none(*w, 0);
            EXPECT_FALSE(none.IsActive());
            SerializerFlagsScope other(*w, 1);
            EXPECT_EQ(w->GetFlags(), 1u);
        }
        EXPECT_EQ(w->GetFlags(), 3u);
    }
    EXPECT_EQ(w->GetFlags(), 0u);

    // A nested record: the field carries the version only where the word had to change.
    auto r = CreateXMLPacketSerializer(kXmlNoIndent);
    {
        SerializerRecordScope outer(*r, "Outer", 1);
        EXPECT_EQ(r->GetFlags(), 1u);
        SerializerRecordScope same(*r, "Same", 1);
        // Closed by hand, since Inner would otherwise be opened inside Same.
        same.Close();
        SerializerRecordScope inner(*r, "Inner", 2);
    }
    EXPECT_EQ(r->GetFlags(), 0u);
    EXPECT_EQ(Text(r->GetOutput()), "<XML_SERIALIZER><Outer version=\"1\"><Same/><Inner version=\"2\"/></Outer>"
                                    "</XML_SERIALIZER>\r\n");
}

// ---- generic forms ------------------------------------------------------------------------

class Blank : public Shape {
public:
    void Serialize(Serializer&) const override {}
    void Deserialize(Deserializer&) override {}
    // The reader refuses class ID 0, although the writer puts it down like any other.
    uint32_t GetClassID() const override { return 0; }
    uint32_t Size() const override { return 0; }
};

// Has an ID without a registered factory, so it can be written but not created on reading.
class Square : public Shape {
public:
    void Serialize(Serializer& s) const override { s.Write("Side", 2u); }
    void Deserialize(Deserializer&) override {}
    uint32_t GetClassID() const override { return 9; }
    uint32_t Size() const override { return 2; }
};

TEST(GenericForms, PolymorphicClassZeroAndUnregistered)
{
    RegisterShapes();
    struct Case {
        boost::shared_ptr<Shape> shape;
        std::string expected;
        uint32_t code;
    } cases[] = {
        {boost::make_shared<Blank>(),
         "<P><shared_ptr><ClassID>0</ClassID><Object/></shared_ptr></P>", 0x9c0006},
        {boost::make_shared<Square>(),
         "<P><shared_ptr><ClassID>9</ClassID><Object><Side>2</Side></Object></shared_ptr></P>", 0x9c0005},
    };
    for (const Case& c : cases) {
        auto w = CreateXMLPacketSerializer(kXmlNoIndent);
        // Writing takes both shapes; the refusal comes at the read, with 0x9c0006 for ID 0 and
        // 0x9c0005 for an ID without a factory.
        SaveField(*w, "P", c.shape);
        std::string out = Text(w->GetOutput());
        EXPECT_EQ(out, "<XML_SERIALIZER>" + c.expected + "</XML_SERIALIZER>\r\n");

        // A second pointer to the target's object, so that the comparison below shows it is still
        // the same one.
        auto circle = boost::make_shared<Circle>();
        boost::shared_ptr<Shape> target = circle;
        auto d = Reader(out);
        EXPECT_EQ(CodeOf([&] { LoadField(*d, "P", target); }), c.code);
        EXPECT_EQ(target, circle);  // left as it was
    }

    // A "shared_ptr" whose first field is not "ClassID" holds nothing.
    boost::shared_ptr<Shape> target = boost::make_shared<Circle>();
    auto d = Body("<P><shared_ptr><Other/></shared_ptr></P>");
    LoadField(*d, "P", target);
    EXPECT_FALSE(target);
}

TEST(GenericForms, StringMapKeepsKeyOrderAndTheFirstOfATwiceReadKey)
{
    // Given out of order. The keys sort as text, so 10 comes before 2.
    const StringMap map = {{u"2", u"b\u00e9"}, {u"1", u"a"}, {u"10", u""}};
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    SaveStringMap(*w, map);
    const std::string out = Text(w->GetOutput());
    EXPECT_EQ(out, "<XML_SERIALIZER><map><item><first>1</first><second>a</second></item>"
                   "<item><first>10</first><second/></item>"
                   "<item><first>2</first><second>b\xc3\xa9</second></item></map></XML_SERIALIZER>\r\n");
    StringMap back = {{u"old", u"x"}};
    auto d = Reader(out);
    LoadStringMap(*d, back);
    EXPECT_EQ(back, map);

    auto twice = Body("<map><item><first>k</first><second>1</second></item>"
                      "<item><first>k</first><second>2</second></item></map>");
    // `back` still holds the three entries from above, which the load removes. Of the two values
    // for k, the first, 1, stays.
    LoadStringMap(*twice, back);
    EXPECT_EQ(back, (StringMap{{u"k", u"1"}}));
}

TEST(GenericForms, ContainerReaders)
{
    // Readers empty the target; the generic map keeps the last value of a key read twice
    // (the name/value map of events keeps the first, events/event_test.cpp).
    auto d = Body("<list><item>6B29FC40-CA47-1067-B31D-00DD010662DA</item></list>"
                  "<map><item><first>k</first><second>1</second></item>"
                  "<item><first>k</first><second>2</second></item></map>"
                  "<set><item>b</item><item>a</item><item>b</item></set>");
    // Two old elements against one in the packet, so a reader that overwrites without emptying the
    // list would be caught. The three loads below follow the order of the elements in the body.
    std::list<Common::GUID> guids = {Common::GUID(), Common::GUID()};
    DeserializeGuidList(*d, guids);
    EXPECT_EQ(guids, std::list<Common::GUID>{TheGuid()});
    std::map<std::string, std::u16string> map = {{"old", u"x"}};
    Load(*d, map);
    EXPECT_EQ(map, (ParametersMap{{"k", u"2"}}));
    std::set<std::u16string> set;
    Load(*d, set);
    EXPECT_EQ(set, (std::set<std::u16string>{u"a", u"b"}));

    // An item that fails stays as a default last element.
    auto bad = Body("<vector><item>1</item><item>x</item><item>3</item></vector>");
    std::vector<uint32_t> numbers;
    // The element is appended before its value is read, so the bad x leaves a 0 behind; the third
    // item is not reached.
    EXPECT_EQ(CodeOf([&] { DeserializeULongVector(*bad, numbers); }), 0x9c0004u);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 0}));

    // Lists of lists.
    std::vector<std::vector<std::u16string>> paths = {{u"a", u"b"}, {}, {u"c"}};
    // The empty list in the middle has to survive as an empty element, or c would move up to
    // second place.
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    SerializeWStringVectorVector(*w, paths);
    std::string out = Text(w->GetOutput());
    EXPECT_EQ(out, "<XML_SERIALIZER><vector><item><vector><item>a</item><item>b</item></vector></item>"
                   "<item><vector/></item><item><vector><item>c</item></vector></item></vector>"
                   "</XML_SERIALIZER>\r\n");
    std::vector<std::vector<std::u16string>> back;
    // The temporary reader lives until the end of this statement, long enough for the call.
    DeserializeWStringVectorVector(*Reader(out), back);
    EXPECT_EQ(back, paths);
}

TEST(GenericForms, OptionalCheckedAndPointerReaders)
{
    // A null optional read resets the target; asking its value then fails.
    Core::Optional<uint32_t> opt = 5u;
    // One body serves four reads in turn, so their order is fixed, and the raw_ptr read that fails
    // has to leave the reader at the root for the shared_ptr after it.
    auto d = Body("<optional_type><is_null>1</is_null><value>9</value></optional_type>"
                  "<checked_type><is_init>0</is_init></checked_type>"
                  "<raw_ptr><ptr_mark>5</ptr_mark><ptr_value><Number>8</Number></ptr_value></raw_ptr>"
                  "<shared_ptr><raw_ptr><ptr_mark>1</ptr_mark></raw_ptr></shared_ptr>");
    DeserializeOptional(*d, opt);
    // The 9 beside the null mark is ignored, and closing the element passes over it.
    EXPECT_TRUE(opt.IsNull());
    EXPECT_EQ(CodeOf([&] { opt.Value(); }), 0xac0001u);

    // Starts out set with 7; an is_init of 0 has to clear both the flag and the value.
    Checked<uint32_t> checked(7);
    Load(*d, checked);
    EXPECT_FALSE(checked.IsSet);
    EXPECT_EQ(checked.Value, 0u);

    // A mark other than 0 and 1 is damage, not a present object.
    EXPECT_EQ(CodeOf([&] { DeserializeRawPtr<Leaf>(*d); }), 0x9c0004u);
    // The returned object belongs to `leaf` and does not need the temporary reader, which is gone
    // after this statement.
    std::unique_ptr<Leaf> leaf = DeserializeRawPtr<Leaf>(
        *Body("<raw_ptr><ptr_mark>1</ptr_mark><ptr_value><Number>8</Number></ptr_value></raw_ptr>"));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->Number, 8u);

    // A mark of 1 without "ptr_value" fails and leaves the target as it was.
    auto kept = boost::make_shared<Leaf>();
    boost::shared_ptr<Leaf> target = kept;
    EXPECT_EQ(CodeOf([&] { DeserializeSharedPtr(*d, target); }), 0x9c0002u);
    EXPECT_EQ(target, kept);

    // Reading a null optional's value that was never set.
    Core::Optional<int64_t> none;
    EXPECT_EQ(CodeOf([&] { none.Value(); }), 0xac0001u);
    LoadOptionalInt64(*Body("<optional_type><is_null>0</is_null><value>-4</value></optional_type>"), none);
    EXPECT_EQ(none.Value(), -4);
}

TEST(GenericForms, EnumerationsByName)
{
    CommonTesting::ScopedSink sink;
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    SaveEnum(*w, "Colour", Colour::Green, kColourNames);
    // Neither 9 nor -1 has a name: the number is written in its place and the error goes to the
    // log, so the record is still complete.
    SaveEnum(*w, "Colour", static_cast<Colour>(9), kColourNames);
    SaveEnum(*w, "Colour", static_cast<Colour>(-1), kColourNames);
    EXPECT_EQ(Text(w->GetOutput()), "<XML_SERIALIZER><Colour>COLOUR_GREEN</Colour><Colour>9</Colour>"
                                    "<Colour>-1</Colour></XML_SERIALIZER>\r\n");
    std::vector<std::u16string> texts;
    for (const auto& e : sink->Errors())
        if (e.level == 3 && e.error.Code() == 0x9c0008)
            texts.push_back(e.error.Text());
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"Invalid enum value: 9", u"Invalid enum value: -1"}));

    // A text that is no name falls back to its leading number, 7x to 7, and to 0 when there is
    // none or it does not fit, as with 99999999999. Case counts in names: colour_green gives 0,
    // not Green. `named` is the expected return value.
    struct Case {
        const char* text;
        int32_t value;
        bool named;
    } cases[] = {
        {"COLOUR_RED", 0, true}, {"COLOUR_GREEN", 1, true}, {"colour_green", 0, false},
        {"7x", 7, false},        {" -3", -3, false},        {"BOGUS", 0, false},
        {"99999999999", 0, false},
    };
    for (const Case& c : cases) {
        auto d = Body(std::string("<Colour>") + c.text + "</Colour>");
        // Starts as Green, which is 1, so that a result of 0 shows it was assigned.
        Colour v = Colour::Green;
        EXPECT_EQ(LoadEnum(*d, "Colour", v, kColourNames), c.named) << c.text;
        EXPECT_EQ(static_cast<int32_t>(v), c.value) << c.text;
    }
    // 2 come from the writes without a name, 5 from the texts in the table that are no name.
    EXPECT_EQ(sink->Count(3, 0x9c0008), 2u + 5u);
}

TEST(GenericForms, ToDecimalString)
{
    EXPECT_EQ(ToDecimalString(0), "0");
    EXPECT_EQ(ToDecimalString(-1), "-1");
    EXPECT_EQ(ToDecimalString(2147483647), "2147483647");
    // The lowest value is the edge case: its positive counterpart does not fit a signed 32-bit
    // number.
    EXPECT_EQ(ToDecimalString(-2147483647 - 1), "-2147483648");
}

// ---- the factory registry -----------------------------------------------------------------

class Counted : public Serializable {
public:
    // The mark tells which factory made the object; the class ID cannot, as it is 1000 for all of
    // them.
    explicit Counted(uint32_t mark) : Mark(mark) {}
    void Serialize(Serializer&) const override {}
    void Deserialize(Deserializer&) override {}
    uint32_t GetClassID() const override { return 1000; }
    uint32_t Mark;
};

class MarkFactory : public ObjectFactory {
public:
    explicit MarkFactory(uint32_t mark) : m_mark(mark) {}
    std::unique_ptr<Serializable> Create() override { return std::unique_ptr<Serializable>(new Counted(m_mark)); }

private:
    uint32_t m_mark;
};

// 0 means no object or one of another class, so the marks in use start at 1. dynamic_cast on a
// null pointer gives null, which covers an unregistered ID.
uint32_t MarkOf(uint32_t classId)
{
    std::unique_ptr<Serializable> o = CreateObjectByClassID(classId);
    auto* c = dynamic_cast<Counted*>(o.get());
    return c ? c->Mark : 0;
}

TEST(ObjectFactories, TheFirstRegistrationStays)
{
    // Expects the ID to be free, so nothing else in the process may register 1000 before this
    // test.
    EXPECT_FALSE(CreateObjectByClassID(1000));
    EXPECT_TRUE(RegisterObjectFactory(1000, boost::make_shared<MarkFactory>(1)));
    EXPECT_FALSE(RegisterObjectFactory(1000, boost::make_shared<MarkFactory>(2)));
    // A null factory is refused and leaves 1001 free, as the last line confirms.
    EXPECT_FALSE(RegisterObjectFactory(1001, boost::shared_ptr<ObjectFactory>()));
    EXPECT_EQ(MarkOf(1000), 1u);
    EXPECT_FALSE(CreateObjectByClassID(1001));
}

TEST(ObjectFactories, ConcurrentRegistrationsKeepOne)
{
    const uint32_t kThreads = 8;
    std::mutex lock;
    std::condition_variable go;
    uint32_t ready = 0;
    // One int per thread, written without the lock. The elements of a vector of int are separate
    // objects; a vector of bool would pack them into shared bytes and make these writes a race.
    std::vector<int> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < kThreads; ++i) {
        // `i` is copied because the loop changes it while the threads run. The rest is shared by
        // reference and outlives them thanks to the joins.
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(lock);
                ++ready;
                go.notify_all();
                // Holds each thread back until all 8 have arrived, so that the registrations start
                // close together. The predicate guards against spurious wake-ups, and the last
                // thread to arrive finds it true and does not wait.
                go.wait(hold, [&] { return ready == kThreads; });
            }
            // Runs after the lock is released; under it the registrations would follow one another
            // and never compete.
            won[i] = RegisterObjectFactory(2000, boost::make_shared<MarkFactory>(i + 1)) ? 1 : 0;
        });
    }
    // The joins make the threads' writes to `won` visible here; reading it earlier would be a
    // race.
    for (auto& t : threads)
        t.join();
    uint32_t winners = 0, winner = 0;
    for (uint32_t i = 0; i < kThreads; ++i) {
        winners += won[i];
        if (won[i])
            winner = i + 1;
    }
    EXPECT_EQ(winners, 1u);
    // The mark is i + 1, so this also shows that the factory kept is the one whose caller was told
    // it had won.
    EXPECT_EQ(MarkOf(2000), winner);
}

}  // namespace
