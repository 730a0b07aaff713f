#include "common/xml/xml_parser.h"

#include "common/xml/xml_detail.h"
#include "common/xml/xml_reader.h"

#include "common/memory_file.h"
#include "common/testing/every_path.h"
#include "common/testing/child_memory.h"
#include "common/testing/test_shell.h"
#include "common/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using xml_parser::tag;

std::unique_ptr<tag> Parse(const std::string& text, xml_parser::parse_error* e = nullptr)
{
    std::unique_ptr<tag> root;
    if (!xml_parser::parse(root, text.data(), text.size(), e))
        return nullptr;
    return root;
}

std::string Write(const tag& t, unsigned flags)
{
    std::string out;
    Common::Error e = xml_parser::write(t, out, flags);
    EXPECT_TRUE(e.IsSuccess()) << Common::WideToUtf8(e.Text());
    return out;
}

std::vector<uint8_t> Binary(const tag& t)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(xml_parser::write_binary(t, out).IsSuccess());
    return out;
}

using TestShell::XmlLint;

std::string Nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<n" + std::to_string(i % 7) + " d=\"" + std::to_string(i) + "\">";
    s += "core";
    for (int i = depth - 1; i >= 0; --i)
        s += "</n" + std::to_string(i % 7) + ">";
    return s;
}

// Documents that every form must carry unchanged.
const std::vector<std::string>& Fixtures()
{
    static const std::vector<std::string> docs = {
        "<root/>",
        "<root a=\"1\"><child>text</child><empty/></root>",
        // mixed text and children, references, CDATA
        "<p>Hello <b>bold</b> and <i>it<u>al</u>ic</i> tail &amp; &lt;more&gt; <![CDATA[<raw> & stuff]]> end</p>",
        // non-ASCII attributes and text, a character above U+FFFF
        "<ресурс имя=\"Значение &quot;в кавычках&quot;\" emoji=\"\xF0\x9F\x98\x80\" b='&#x41;&#66;'>Текст \xF0\x9F\x98\x80</ресурс>",
        // characters a reader would normalise, given as references
        "<w a=\"tab&#9;lf&#10;cr&#13;\">line1&#13;\nline2\ttab</w>",
        // whitespace-only text of a leaf is content; between elements it is layout
        "<list>\n  <item> </item>\n  <item>\t</item>\n  <item/>\n</list>",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- comment --><r><?pi data?><x/></r>",
        Nested(200),
    };
    return docs;
}

TEST(XmlWriter, OptionsGiveExactBytes)
{
    std::unique_ptr<tag> t = Parse("<root a=\"1\"><child>text</child><empty/></root>");
    ASSERT_TRUE(t);
    const std::string bom = "\xEF\xBB\xBF";
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
    const std::string compact = "<root a=\"1\"><child>text</child><empty/></root>\r\n";
    const std::string indented = "<root a=\"1\">\r\n  <child>text</child>\r\n  <empty/>\r\n</root>\r\n";
    for (unsigned flags = 0; flags < 8; ++flags) {
        std::string expected = (flags & 2 ? bom : "") + (flags & 4 ? "" : decl) + (flags & 1 ? indented : compact);
        EXPECT_EQ(Write(*t, flags), expected) << "flags " << flags;
    }
}

TEST(XmlWriter, EveryOptionCombinationIsWellFormedForXmlLint)
{
    for (const std::string& doc : Fixtures()) {
        std::unique_ptr<tag> t = Parse(doc);
        ASSERT_TRUE(t) << doc;
        for (unsigned flags = 0; flags < 8; ++flags) {
            std::string out = Write(*t, flags);
            TestShell::Result r = XmlLint(out);
            EXPECT_EQ(r.status, 0) << "flags " << flags << ": " << r.output << "\n" << out;
            // A document without a declaration but with a mark is still UTF-8 to the tool.
        }
    }
}

TEST(XmlWriter, IndentedDeepTreeNestsTwoBlanksPerLevel)
{
    std::unique_ptr<tag> t = Parse("<a><b><c x=\"1\"/></b></a>");
    ASSERT_TRUE(t);
    EXPECT_EQ(Write(*t, xml_parser::write_indent | xml_parser::write_no_declaration),
              "<a>\r\n  <b>\r\n    <c x=\"1\"/>\r\n  </b>\r\n</a>\r\n");
    // Mixed content keeps its text as it stands: no layout is added inside it.
    t = Parse("<a>x<b><c/></b>y</a>");
    ASSERT_TRUE(t);
    EXPECT_EQ(Write(*t, xml_parser::write_indent | xml_parser::write_no_declaration), "<a>x<b><c/></b>y</a>\r\n");
}

TEST(XmlForms, TextBinaryTextRoundTripIsTheIdentity)
{
    for (const std::string& doc : Fixtures()) {
        std::unique_ptr<tag> t1 = Parse(doc);
        ASSERT_TRUE(t1) << doc;
        std::vector<uint8_t> bin = Binary(*t1);
        std::unique_ptr<tag> t2;
        xml_parser::parse_error e;
        ASSERT_TRUE(xml_parser::parse(t2, bin.data(), bin.size(), &e)) << e.message;
        EXPECT_TRUE(t1->equals(*t2)) << doc;
        EXPECT_EQ(Binary(*t2), bin);
        for (unsigned flags = 0; flags < 8; ++flags) {
            std::string text = Write(*t1, flags);
            EXPECT_EQ(Write(*t2, flags), text);
            std::unique_ptr<tag> t3 = Parse(text, &e);
            ASSERT_TRUE(t3) << e.message << "\n" << text;
            EXPECT_TRUE(t1->equals(*t3)) << "flags " << flags << "\n" << text;
        }
    }
}

TEST(XmlReader, ReadsWhatTheDocumentSays)
{
    std::unique_ptr<tag> t = Parse(Fixtures()[2]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->leading_text(), u"Hello ");
    ASSERT_EQ(t->child_count(), 2u);
    EXPECT_EQ(t->child(0)->get_text(), u"bold");
    EXPECT_EQ(t->child(0)->tail(), u" and ");
    EXPECT_EQ(t->child(1)->tail(), u" tail & <more> <raw> & stuff end");
    EXPECT_EQ(t->child(1)->get_text(), u"itic");

    t = Parse(Fixtures()[3]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name(), "ресурс");
    EXPECT_EQ(t->get_wide_attribute("имя"), u"Значение \"в кавычках\"");
    EXPECT_EQ(t->get_wide_attribute("emoji"), u"\U0001F600");
    EXPECT_EQ(t->get_wide_attribute("b"), u"AB");

    // Line ends in text become LF; literal whitespace in attributes becomes blanks, while
    // character references keep what they name.
    t = Parse("<w a=\"x\ty\r\nz\" b=\"&#10;\">l1\r\nl2\rl3&#13;</w>");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->get_wide_attribute("a"), u"x y z");
    EXPECT_EQ(t->get_wide_attribute("b"), u"\n");
    EXPECT_EQ(t->get_text(), u"l1\nl2\nl3\r");

    t = Parse(Fixtures()[5]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->leading_text(), u"");
    EXPECT_EQ(t->child(0)->get_text(), u" ");
    EXPECT_EQ(t->child(1)->get_text(), u"\t");
    EXPECT_EQ(t->child(0)->tail(), u"");

    // A byte-order mark is taken.
    EXPECT_TRUE(Parse("\xEF\xBB\xBF<a/>"));
}

struct Broken {
    const char* what;
    std::string bytes;
};

std::string BinaryHeader() { return std::string("BXML\x01\x00\x00\x00", 8); }

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// An element "a" laid out by hand: name, attributes, text, children.
std::string BinaryElementA(const std::string& afterName) { return Le16(1) + "a" + afterName; }

std::string DeepBinary(int depth)
{
    // Each level: name "a", no attributes, no text, one child; the innermost has none.
    std::string s = BinaryHeader();
    for (int i = 0; i < depth; ++i)
        s += Le16(1) + "a" + Le32(0) + Le32(0) + Le32(i + 1 < depth ? 1 : 0);
    for (int i = 1; i < depth; ++i)
        s += Le32(0);  // tails
    return s;
}

TEST(XmlReader, BrokenInputsGiveAClearErrorAndLeaveTheTree)
{
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";
    const std::vector<Broken> cases = {
        {"empty", ""},
        {"only blanks", "  \n"},
        {"unclosed tag", "<a><b></b>"},
        {"unclosed start", "<a"},
        {"mismatched end", "<a></b>"},
        {"two roots", "<a/><b/>"},
        {"text outside the root", "<a/>tail"},
        {"text before the root", "x<a/>"},
        {"control character", "<a>\x01</a>"},
        {"NUL byte", std::string("<a>\0</a>", 8)},
        {"invalid UTF-8", "<a>\xC3\x28</a>"},
        {"overlong UTF-8", "<a>\xC0\xAF</a>"},
        {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>"},
        {"reference to a control character", "<a>&#1;</a>"},
        {"reference to a surrogate", "<a>&#xD800;</a>"},
        {"reference past U+10FFFF", "<a>&#x110000;</a>"},
        {"unknown entity", "<a>&nbsp;</a>"},
        {"bare ampersand", "<a>fish & chips</a>"},
        {"CDATA end in text", "<a>]]></a>"},
        {"less-than in an attribute", "<a x=\"<\"/>"},
        {"duplicate attribute", "<a x=\"1\" x=\"2\"/>"},
        {"bad element name", "<1a/>"},
        {"declaration not at the start", "<a/><?xml version=\"1.0\"?>"},
        {"blank before the declaration", " <?xml version=\"1.0\"?><a/>"},
        {"XML 2.0", "<?xml version=\"2.0\"?><a/>"},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"},
        {"UTF-16 byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
        {"DOCTYPE with entities", bomb},
        {"DOCTYPE with an external entity",
         "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>"},
        {"plain DOCTYPE", "<!DOCTYPE a><a/>"},
        {"text nested too deep", Nested(static_cast<int>(xml_parser::kMaxDepth) + 1)},
        {"binary: magic only", "BXML"},
        {"binary: unknown version", std::string("BXML\x02\x00\x00\x00", 8) + BinaryElementA(Le32(0) + Le32(0) + Le32(0))},
        {"binary: unknown flags", std::string("BXML\x01\x00\x01\x00", 8) + BinaryElementA(Le32(0) + Le32(0) + Le32(0))},
        {"binary: truncated element", BinaryHeader() + BinaryElementA(Le32(0) + Le32(0))},
        {"binary: name past the end", BinaryHeader() + Le16(200) + "a"},
        {"binary: attribute count past the end", BinaryHeader() + BinaryElementA(Le32(0xFFFFFFFF))},
        {"binary: child count past the end", BinaryHeader() + BinaryElementA(Le32(0) + Le32(0) + Le32(0x7FFFFFFF))},
        {"binary: text length past the end", BinaryHeader() + BinaryElementA(Le32(0) + Le32(0x40000000) + "x")},
        {"binary: bytes after the root", BinaryHeader() + BinaryElementA(Le32(0) + Le32(0) + Le32(0)) + "z"},
        {"binary: empty name", BinaryHeader() + Le16(0) + Le32(0) + Le32(0) + Le32(0)},
        {"binary: bad name", BinaryHeader() + Le16(1) + "1" + Le32(0) + Le32(0) + Le32(0)},
        {"binary: control character in text",
         BinaryHeader() + BinaryElementA(Le32(0) + Le32(1) + std::string("\x01\x00", 2) + Le32(0))},
        {"binary: lone surrogate",
         BinaryHeader() + BinaryElementA(Le32(0) + Le32(1) + std::string("\x00\xD8", 2) + Le32(0))},
        {"binary: duplicate attribute",
         BinaryHeader() + BinaryElementA(Le32(2) + Le16(1) + "x" + Le32(0) + Le16(1) + "x" + Le32(0) + Le32(0) + Le32(0))},
        {"binary: nested too deep", DeepBinary(static_cast<int>(xml_parser::kMaxDepth) + 1)},
    };
    for (const Broken& c : cases) {
        std::unique_ptr<tag> root(new tag("kept"));
        tag* before = root.get();
        xml_parser::parse_error e;
        EXPECT_FALSE(xml_parser::parse(root, c.bytes.data(), c.bytes.size(), &e)) << c.what;
        EXPECT_EQ(root.get(), before) << c.what;
        EXPECT_FALSE(e.message.empty()) << c.what;
        EXPECT_EQ(e.code, Common::FileError::kCorrupt) << c.what;
        // xmllint, an independent reader, refuses the text cases too.
        if (c.bytes.compare(0, 4, "BXML") != 0 && c.bytes.find("DOCTYPE") == std::string::npos &&
            c.bytes.find("version=\"2.0\"") == std::string::npos &&
            c.bytes.find("ISO-8859-1") == std::string::npos && c.bytes.size() < 10000 &&
            c.bytes.find("\xFF\xFE") == std::string::npos) {
            EXPECT_NE(XmlLint(c.bytes).status, 0) << c.what;
        }
    }
    // The deepest accepted nesting still reads, in both forms.
    std::unique_ptr<tag> deep = Parse(Nested(static_cast<int>(xml_parser::kMaxDepth)));
    ASSERT_TRUE(deep);
    std::string bin = DeepBinary(static_cast<int>(xml_parser::kMaxDepth));
    std::unique_ptr<tag> deepBin;
    EXPECT_TRUE(xml_parser::parse(deepBin, bin.data(), bin.size()));
}

TEST(XmlReader, ReportsLineAndColumn)
{
    xml_parser::parse_error e;
    EXPECT_FALSE(Parse("<a>\n<b>\x01</b></a>", &e));
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.column, 4);
    EXPECT_FALSE(Parse("<a>\n\n  <b x=\"1\" x=\"2\"/></a>", &e));
    EXPECT_EQ(e.line, 3);

    // The file form reports through the two numbers.
    std::string text = "<a>\n</b>";
    Common::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
    std::unique_ptr<tag> root;
    int line = 0, column = 0;
    EXPECT_FALSE(xml_parser::parse(root, file, line, column));
    EXPECT_EQ(line, 2);
    EXPECT_GE(column, 1);
}

// Parsing in place must be indistinguishable from parsing a copy: same tree, or the same
// refusal at the same position, although the library overwrites the bytes as it goes (it
// ends names and values with NULs, folds CR LF and turns line feeds in attribute values
// into blanks), so positions found after its parse cannot be counted in the bytes.
TEST(XmlInPlace, GivesTheTreesAndRefusalsOfTheCopyingParse)
{
    std::vector<std::string> docs = Fixtures();
    const std::string longLine(5000, 'x');
    const std::vector<std::string> more = {
        "",
        "\xEF\xBB\xBF<a/>",
        "\xEF\xBB\xBF<a>\r\n</b>",
        "<a>\n<b>\x01</b></a>",
        "<a>\n\n  <b x=\"1\" x=\"2\"/></a>",
        "<a>\r\n<b>\r\n</c>",
        "<a x=\"1\n2\n3\">\n<b/>\n<c x='\n' x='\n'/></a>",
        "<a>\r\n\r\n" + longLine + "\r\n<b>&nbsp;</b></a>",
        "<a>\n" + longLine + "\n" + longLine + "\n<1b/></a>",
        "<a/>\n\n\ntail",
        "<a/>\r\n<b/>",
        "\n\n\n",
        "<a>\n<!DOCTYPE b>\n</a>",
        "<a>\n<![CDATA[x]]]]><![CDATA[>]]>\n</a",
        "<r>\n" + std::string(200, '\n') + "<a y=\"\t\r\n\"/>\n<a y=\"&bogus;\"/></r>",
        "<a>\n\xC3\x28</a>",
        "<?xml version=\"1.0\"?>\n<a/>\n<?xml version=\"1.0\"?>",
        // Cut short, where the end of the text matters.
        ">", "<a/>>", "<a/>x>", "\n", "<a/>\n", "<m", "<a x", "<a>\n", "<a \n", "<!-- x \n", "<a x=\"1 ", "<a></a \n", "<a>\r", "<a/>\r", "<a/>  ",
        "<a>text \r\n", "<a/>text\n", "<?xml version=\"1.0\"?>\n", "<![CDATA[x]]\n", "<a><!DOCTYPE \n",
    };
    docs.insert(docs.end(), more.begin(), more.end());
    for (const std::string& doc : docs) {
        std::unique_ptr<tag> copied;
        xml_parser::parse_error copyError;
        const bool copyRead = xml_parser::parse(copied, doc.data(), doc.size(), &copyError);

        // The byte behind the document is lent to the parse and given back.
        std::vector<uint8_t> bytes(doc.begin(), doc.end());
        bytes.push_back('#');
        std::unique_ptr<tag> inPlace(new tag("kept"));
        const tag* before = inPlace.get();
        xml_parser::parse_error error;
        const bool read = xml_parser::parse_in_place(inPlace, bytes.data(), doc.size(), &error);
        EXPECT_EQ(bytes.back(), '#') << doc;
        ASSERT_EQ(read, copyRead) << doc;
        if (read) {
            EXPECT_TRUE(inPlace->equals(*copied)) << doc;
            continue;
        }
        EXPECT_EQ(inPlace.get(), before) << doc;
        EXPECT_EQ(error.message, copyError.message) << doc;
        EXPECT_EQ(error.line, copyError.line) << doc;
        EXPECT_EQ(error.column, copyError.column) << doc;
        EXPECT_EQ(error.code, copyError.code) << doc;
    }

    // The bytes really are the library's working buffer: it has written into them (a
    // comment leaves the document to it).
    const std::string doc = "<a x=\"1\">text<!-- c --></a>";
    std::vector<uint8_t> bytes(doc.begin(), doc.end());
    bytes.push_back(0);
    std::unique_ptr<tag> root;
    ASSERT_TRUE(xml_parser::parse_in_place(root, bytes.data(), doc.size()));
    EXPECT_NE(std::string(bytes.begin(), bytes.end() - 1), doc);
}

TEST(XmlInPlace, TheBudgetAdmitsWhatItAdmitsForACopy)
{
    // The smallest byte budget that reads the document: the same whether or not the parse
    // copies the text first.
    const std::string doc = "<r>" + std::string(3000, 'x') + "<a b=\"c\"/>\n<a/></r>";
    auto reads = [&](size_t maxBytes, bool inPlace) {
        xml_parser::parse_options options;
        options.max_bytes = maxBytes;
        std::vector<uint8_t> bytes(doc.begin(), doc.end());
        bytes.push_back(0);
        std::unique_ptr<tag> root;
        xml_parser::parse_error e;
        bool ok = inPlace ? xml_parser::parse_in_place(root, bytes.data(), doc.size(), options, &e)
                          : xml_parser::parse(root, bytes.data(), doc.size(), options, &e);
        EXPECT_TRUE(ok || e.code == Common::FileError::kOutOfMemory) << e.message;
        return ok;
    };
    size_t low = 0, high = 1u << 20;  // refused at low, read at high
    ASSERT_TRUE(reads(high, false));
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        (reads(middle, false) ? high : low) = middle;
    }
    EXPECT_TRUE(reads(high, true)) << high;
    EXPECT_FALSE(reads(high - 1, true)) << high;
}

TEST(XmlReader, ReadsFromFilesAndStopsAtTheirErrors)
{
    std::string text = "<a x=\"1\"/>";
    Common::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
    std::unique_ptr<tag> root = xml_parser::parse(file);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get_int_attribute("x"), 1u);

    Common::MemoryFile failed;
    failed.SetError(Common::Error(1, 0x40005, "disk gone"));
    xml_parser::parse_error e;
    EXPECT_FALSE(xml_parser::parse(root, failed, &e));
    EXPECT_NE(e.message.find("disk gone"), std::string::npos) << e.message;
}

// The writer's escaping, one character at a time, to hold the writer to.
std::string Escaped(const std::u16string& text, bool attribute)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\r')
            out += "&#13;";
        else if (attribute && c == '"')
            out += "&quot;";
        else if (attribute && c == '\t')
            out += "&#9;";
        else if (attribute && c == '\n')
            out += "&#10;";
        else if (c >= 0xD800 && c <= 0xDBFF)
            out += Common::WideToUtf8(text.substr(i++, 2));
        else
            out += Common::WideToUtf8(std::u16string(1, c));
    }
    return out;
}

// The text scanners take plain characters sixteen bytes at a time: every character that
// needs attention is found wherever it falls in or around such a block.
TEST(XmlText, EveryCharacterIsHandledWhereverItFallsInABlock)
{
    const std::u16string specials[] = {u"&", u"<", u">", u"\"", u"\r", u"\t", u"\n", u"\u00E9", u"\u20AC",
                                       u"\U00010000", u"\u007F", u"]"};
    for (const std::u16string& special : specials) {
        for (size_t at = 0; at <= 40; ++at) {
            SCOPED_TRACE(testing::Message() << "character " << int(special[0]) << " at " << at);
            std::u16string text;
            for (size_t i = 0; i < 41; ++i)
                text.push_back(static_cast<char16_t>('A' + i % 26));
            text.replace(at, 1, special);
            tag t("e");
            t.set_wide_attribute("a", text);
            t.set_text(text);
            const std::string written = Write(t, xml_parser::write_no_declaration);
            EXPECT_EQ(written, "<e a=\"" + Escaped(text, true) + "\">" + Escaped(text, false) + "</e>\r\n");
            std::unique_ptr<tag> back = Parse(written);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->get_wide_attribute("a"), text);
            EXPECT_EQ(back->get_text(), text);
        }
    }
    // Characters that XML cannot carry are refused by the writer and the reader alike.
    for (size_t at = 0; at <= 40; ++at) {
        SCOPED_TRACE(at);
        std::u16string text(41, u'x');
        text[at] = 0x1;
        tag t("e");
        t.set_text(text);
        std::string out;
        EXPECT_TRUE(xml_parser::write(t, out, xml_parser::write_no_declaration).IsFailure());
        std::string document = "<e>" + std::string(41, 'x') + "</e>";
        document[3 + at] = '\x01';
        EXPECT_FALSE(Parse(document));
        document[3 + at] = '\xC3';  // a lead byte without its follower
        EXPECT_FALSE(Parse(document));
        document[3 + at] = '&';  // no reference
        EXPECT_FALSE(Parse(document));
    }
}

using CommonTesting::OnEveryPath;
using testing::Each;

std::u16string Letters(size_t n)
{
    std::u16string text;
    for (size_t i = 0; i < n; ++i)
        text.push_back(static_cast<char16_t>('A' + i % 26));
    return text;
}

// The vector loops take 16 or 32 bytes a step: on every path each character that needs
// attention is found wherever it falls around those steps, by the writer and by the reader,
// and what XML cannot carry is refused alike, for the same reason.
TEST(XmlText, EveryPathAgreesWhereverACharacterFallsAroundItsSteps)
{
    const size_t n = 100;
    const std::u16string specials[] = {u"&", u"<", u">", u"\"", u"\r", u"\t", u"\n", u"\u00E9", u"\u20AC",
                                       u"\U00010000", u"\u007F", u"]", u"]]", u"\u0080", u"\uD7FF", u"\uE000",
                                       u"\u0126", u"\u0141"};  // low bytes "&" and "A"
    for (const std::u16string& special : specials) {
        for (size_t at = 0; at < n; ++at) {
            SCOPED_TRACE(testing::Message() << "character " << int(special[0]) << " at " << at);
            std::u16string text = Letters(n);
            text.replace(at, 1, special);
            tag t("e");
            t.set_wide_attribute("a", text);
            t.set_text(text);
            const std::string expected = "<e a=\"" + Escaped(text, true) + "\">" + Escaped(text, false) + "</e>\r\n";
            ASSERT_THAT(OnEveryPath([&] { return Write(t, xml_parser::write_no_declaration); }), Each(expected));
            const auto read = OnEveryPath([&] {
                std::unique_ptr<tag> back = Parse(expected);
                return back ? back->get_wide_attribute("a") + u"|" + back->get_text() : u"(refused)";
            });
            ASSERT_THAT(read, Each(text + u"|" + text));
        }
    }
    const char16_t unwritable[] = {0x1, 0x1F, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF};
    for (char16_t unit : unwritable) {
        for (size_t at = 0; at < n; ++at) {
            SCOPED_TRACE(testing::Message() << "unit " << int(unit) << " at " << at);
            std::u16string text = Letters(n);
            text[at] = unit;
            for (bool attribute : {false, true}) {
                tag t("e");
                t.add_child("first")->set_text(u"fine");
                if (attribute)
                    t.add_child("c")->set_wide_attribute("a", text);
                else
                    t.child(0)->set_tail(text);
                // The binary writer checks the whole tree before it writes.
                std::vector<uint8_t> bin;
                const std::string reason = xml_parser::write_binary(t, bin).NarrowText();
                const auto refused = OnEveryPath([&] {
                    std::string out = "kept?";
                    Common::Error e = xml_parser::write(t, out, xml_parser::write_indent);
                    return std::make_pair(e.Code(), e.NarrowText() + (out.empty() ? "" : " and text written"));
                });
                ASSERT_THAT(refused, Each(std::make_pair(0x40007u, reason)));
            }
        }
    }
    // Bytes that are no text, in every place of a document's text or attribute value.
    const std::string unreadable[] = {"\x01", "\xC3", "\xED\xA0\x80", "\xEF\xBF\xBE", "&", "&bogus;", "&#1;", "]]>", "<"};
    for (const std::string& bad : unreadable) {
        for (size_t at = 0; at < n; ++at) {
            SCOPED_TRACE(testing::Message() << "bytes " << bad << " at " << at);
            std::string value(n, 'v');
            value.replace(at, 1, bad);
            for (bool attribute : {false, true}) {
                const std::string document = attribute ? "<e a=\"" + value + "\"/>" : "<e>" + value + "</e>";
                const auto outcome = OnEveryPath([&] {
                    xml_parser::parse_error e;
                    const bool read = Parse(document, &e) != nullptr;
                    return std::make_tuple(read, e.message, e.line, e.column, e.code);
                });
                ASSERT_THAT(outcome, Each(outcome[0]));
                // "]]>" is allowed in attribute values only; "<" nowhere in them.
                const bool fine = bad == "]]>" && attribute;
                ASSERT_EQ(std::get<0>(outcome[0]), fine) << std::get<1>(outcome[0]);
            }
        }
    }
}

TEST(XmlWriter, RefusesTreesThatXmlCannotCarry)
{
    struct Case {
        const char* what;
        std::function<void(tag&)> spoil;
    };
    const std::vector<Case> cases = {
        {"name with a blank", [](tag& t) { t.add_child("a b"); }},
        {"empty attribute name", [](tag& t) { t.set_attribute("", "1"); }},
        {"control character in text", [](tag& t) { t.set_text(u"\x0001"); }},
        {"lone surrogate in an attribute", [](tag& t) { t.set_wide_attribute("x", std::u16string(1, u'\xD800')); }},
        {"U+FFFE in a tail",
         [](tag& t) {
             t.add_child("c");
             t.child(0)->set_tail(std::u16string(1, u'\xFFFE'));
         }},
        {"a byte above 0x7F in a text held as ASCII", [](tag& t) { t.set_ascii_text("caf\xC3\xA9"); }},
        {"control character in a text held as ASCII", [](tag& t) { t.add_child("c")->set_ascii_text("a\x01"); }},
    };
    for (const Case& c : cases) {
        tag t("root");
        c.spoil(t);
        Common::MemoryFile out;
        Common::Error e = xml_parser::write(t, out, 3);
        EXPECT_EQ(e.Code(), 0x40007u) << c.what;
        EXPECT_EQ(out.size(), 0u) << c.what;
        std::vector<uint8_t> bin;
        EXPECT_EQ(xml_parser::write_binary(t, bin).Code(), 0x40007u) << c.what;
    }
}

TEST(XmlWriter, StreamFailuresStayInTheFile)
{
    std::unique_ptr<tag> t = Parse("<root><child>some text</child></root>");
    ASSERT_TRUE(t);
    Common::MemoryFile small(16);
    EXPECT_TRUE(xml_parser::write(*t, small, 3).IsSuccess());
    EXPECT_EQ(small.GetErrorState().Code(), 0x40004u);
}

TEST(XmlTag, AttributesTextAndChildren)
{
    tag t("root");
    t.set_attribute("narrow", "\xE9t\xE9");
    EXPECT_EQ(t.get_wide_attribute("narrow"), u"\u00E9t\u00E9");
    t.set_wide_attribute("wide", u"\u0416x");
    EXPECT_EQ(t.get_attribute("wide"), std::string("\x16x"));  // the low byte of each unit
    EXPECT_EQ(t.get_attribute("missing", "dflt"), "dflt");
    t.set_uint_attribute("n", 4294967295u);
    EXPECT_EQ(t.get_wide_attribute("n"), u"4294967295");
    EXPECT_EQ(t.get_int_attribute("n", 7), 4294967295u);
    EXPECT_EQ(t.get_int_attribute("missing", 7), 7u);
    t.set_attribute("junk", "12ab");
    EXPECT_EQ(t.get_int_attribute("junk", 7), 12u);
    // Attributes are kept sorted by name.
    std::string order;
    for (const auto& a : t.attributes())
        order += a.first + ",";
    EXPECT_EQ(order, "junk,n,narrow,wide,");

    t.set_text(u"A");
    tag* b = t.append_child(std::unique_ptr<tag>(new tag("b")));
    b->set_tail(u"B");
    tag* c = t.add_child("c");
    c->set_tail(u"C");
    tag* first = t.insert_child(0, std::unique_ptr<tag>(new tag("first")));
    EXPECT_EQ(t.child(0), first);
    EXPECT_EQ(first->parent(), &t);
    EXPECT_EQ(t.find_child("c"), c);
    EXPECT_EQ(t.find_child("none"), nullptr);
    EXPECT_EQ(t.get_text(), u"ABC");

    // Detaching joins the text around the child.
    std::unique_ptr<tag> gone = t.detach(b);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->parent(), nullptr);
    EXPECT_TRUE(gone->tail().empty());
    EXPECT_EQ(t.child_count(), 2u);
    EXPECT_EQ(t.get_text(), u"ABC");
    EXPECT_EQ(Write(t, 4), "<root junk=\"12ab\" n=\"4294967295\" narrow=\"\xC3\xA9t\xC3\xA9\" wide=\"\xD0\x96x\">"
                           "A<first/>B<c/>C</root>\r\n");
    EXPECT_FALSE(t.detach(gone.get()));

    std::unique_ptr<tag> copy = t.clone();
    EXPECT_TRUE(copy->equals(t));
    copy->child(0)->set_attribute("x", "1");
    EXPECT_FALSE(copy->equals(t));

    t.set_text(u"only");
    EXPECT_EQ(t.get_text(), u"only");
}

TEST(XmlTag, Base64TextMatchesTheBase64Tool)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    TestShell::TempPath raw("b64.bin");
    raw.Write(std::string(bytes.begin(), bytes.end()));
    TestShell::Result tool = TestShell::Run("base64 -w0 " + raw.Path());
    ASSERT_EQ(tool.status, 0);
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(300)}) {
        tag t("data");
        Common::MemoryFile file(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
        t.set_base64_text(file);
        if (n == 300) {
            EXPECT_EQ(Common::NarrowAscii(t.get_text()), tool.output);
        }
        boost::shared_ptr<Common::MemoryFile> back = t.get_base64_data();
        if (n == 0) {
            EXPECT_FALSE(back);
            continue;
        }
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Data(), file.Data());
        EXPECT_EQ(back->position(), 0u);
    }
    tag t("data");
    for (const char16_t* bad : {u"QQ", u"QQ=", u"Q===", u"QQ==QQ==", u"QQ!=", u"=QQQ"}) {
        t.set_text(bad);
        EXPECT_FALSE(t.get_base64_data()) << Common::NarrowAscii(bad);
    }
    t.set_text(u" QU\r\nJD\t");
    ASSERT_TRUE(t.get_base64_data());
    EXPECT_EQ(t.get_base64_data()->Data(), (std::vector<uint8_t>{'A', 'B', 'C'}));
}

// Whether two trees hold the same texts the same way: as ASCII or in UTF-16, element by
// element (equals tells only whether the texts are the same).
::testing::AssertionResult SameHolding(const tag& a, const tag& b)
{
    if (!a.ascii_text() != !b.ascii_text() || a.child_count() != b.child_count())
        return ::testing::AssertionFailure() << "element \"" << a.name() << "\" holds its text otherwise";
    for (size_t i = 0; i < a.child_count(); ++i) {
        ::testing::AssertionResult r = SameHolding(*a.child(i), *b.child(i));
        if (!r)
            return r;
    }
    return ::testing::AssertionSuccess();
}

TEST(XmlTag, ATextHeldAsAsciiIsTheSameTextEverywhere)
{
    // Every character that needs a reference or a line end of its own, and a tail after it.
    const std::string ascii = "a&b<c>\"d\" 'e'\tf\ng\rh]]>\x7F";
    auto make = [&](bool held) {
        std::unique_ptr<tag> t(new tag("r"));
        t->set_wide_attribute("v", u"1");
        tag* c = t->add_child("c");
        if (held)
            c->set_ascii_text(ascii);
        else
            c->set_text(Common::WidenAscii(ascii));
        c->set_tail(u"tail");
        return t;
    };
    std::unique_ptr<tag> held = make(true), wide = make(false);
    ASSERT_TRUE(held->child(0)->ascii_text());
    EXPECT_TRUE(held->child(0)->leading_text().empty());
    EXPECT_FALSE(held->child(0)->ascii_text_is_plain());
    EXPECT_EQ(held->child(0)->get_text(), Common::WidenAscii(ascii));
    EXPECT_TRUE(held->equals(*wide));
    EXPECT_TRUE(wide->equals(*held));
    for (unsigned flags : {0u, 1u, 2u, 4u, 7u})
        EXPECT_EQ(Write(*held, flags), Write(*wide, flags)) << flags;
    EXPECT_EQ(Binary(*held), Binary(*wide));
    std::vector<uint8_t> intoBytes;
    ASSERT_TRUE(xml_parser::write(*held, intoBytes, 7).IsSuccess());
    EXPECT_EQ(std::string(intoBytes.begin(), intoBytes.end()), Write(*wide, 7));
    // A buffer that held a document already holds only the new one.
    ASSERT_TRUE(xml_parser::write(tag("x"), intoBytes, 4).IsSuccess());
    EXPECT_EQ(std::string(intoBytes.begin(), intoBytes.end()), "<x/>\r\n");

    std::unique_ptr<tag> copy = held->clone();
    EXPECT_TRUE(copy->equals(*held));
    EXPECT_TRUE(SameHolding(*copy, *held));
    copy->child(0)->set_ascii_text(ascii + "!");
    EXPECT_FALSE(copy->equals(*held));
    EXPECT_FALSE(copy->equals(*wide));

    // Setting a text of the other form replaces it whole; a child's tail after the text
    // held as ASCII joins it in UTF-16 when the child goes.
    tag t("t");
    t.set_ascii_text("one");
    t.set_text(u"two");
    EXPECT_FALSE(t.ascii_text());
    EXPECT_EQ(t.get_text(), u"two");
    t.set_ascii_text("lead");
    EXPECT_EQ(t.leading_text(), u"");
    tag* child = t.add_child("c");
    child->set_tail(u"-tail");
    std::unique_ptr<tag> gone = t.detach(child);
    EXPECT_FALSE(t.ascii_text());
    EXPECT_EQ(t.leading_text(), u"lead-tail");
}

TEST(XmlTag, Base64TextHeldAsAsciiIsWrittenAsTheToolWritesIt)
{
    std::vector<uint8_t> bytes(65536 + 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    TestShell::TempPath raw("b64-long.bin");
    raw.Write(std::string(bytes.begin(), bytes.end()));
    TestShell::Result tool = TestShell::Run("base64 -w0 " + raw.Path());
    ASSERT_EQ(tool.status, 0);

    tag t("data");
    t.set_base64_text(bytes.data(), bytes.size());
    ASSERT_TRUE(t.ascii_text());
    EXPECT_TRUE(t.ascii_text_is_plain());
    EXPECT_EQ(*t.ascii_text(), tool.output);
    EXPECT_EQ(Write(t, 4), "<data>" + tool.output + "</data>\r\n");
    boost::shared_ptr<Common::MemoryFile> back = t.get_base64_data();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Data(), bytes);
}

// Documents of the plain form, which the plain reader reads; the tree it makes and what it
// holds as ASCII must be what the library's path makes.
const std::vector<std::string>& PlainDocuments()
{
    static const std::vector<std::string> docs = {
        "<r/>",
        "<r></r>",
        "<r a=\"1\" b='two' c=\"x>y\" d=''/>",
        "<r  a = \"1\" >t</r >",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<XML_SERIALIZER>\r\n  <f version=\"2\">QUJD+/==</f>\r\n"
        "  <e/>\r\n  <g>\r\n    <h>1</h>\r\n  </g>\r\n</XML_SERIALIZER>\r\n",
        "<r>a &amp; b &#x41;&#66; &lt;&gt;&quot;&apos;</r>",
        "<r>Текст \xF0\x9F\x98\x80</r>",
        "<r>a]b ]] ></r>",
        "<r>x<a/>y<b>in</b>z</r>",
        "<r> </r>",
        "<r>\t</r>",
        "<r>\n  <a/>\n</r>",
        "<r>\r\n  <a/>\r\n</r>",
        "<r>\n text \n<a/></r>",
        "<ресурс имя=\"Значение\" e=\"\xF0\x9F\x98\x80\"/>",
        "\n <r/>\r\n ",
        "<a:b c:d=\"1\"><a:b/></a:b>",
        "<r>" + std::string(5000, 'x') + "<a/>" + std::string(70000, 'Q') + "</r>",
        Nested(200),
    };
    return docs;
}

// Documents that the plain reader leaves to the library, which reads them.
const std::vector<std::string>& LibraryDocuments()
{
    static const std::vector<std::string> docs = {
        "<r><!-- c --></r>",
        "<r><![CDATA[x]]></r>",
        "<r><?pi d?></r>",
        "<?xml version=\"1.0\"?><r/>",
        "<r>a\r\nb</r>",
        "<r>\r\n</r>",
        "<r a=\"x\ty\"/>",
        "<r a=\"x&amp;y\"/>",
        "<r a=\"line\nend\"/>",
    };
    return docs;
}

// Broken documents: the plain reader leaves them to the library, which refuses them.
const std::vector<std::string>& BrokenDocuments()
{
    static const std::vector<std::string> docs = {
        "", "<r>", "<r></s>", "<r a=\"1\" a=\"2\"/>", "<r>\x01</r>", "<r>\xEF\xBF\xBE</r>", "<r a=\"\xEF\xBF\xBF\"/>",
        "<r>a]]>b</r>", "<r/><s/>", "text<r/>", "<r/>text", "<r a=1/>", "<1r/>", "< r/>", "<r/ >", "<r a=\"x\"b=\"y\"/>",
        "<r>&bogus;</r>", "<r>&#0;</r>", "<r a=\"<\"/>", "<r>\xC3\x28</r>", "<r>\xED\xA0\x80</r>", "<r", "<r a",
        "<r a=\"1", "<r>text", "<r></r", Nested(600),
    };
    return docs;
}

std::unique_ptr<tag> PlainRead(const std::string& doc, bool asciiTexts)
{
    xml_parser::detail::Budget budget(4u << 20, 1u << 30);
    size_t bom = doc.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return xml_parser::detail::ReadPlain(reinterpret_cast<const uint8_t*>(doc.data()) + bom, doc.size() - bom, budget,
                                         asciiTexts);
}

std::unique_ptr<tag> LibraryRead(const std::string& doc, bool asciiTexts, xml_parser::parse_error* e = nullptr)
{
    xml_parser::detail::Budget budget(4u << 20, 1u << 30);
    xml_parser::parse_error error;
    std::unique_ptr<tag> root;
    if (!xml_parser::detail::ParseText(root, reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), budget, error,
                                       nullptr, asciiTexts, false))
        root.reset();
    if (e)
        *e = error;
    return root;
}

TEST(XmlPlainReader, ReadsTheTreesOfTheLibrarysPath)
{
    for (bool asciiTexts : {false, true}) {
        for (const std::string& doc : PlainDocuments()) {
            for (const std::string& form : {doc, "\xEF\xBB\xBF" + doc}) {
                std::unique_ptr<tag> plain = PlainRead(form, asciiTexts);
                std::unique_ptr<tag> library = LibraryRead(form, asciiTexts);
                ASSERT_TRUE(plain) << form;
                ASSERT_TRUE(library) << form;
                EXPECT_TRUE(plain->equals(*library)) << form;
                EXPECT_TRUE(SameHolding(*plain, *library)) << form;
                // And the public parse, which takes the plain reader's tree.
                xml_parser::parse_options options;
                options.ascii_texts = asciiTexts;
                std::unique_ptr<tag> parsed;
                ASSERT_TRUE(xml_parser::parse(parsed, form.data(), form.size(), options)) << form;
                EXPECT_TRUE(SameHolding(*parsed, *library)) << form;
            }
        }
        for (const std::string& doc : LibraryDocuments()) {
            EXPECT_FALSE(PlainRead(doc, asciiTexts)) << doc;
            std::unique_ptr<tag> library = LibraryRead(doc, asciiTexts);
            ASSERT_TRUE(library) << doc;
            std::unique_ptr<tag> parsed = Parse(doc);
            ASSERT_TRUE(parsed) << doc;
            EXPECT_TRUE(parsed->equals(*library)) << doc;
        }
    }
}

TEST(XmlPlainReader, LeavesEveryFaultToTheLibrary)
{
    for (const std::string& doc : BrokenDocuments()) {
        EXPECT_FALSE(PlainRead(doc, true)) << doc;
        xml_parser::parse_error library, parsed;
        EXPECT_FALSE(LibraryRead(doc, true, &library)) << doc;
        EXPECT_FALSE(Parse(doc, &parsed)) << doc;
        EXPECT_EQ(parsed.message, library.message) << doc;
        EXPECT_EQ(parsed.line, library.line) << doc;
        EXPECT_EQ(parsed.column, library.column) << doc;
    }
}

TEST(XmlPlainReader, AsciiTextsAreTheTextsOfOneRunBeforeTheFirstChild)
{
    struct Case {
        const char* doc;
        bool held;  // the root's own text
        const char16_t* text;
    };
    const Case cases[] = {
        {"<r>QUJD+/==</r>", true, u"QUJD+/=="},
        {"<r> </r>", true, u" "},
        {"<r>a>b\"c'</r>", true, u"a>b\"c'"},
        {"<r>x<a/></r>", true, u"x"},
        {"<r>a&amp;b</r>", false, u"a&b"},
        {"<r>a]b</r>", false, u"a]b"},
        {"<r>a\tb</r>", false, u"a\tb"},
        {"<r>caf\xC3\xA9</r>", false, u"caf\u00E9"},
        {"<r>a<!-- c -->b</r>", false, u"ab"},
        {"<r>a<![CDATA[b]]></r>", false, u"ab"},
        {"<r><a/>tail</r>", false, u"tail"},
    };
    for (const Case& c : cases) {
        xml_parser::parse_options options;
        options.ascii_texts = true;
        std::unique_ptr<tag> root;
        ASSERT_TRUE(xml_parser::parse(root, c.doc, std::strlen(c.doc), options)) << c.doc;
        EXPECT_EQ(root->ascii_text() != nullptr, c.held) << c.doc;
        EXPECT_EQ(root->get_text(), c.text) << c.doc;
        // In place too, and never without being asked.
        std::string bytes = std::string(c.doc) + '#';
        std::unique_ptr<tag> inPlace;
        ASSERT_TRUE(xml_parser::parse_in_place(inPlace, &bytes[0], bytes.size() - 1, options)) << c.doc;
        EXPECT_TRUE(SameHolding(*inPlace, *root)) << c.doc;
        std::unique_ptr<tag> unasked = Parse(c.doc);
        ASSERT_TRUE(unasked);
        EXPECT_FALSE(unasked->ascii_text()) << c.doc;
        EXPECT_TRUE(unasked->equals(*root)) << c.doc;
    }
}

// ---- the parse budget -------------------------------------------------------------------

xml_parser::parse_options Limits(size_t nodes, size_t bytes = 512u << 20)
{
    xml_parser::parse_options o;
    o.max_nodes = nodes;
    o.max_bytes = bytes;
    return o;
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A root "r" with n empty children "a", as small as the text form allows.
std::string ManyEmptyElements(size_t n)
{
    std::string s;
    s.reserve(4 * n + 7);
    s += "<r>";
    for (size_t i = 0; i < n; ++i)
        s += "<a/>";
    s += "</r>";
    return s;
}

// The binary form of a root "r" with n copies of a child laid out by hand (its element and
// tail).
std::string BinaryRootOf(const std::string& child, size_t n)
{
    std::string s = BinaryHeader() + Le16(1) + "r" + Le32(0) + Le32(0) + Le32(static_cast<uint32_t>(n));
    s.reserve(s.size() + n * child.size());
    for (size_t i = 0; i < n; ++i)
        s += child;
    return s;
}

// ManyEmptyElements in the binary form: per child its name, no attributes, no text, no
// children, and an empty tail.
std::string ManyEmptyBinaryElements(size_t n)
{
    return BinaryRootOf(Le16(1) + "a" + Le32(0) + Le32(0) + Le32(0) + Le32(0), n);
}

TEST(XmlBudget, CountsElementsAttributesAndKeptTextsInBothForms)
{
    struct Case {
        const char* doc;
        size_t nodes;
    };
    const std::vector<Case> cases = {
        {"<r/>", 1},
        {"<r a=\"1\" b=\"\"/>", 3},  // an empty value is still an attribute
        {"<r>text</r>", 2},
        {"<r>t<b/>u</r>", 4},         // own text, child, tail
        {"<r>\n  <b/>\n  <c> </c>\n</r>", 4},  // layout is no text; a leaf's blank is
        {"<r><![CDATA[x]]><!-- c --><?pi d?>y</r>", 2},  // one text; comments carry nothing
        {"<r x=\"1\"><s y=\"2\">a<t/>b</s>c</r>", 8},
    };
    for (const Case& c : cases) {
        std::unique_ptr<tag> tree = Parse(c.doc);
        ASSERT_TRUE(tree) << c.doc;
        const std::string forms[] = {c.doc, AsString(Binary(*tree))};
        for (const std::string& form : forms) {
            const bool binary = xml_parser::is_binary(form.data(), form.size());
            std::unique_ptr<tag> root;
            xml_parser::parse_error e;
            EXPECT_TRUE(xml_parser::parse(root, form.data(), form.size(), Limits(c.nodes), &e))
                << c.doc << (binary ? " (binary): " : ": ") << e.message;
            ASSERT_TRUE(root);
            EXPECT_TRUE(root->equals(*tree)) << c.doc;

            tag* before = root.get();
            EXPECT_FALSE(xml_parser::parse(root, form.data(), form.size(), Limits(c.nodes - 1), &e))
                << c.doc << (binary ? " (binary)" : "");
            EXPECT_EQ(root.get(), before) << "a refused parse leaves the tree it was given";
            EXPECT_EQ(e.code, Common::FileError::kOutOfMemory) << c.doc;
            EXPECT_NE(e.message.find("nodes"), std::string::npos) << e.message;
        }
    }
}

TEST(XmlBudget, BytesCountWhatTheTreeHoldsInBothForms)
{
    // 100000 UTF-16 units of text take 200 KB in the tree, whatever the document's size.
    std::string doc = "<r>" + std::string(100000, 'x') + "</r>";
    std::unique_ptr<tag> tree = Parse(doc);
    ASSERT_TRUE(tree);
    const std::string forms[] = {doc, AsString(Binary(*tree))};
    for (const std::string& form : forms) {
        std::unique_ptr<tag> root;
        xml_parser::parse_error e;
        EXPECT_FALSE(xml_parser::parse(root, form.data(), form.size(), Limits(100, 150000), &e));
        EXPECT_FALSE(root);
        EXPECT_EQ(e.code, Common::FileError::kOutOfMemory);
        EXPECT_NE(e.message.find("150000 bytes"), std::string::npos) << e.message;
        EXPECT_TRUE(xml_parser::parse(root, form.data(), form.size(), Limits(100, 600000), &e)) << e.message;
    }

    // Each element costs its own block, whether the text form names it briefly or not:
    // 10000 empty elements do not fit into 100 bytes each.
    std::string many = ManyEmptyElements(10000);
    std::string manyBinary = ManyEmptyBinaryElements(10000);
    for (const std::string* form : {&many, &manyBinary}) {
        std::unique_ptr<tag> root;
        xml_parser::parse_error e;
        EXPECT_FALSE(xml_parser::parse(root, form->data(), form->size(), Limits(100000, 1000000), &e));
        EXPECT_EQ(e.code, Common::FileError::kOutOfMemory);
        EXPECT_TRUE(xml_parser::parse(root, form->data(), form->size(), Limits(100000, 10000000), &e)) << e.message;
    }
}

TEST(XmlBudget, TooManyStartTagsAreRefusedBeforeTheLibraryReadsThem)
{
    // Start tags inside comments, CDATA sections and processing instructions are no
    // elements and do not count against the budget.
    const std::string quoted = "<r><!-- <a/><a/><a/> --><![CDATA[<a/><a/><a/>]]><?pi <a/><a/><a/>?></r>";
    std::unique_ptr<tag> root;
    xml_parser::parse_error e;
    EXPECT_TRUE(xml_parser::parse(root, quoted.data(), quoted.size(), Limits(2), &e)) << e.message;

    // Elements of a broken document beyond the budget: refused for the budget, before the
    // library finds the break.
    std::string broken = ManyEmptyElements(50);
    broken.resize(broken.size() - 1);
    EXPECT_FALSE(xml_parser::parse(root, broken.data(), broken.size(), Limits(10), &e));
    EXPECT_EQ(e.code, Common::FileError::kOutOfMemory) << e.message;
    EXPECT_FALSE(xml_parser::parse(root, broken.data(), broken.size(), &e));
    EXPECT_EQ(e.code, Common::FileError::kCorrupt) << e.message;
}

TEST(XmlBudget, ARefusalIsAnErrorOfTheFileLayer)
{
    std::string doc = "<r>\n<a/><b/></r>";
    xml_parser::parse_error e;
    std::unique_ptr<tag> root;
    ASSERT_FALSE(xml_parser::parse(root, doc.data(), doc.size(), Limits(2), &e));
    Common::Error error = e.to_error(0x0004000900000001ull);
    EXPECT_EQ(error.Code(), 0x40006u);
    std::u16string reason;
    EXPECT_TRUE(error.GetStringParameter("reason", reason));
    EXPECT_EQ(reason, Common::Utf8ToWide(e.message));

    // A broken document keeps its position.
    doc = "<r>\n</b>";
    ASSERT_FALSE(xml_parser::parse(root, doc.data(), doc.size(), &e));
    error = e.to_error(0x0004000900000001ull);
    EXPECT_EQ(error.Code(), 0x4000du);
    int64_t line = 0;
    EXPECT_TRUE(error.GetIntParameter("line", line));
    EXPECT_EQ(line, 2);
}

// Peak resident memory of a step is measured in a child process (common/testing/
// child_memory.h); the figures include what the sanitizers add.
constexpr uint64_t kGigabyte = 1000ull * 1000 * 1000;
constexpr int kChildMs = 120000;

// The binary form of a root with elements of 26 empty attributes each, laid out by hand,
// as many as the largest document holds: about 9 million nodes.
std::string AttributesAtTheSizeCap()
{
    std::string element = Le16(1) + "e" + Le32(26);
    for (char c = 'a'; c <= 'z'; ++c)
        element += Le16(1) + std::string(1, c) + Le32(0);
    element += Le32(0) + Le32(0) + Le32(0);  // text, children, tail
    return BinaryRootOf(element, (xml_parser::kMaxDocumentSize - 64) / element.size());
}

TEST(XmlBudget, DocumentsFarBeyondTheBudgetAreRefusedWithinAGigabyte)
{
    struct Case {
        const char* what;
        std::function<std::string()> make;
    } cases[] = {
        {"16 million empty elements (61 MiB of text)", [] { return ManyEmptyElements(16000000); }},
        {"9 million attributes (64 MiB, binary)", AttributesAtTheSizeCap},
    };
    for (const Case& c : cases) {
        CommonTesting::ChildMemory m = CommonTesting::MemoryChild::Run(
            [&c] {
                std::string doc = c.make();
                if (doc.size() > xml_parser::kMaxDocumentSize)
                    return 1;
                CommonTesting::MemoryChild::MarkStart();
                std::unique_ptr<tag> root;
                xml_parser::parse_error e;
                if (xml_parser::parse(root, doc.data(), doc.size(), &e))
                    return 2;
                bool refused = e.code == Common::FileError::kOutOfMemory && e.message.find("nodes") != std::string::npos;
                return refused && !root ? 0 : 3;
            },
            kChildMs);
        ASSERT_TRUE(m.finished) << c.what;
        EXPECT_EQ(m.result, 0) << c.what;
        EXPECT_LT(m.peakRss, kGigabyte) << c.what << ": peak " << (m.peakRss >> 20) << " MiB";
    }
}

TEST(XmlBudget, AMillionElementsParseUnderTheDefaultsInBothForms)
{
    for (bool binary : {false, true}) {
        CommonTesting::ChildMemory m = CommonTesting::MemoryChild::Run(
            [binary] {
                const size_t n = 1000000;
                std::string doc = binary ? ManyEmptyBinaryElements(n) : ManyEmptyElements(n);
                std::unique_ptr<tag> root;
                if (!xml_parser::parse(root, doc.data(), doc.size()))
                    return 1;
                return root->child_count() == n && root->child(n - 1)->name() == "a" ? 0 : 2;
            },
            kChildMs);
        ASSERT_TRUE(m.finished) << binary;
        EXPECT_EQ(m.result, 0) << (binary ? "binary" : "text");
    }
}

}  // namespace
