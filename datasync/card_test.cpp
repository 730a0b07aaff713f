#include "datasync/card.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "serialization/field_scope.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;
using CommonTesting::CodeOf;
using SerializationTesting::Crlf;
using SerializationTesting::Text;

const char kHead[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

const Common::GUID kObject = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");

SharedBlob BlobOf(std::vector<uint8_t> bytes) { return SharedBlob(new Blob(std::move(bytes))); }

std::vector<uint8_t> Written(const Card& card)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    EXPECT_EQ(&SaveCard(*s, card), s.get());
    return s->GetOutput();
}

std::vector<uint8_t> WrittenList(const CardList& cards, uint64_t flags = 0)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    s->SetFlags(flags);
    EXPECT_EQ(&SaveCardList(*s, cards), s.get());
    EXPECT_EQ(s->GetFlags(), flags);
    return s->GetOutput();
}

std::unique_ptr<Serialization::Deserializer> Reader(const std::string& packet, uint64_t base = 0)
{
    return Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
}
std::unique_ptr<Serialization::Deserializer> Reader(const std::vector<uint8_t>& packet, uint64_t base = 0)
{
    return Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
}

Card ReadCard(const std::vector<uint8_t>& packet)
{
    Card card;
    auto d = Reader(packet);
    EXPECT_EQ(&LoadCard(*d, card), d.get());
    return card;
}

// The packet of the card fields `body` (laid out with "\n" line ends and two blanks per
// level below the root).
std::string Packet(const std::string& body) { return kHead + Crlf("<XML_SERIALIZER>\n" + body + "</XML_SERIALIZER>\n"); }

const char kDefaultCardFields[] = R"(  <Verb>
    <StatementType>PERFORM_CREATE</StatementType>
  </Verb>
  <ObjectID>00000000-0000-0000-0000-000000000000</ObjectID>
  <ObjectType>0</ObjectType>
  <Object>
    <shared_ptr>
      <raw_ptr>
        <ptr_mark>0</ptr_mark>
      </raw_ptr>
    </shared_ptr>
  </Object>
  <Credentials>
    <shared_ptr>
      <raw_ptr>
        <ptr_mark>0</ptr_mark>
      </raw_ptr>
    </shared_ptr>
  </Credentials>
)";

// ---- one card -----------------------------------------------------------------------------

TEST(Card, DefaultCardByteForByte)
{
    const Card card;
    EXPECT_EQ(card.Verb, PERFORM_CREATE);
    EXPECT_TRUE(card.ObjectID.IsNull());
    EXPECT_EQ(card.ObjectType, 0u);
    EXPECT_FALSE(card.Object);
    EXPECT_FALSE(card.Credentials);

    const std::vector<uint8_t> packet = Written(card);
    EXPECT_EQ(Text(packet), Packet(kDefaultCardFields));

    // What xmllint reads of it: no ptr_value at all, no version anywhere.
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/Verb/StatementType)").value, "PERFORM_CREATE");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/Object/shared_ptr/raw_ptr/ptr_mark)").value, "0");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/Credentials/shared_ptr/raw_ptr/ptr_mark)").value,
              "0");
    EXPECT_EQ(BindingTesting::XPath(packet, "count(//ptr_value)").value, "0");
    EXPECT_EQ(BindingTesting::XPath(packet, "count(//@version)").value, "0");

    Card back(PERFORM_DELETE, kObject, 4, BlobOf({1}), BlobOf({2}));
    auto d = Reader(packet);
    LoadCard(*d, back);
    EXPECT_EQ(back, card);
}

TEST(Card, CardWithPayloadByteForByte)
{
    const Card card(PERFORM_ASSIGN, kObject, CardType::kPolicy, BlobOf({1, 2, 3}), BlobOf({0xFF}));
    const std::vector<uint8_t> packet = Written(card);
    EXPECT_EQ(Text(packet), Packet(R"(  <Verb>
    <StatementType>PERFORM_ASSIGN</StatementType>
  </Verb>
  <ObjectID>6B29FC40-CA47-1067-B31D-00DD010662DA</ObjectID>
  <ObjectType>4</ObjectType>
  <Object>
    <shared_ptr>
      <raw_ptr>
        <ptr_mark>1</ptr_mark>
        <ptr_value>AQID</ptr_value>
      </raw_ptr>
    </shared_ptr>
  </Object>
  <Credentials>
    <shared_ptr>
      <raw_ptr>
        <ptr_mark>1</ptr_mark>
        <ptr_value>/w==</ptr_value>
      </raw_ptr>
    </shared_ptr>
  </Credentials>
)"));
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/Object/shared_ptr/raw_ptr/ptr_value)").value, "AQID");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/ObjectID)").value,
              "6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(ReadCard(packet), card);
}

TEST(Card, PresentEmptyBlobStaysPresent)
{
    const Card card(PERFORM_CREATE, kObject, 7, BlobOf({}), SharedBlob());
    const std::vector<uint8_t> packet = Written(card);
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/Object/shared_ptr/raw_ptr/ptr_mark)").value, "1");
    EXPECT_EQ(BindingTesting::XPath(packet, "count(/XML_SERIALIZER/Object/shared_ptr/raw_ptr/ptr_value)").value, "1");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/Object/shared_ptr/raw_ptr/ptr_value)").value, "");

    const Card back = ReadCard(packet);
    ASSERT_TRUE(back.Object);
    EXPECT_TRUE(back.Object->empty());
    EXPECT_FALSE(back.Credentials);
}

TEST(Card, CopiesShareTheBlobsAndReadingGivesEachItsOwn)
{
    const SharedBlob shared = BlobOf({9, 8, 7});
    Card a(PERFORM_CREATE, kObject, 2, shared);
    Card b = a;
    EXPECT_EQ(b.Object.get(), shared.get());
    EXPECT_EQ(shared.use_count(), 3);

    // No sharing table: both write the bytes in full, and read back a blob each.
    CardList list{a, b};
    const std::vector<uint8_t> packet = WrittenList(list);
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/list/item[1]/Object//ptr_value)").value, "CQgH");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/list/item[2]/Object//ptr_value)").value, "CQgH");
    CardList back;
    auto d = Reader(packet);
    LoadCardList(*d, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_NE(back.front().Object.get(), back.back().Object.get());
    EXPECT_EQ(back.front(), a);
}

// ---- the verb -----------------------------------------------------------------------------

TEST(Card, VerbTextsAsRead)
{
    struct Case {
        const char* text;
        uint32_t verb;
        bool logged;  // a level-3 "SERIALIZER_ERROR_INVALID_ENUM_VALUE"
    };
    const Case cases[] = {
        {"PERFORM_CREATE", 1, false}, {"PERFORM_ASSIGN", 2, false}, {"PERFORM_RETRIEVE", 3, false},
        {"PERFORM_DELETE", 4, false}, {"bogus", 0, true},           {"7", 7, true},
        {"12abc", 12, true},          {"perform_create", 0, true},  {"", 0, true},
    };
    for (const Case& c : cases) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        const std::string packet = "<XML_SERIALIZER><Verb><StatementType>" + std::string(c.text) +
                                   "</StatementType></Verb></XML_SERIALIZER>";
        Card card;
        auto d = Reader(packet);
        EXPECT_EQ(CodeOf([&] { LoadCard(*d, card); }), 0u) << c.text;
        EXPECT_EQ(static_cast<uint32_t>(card.Verb), c.verb) << c.text;
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0x9c0008), c.logged ? 1u : 0u) << c.text;
        if (c.logged) {
            EXPECT_TRUE(sink->LoggedText("SERIALIZER_ERROR_INVALID_ENUM_VALUE")) << c.text;
        }
    }
}

TEST(Card, VerbWithoutNameIsWrittenAsItsNumber)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Card card;
    card.Verb = static_cast<StatementType>(9);
    const std::vector<uint8_t> packet = Written(card);
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/Verb/StatementType)").value, "9");
    const std::vector<CommonTesting::RecordingSink::Entry> errors = sink->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, Common::Trace::kWarning);
    EXPECT_EQ(errors[0].error.Code(), 0x9c0008u);
    const std::string text = Common::WideToUtf8(errors[0].error.Text());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '9');
    EXPECT_EQ(text, "Invalid enum value: 9");
    EXPECT_EQ(static_cast<uint32_t>(ReadCard(packet).Verb), 9u);
}

// ---- tolerance ----------------------------------------------------------------------------

// The card of the payload golden without its Credentials, inside an item of the version.
std::string ItemWithoutCredentials(const char* version)
{
    return std::string("<XML_SERIALIZER><list><item") + version +
           "><Verb><StatementType>PERFORM_DELETE</StatementType></Verb>"
           "<ObjectID>6B29FC40-CA47-1067-B31D-00DD010662DA</ObjectID><ObjectType>9</ObjectType>"
           "<Object><shared_ptr><raw_ptr><ptr_mark>1</ptr_mark><ptr_value>AQID</ptr_value></raw_ptr>"
           "</shared_ptr></Object></item></list></XML_SERIALIZER>";
}

TEST(Card, MissingCredentialsAreToleratedOnlyAtVersionZero)
{
    CardList cards;
    auto d = Reader(ItemWithoutCredentials(""));
    EXPECT_EQ(CodeOf([&] { LoadCardList(*d, cards); }), 0u);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards.front(), Card(PERFORM_DELETE, kObject, 9, BlobOf({1, 2, 3})));
    EXPECT_FALSE(cards.front().Credentials);

    auto strict = Reader(ItemWithoutCredentials(" version=\"1\""));
    EXPECT_EQ(CodeOf([&] { LoadCardList(*strict, cards); }), 0x9c0002u);
}

TEST(Card, FieldsThatFailKeepTheirValuesAtVersionZero)
{
    struct Case {
        const char* name;
        std::string fields;
        Card expected;
    };
    const Card before(PERFORM_ASSIGN, kObject, 6, BlobOf({5}), BlobOf({6}));
    const Case cases[] = {
        // The mark says there is a blob but its value is missing: the blob read fails
        // before it replaces anything.
        {"mark without value",
         "<Verb><StatementType>PERFORM_DELETE</StatementType></Verb><ObjectID>00000000-0000-0000-0000-"
         "000000000001</ObjectID><ObjectType>3</ObjectType><Object><shared_ptr><raw_ptr><ptr_mark>1</ptr_mark>"
         "</raw_ptr></shared_ptr></Object><Credentials><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark></raw_ptr>"
         "</shared_ptr></Credentials>",
         Card(PERFORM_DELETE, Common::Guid::ParseOrThrow("00000000-0000-0000-0000-000000000001"), 3, BlobOf({5}),
              SharedBlob())},
        {"bad number", "<Verb><StatementType>PERFORM_CREATE</StatementType></Verb><ObjectID>x</ObjectID>"
                       "<ObjectType>many</ObjectType>",
         Card(PERFORM_CREATE, kObject, 6, BlobOf({5}), BlobOf({6}))},
        {"bad mark", "<Verb/><ObjectID/><ObjectType/><Object><shared_ptr><raw_ptr><ptr_mark>2</ptr_mark>"
                     "<ptr_value>AQID</ptr_value></raw_ptr></shared_ptr></Object>",
         before},
        {"nothing at all", "", before},
    };
    for (const Case& c : cases) {
        Card card = before;
        auto d = Reader("<XML_SERIALIZER><R>" + c.fields + "</R></XML_SERIALIZER>");
        EXPECT_EQ(CodeOf([&] {
                      Serialization::DeserializerFieldScope r(*d, "R");
                      LoadCard(*d, card);
                      r.Close();
                  }),
                  0u)
            << c.name;
        EXPECT_EQ(card, c.expected) << c.name;
        // The same at version 1 fails.
        Card strict = before;
        auto d1 = Reader("<XML_SERIALIZER><R version=\"1\">" + c.fields + "</R></XML_SERIALIZER>");
        EXPECT_NE(CodeOf([&] {
                      Serialization::DeserializerFieldScope r(*d1, "R");
                      LoadCard(*d1, strict);
                  }),
                  0u)
            << c.name;
    }
}

// ---- lists --------------------------------------------------------------------------------

TEST(CardList, ItemsCarryVersionOneAtTopLevelOnly)
{
    const CardList three{Card(), Card(PERFORM_ASSIGN, kObject, 4, BlobOf({1, 2, 3})),
                         Card(PERFORM_DELETE, kObject, 4)};
    const std::vector<uint8_t> top = WrittenList(three);
    EXPECT_EQ(BindingTesting::XPath(top, "count(/XML_SERIALIZER/list/item)").value, "3");
    EXPECT_EQ(BindingTesting::XPath(top, "count(/XML_SERIALIZER/list/item[@version=\"1\"])").value, "3");
    EXPECT_EQ(BindingTesting::XPath(top, "count(//@version)").value, "3");
    // The whole text, the first item laid out in full.
    std::string fields = kDefaultCardFields;
    std::string indented;
    for (size_t start = 0; start < fields.size();) {
        size_t end = fields.find('\n', start);
        indented += "    " + fields.substr(start, end + 1 - start);
        start = end + 1;
    }
    const std::string text = Text(top);
    const std::string first = Crlf("<XML_SERIALIZER>\n  <list>\n    <item version=\"1\">\n" + indented + "    </item>\n");
    EXPECT_EQ(text.substr(0, std::strlen(kHead) + first.size()), kHead + first);

    const std::vector<uint8_t> inside = WrittenList(three, 1);
    EXPECT_EQ(BindingTesting::XPath(inside, "count(/XML_SERIALIZER/list/item)").value, "3");
    EXPECT_EQ(BindingTesting::XPath(inside, "count(//@version)").value, "0");

    for (const std::vector<uint8_t>* packet : {&top, &inside}) {
        CardList back{Card()};
        auto d = Reader(*packet);
        EXPECT_EQ(&LoadCardList(*d, back), d.get());
        EXPECT_EQ(back, three);
    }
}

TEST(CardList, ListWithoutItemsEmptiesTheTarget)
{
    for (const char* packet : {"<XML_SERIALIZER><list/></XML_SERIALIZER>",
                               "<XML_SERIALIZER><list><other/></list></XML_SERIALIZER>"}) {
        CardList cards{Card(), Card()};
        auto d = Reader(std::string(packet));
        EXPECT_EQ(CodeOf([&] { LoadCardList(*d, cards); }), 0u) << packet;
        EXPECT_TRUE(cards.empty()) << packet;
    }
    CardList cards{Card()};
    auto d = Reader(std::string("<XML_SERIALIZER><vector/></XML_SERIALIZER>"));
    EXPECT_EQ(CodeOf([&] { LoadCardList(*d, cards); }), 0x9c0002u);
    EXPECT_EQ(cards.size(), 1u);
}

// The seed corpus of the list reader's fuzz target holds golden lists; each reads.
TEST(CardList, SeedCorpusReads)
{
    const char* source = std::getenv("AGENT_SOURCE_DIR");
    const std::string dir = std::string(source ? source : ".") + "/datasync/fuzz/card_list";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::vector<uint8_t> packet = CommonTesting::ReadBytes(entry.path().string());
        CardList cards;
        auto d = Reader(packet, 1);
        EXPECT_EQ(CodeOf([&] { LoadCardList(*d, cards); }), 0u) << entry.path();
        EXPECT_FALSE(cards.empty()) << entry.path();
        // Written again, the same bytes.
        EXPECT_EQ(WrittenList(cards), packet) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 2u);
}

// ---- payloads -----------------------------------------------------------------------------

struct Note {
    std::u16string Text;
    uint32_t Number = 0;
};

Serialization::Serializer& SaveNote(Serialization::Serializer& s, const Note& note)
{
    s.Write("Text", note.Text);
    s.Write("Number", note.Number);
    return s;
}

Serialization::Deserializer& LoadNote(Serialization::Deserializer& d, Note& note)
{
    d.Read("Text", note.Text);
    d.Read("Number", note.Number);
    return d;
}

TEST(CardPayload, RecordInsideTheFieldName)
{
    const SharedBlob blob = EncodePayload(SaveNote, Note{u"\u0416 & <x>", 42});
    ASSERT_TRUE(blob);
    EXPECT_EQ(Text(*blob), kHead + Crlf("<XML_SERIALIZER>\n  <name>\n    <Text>\xD0\x96 &amp; &lt;x&gt;</Text>\n"
                                        "    <Number>42</Number>\n  </name>\n</XML_SERIALIZER>\n"));
    EXPECT_EQ(BindingTesting::XPath(*blob, "string(/XML_SERIALIZER/name/Number)").value, "42");

    Note back;
    DecodePayload(LoadNote, blob, back);
    EXPECT_EQ(back.Text, u"\u0416 & <x>");
    EXPECT_EQ(back.Number, 42u);

    // In a card and out again.
    const Card card(PERFORM_CREATE, kObject, CardType::kInstance, blob);
    Note again;
    DecodePayload(LoadNote, ReadCard(Written(card)).Object, again);
    EXPECT_EQ(again.Number, 42u);
}

TEST(CardPayload, BlobsThatHoldNoRecordFail)
{
    struct Case {
        const char* name;
        SharedBlob blob;
        uint32_t code;
    };
    auto text = [](const std::string& t) { return BlobOf(std::vector<uint8_t>(t.begin(), t.end())); };
    const Case cases[] = {
        {"null", SharedBlob(), 0x9c0003},
        {"empty", BlobOf({}), 0x9c0003},
        {"no document", text("not xml"), 0x9c0007},
        {"other root", text("<root><name/></root>"), 0x9c0007},
        {"no name", text("<XML_SERIALIZER><other/></XML_SERIALIZER>"), 0x9c0002},
        {"no fields", text("<XML_SERIALIZER><name/></XML_SERIALIZER>"), 0x9c0002},
    };
    for (const Case& c : cases) {
        Note note;
        EXPECT_EQ(CodeOf([&] { DecodePayload(LoadNote, c.blob, note); }), c.code) << c.name;
    }
}

TEST(CardType, TextsOfTheTypes)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {1, "TASK"}, {2, "DTASK"}, {3, "LOG"},   {4, "POL"},  {5, "LOC"},  {6, "BPLAN"},
        {7, "INST"}, {8, "CONFM"}, {9, "MINFO"}, {12, nullptr}, {0, nullptr}, {10, nullptr},
    };
    for (const auto& c : cases) {
        const char* text = CardTypeText(c.first);
        if (c.second) {
            EXPECT_STREQ(text, c.second) << c.first;
        } else {
            EXPECT_EQ(text, nullptr) << c.first;
        }
    }
}

}  // namespace
