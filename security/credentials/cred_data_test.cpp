// The "cred_data" document against bytes laid out by hand and against xmllint, its reader
// on good and broken documents, the associated data of a record's seal, and the wildcard
// filter.
#include "security/credentials/cred_data.h"

#include "common/testing/test_shell.h"

#include <gtest/gtest.h>

namespace {

using namespace Credentials;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Puts the byte-order mark and XML declaration that the writer produces before a tree, so one
// helper serves both for expected output and for reader input.
std::vector<uint8_t> Document(const std::string& tree)
{
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n" + tree;
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(CredDocument, WrittenAsLaidOut)
{
    CredData record(1, u"a");
    record.persist = 2;
    record.user_name = u"u";
    // These three bytes fill one Base64 group, "eHl6", so no padding is involved.
    record.data = {'x', 'y', 'z'};
    std::vector<uint8_t> document;
    ASSERT_TRUE(WriteCredDocument(record, document).IsSuccess());
    EXPECT_EQ(Text(document), Text(Document("<cred_data>\r\n"
                                            "  <target>a</target>\r\n"
                                            "  <type>1</type>\r\n"
                                            "  <persist>2</persist>\r\n"
                                            "  <user_name>u</user_name>\r\n"
                                            "  <data>eHl6</data>\r\n"
                                            "</cred_data>\r\n")));
    // The byte comparison only shows agreement with the layout above; xmllint checks separately
    // that the file is well-formed XML.
    const std::string path = ::testing::TempDir() + "cred_data.xml";
    CommonTesting::WriteFile(path, document);
    EXPECT_EQ(TestShell::RunProgram({"xmllint", "--noout", path}).status, 0);
}

TEST(CredDocument, PersistenceNeverSetIsLeftOut)
{
    // The target mixes a letter that takes two bytes in UTF-8 with the characters XML must escape,
    // so both conversions are checked on the way out and back.
    CredData record(4, u"Ж <&>");
    std::vector<uint8_t> document;
    ASSERT_TRUE(WriteCredDocument(record, document).IsSuccess());
    const std::string text = Text(document);
    EXPECT_EQ(text.find("persist"), std::string::npos);
    EXPECT_NE(text.find("<target>\xD0\x96 &lt;&amp;&gt;</target>"), std::string::npos) << text;
    CredData back;
    std::string why;
    ASSERT_TRUE(ReadCredDocument(document.data(), document.size(), back, why)) << why;
    EXPECT_EQ(back.type, 4u);
    EXPECT_EQ(back.target, u"Ж <&>");
    EXPECT_EQ(back.persist, 0u);
    EXPECT_TRUE(back.data.empty());
    EXPECT_EQ(back.user_name, u"");
}

TEST(CredDocument, TextsXmlCannotCarryAreRefused)
{
    // U+0001 is not a character XML 1.0 allows, and a lone 0xD800 is half of a surrogate pair with
    // no UTF-8 form.
    for (const std::u16string& target : {std::u16string(u"a\x01"), std::u16string(1, char16_t(0xD800))}) {
        CredData record(1, target);
        std::vector<uint8_t> document;
        EXPECT_TRUE(WriteCredDocument(record, document).IsFailure());
        // A failed write must not leave a partial document for the caller to seal.
        EXPECT_TRUE(document.empty());
    }
}

// Elements are looked up by name, so their order does not matter, and missing ones give 0 or empty
// text. White space inside Base64 is skipped, while a user name of one blank is kept.
TEST(CredDocument, ReadInAnyOrderWithDefaults)
{
    struct Case {
        const char* what;
        std::string tree;
        uint32_t type;
        std::u16string target;
        uint32_t persist;
        std::string data;
        std::u16string user;
    } cases[] = {
        {"any order", "<cred_data><data>eHl6</data><user_name>u</user_name><persist>3</persist><type>2</type>"
                      "<target>t</target></cred_data>",
         2, u"t", 3, "xyz", u"u"},
        {"nothing but the root", "<cred_data/>", 0, u"", 0, "", u""},
        {"empty data", "<cred_data><data></data></cred_data>", 0, u"", 0, "", u""},
        {"Base64 over lines", "<cred_data><data>eH\r\n l6</data></cred_data>", 0, u"", 0, "xyz", u""},
        {"blank user name", "<cred_data><user_name> </user_name></cred_data>", 0, u"", 0, "", u" "},
        {"any root element", "", 0, u"", 0, "", u""},
    };
    for (const Case& c : cases) {
        // An empty tree stands for the four bytes of a bare element with another name. It shows
        // that the root's name, the byte-order mark and the declaration are not required.
        std::vector<uint8_t> document =
            c.tree.empty() ? std::vector<uint8_t>{'<', 'c', '/', '>'} : Document(c.tree);
        CredData record;
        // Old bytes are put in first, so a case without data also shows that reading replaces
        // them.
        record.data = {9, 9};
        std::string why;
        ASSERT_TRUE(ReadCredDocument(document.data(), document.size(), record, why)) << c.what << ": " << why;
        EXPECT_EQ(record.type, c.type) << c.what;
        EXPECT_EQ(record.target, c.target) << c.what;
        EXPECT_EQ(record.persist, c.persist) << c.what;
        EXPECT_EQ(Text(record.data), c.data) << c.what;
        EXPECT_EQ(record.user_name, c.user) << c.what;
    }
}

// Covers the ways a read can fail: no document at all, a bad number, a persistence outside 1 to 3,
// and data that does not decode. 4294967296 is 2^32, one more than the type can hold, and "eHl"
// lacks the fourth character of its group.
TEST(CredDocument, BrokenDocumentsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> document;
    } cases[] = {
        {"empty", {}},
        {"not XML", Document("cred_data")},
        {"unclosed", Document("<cred_data><type>1</type>")},
        {"persist 0", Document("<cred_data><persist>0</persist></cred_data>")},
        {"persist 4", Document("<cred_data><persist>4</persist></cred_data>")},
        {"persist not a number", Document("<cred_data><persist>two</persist></cred_data>")},
        {"persist in hexadecimal", Document("<cred_data><persist>0x2</persist></cred_data>")},
        {"type not a number", Document("<cred_data><type>-1</type></cred_data>")},
        {"type beyond 32 bits", Document("<cred_data><type>4294967296</type></cred_data>")},
        {"data not Base64", Document("<cred_data><data>e!l6</data></cred_data>")},
        {"data cut short", Document("<cred_data><data>eHl</data></cred_data>")},
        {"data not ASCII", Document("<cred_data><data>\xD0\x96Hl6</data></cred_data>")},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a refused document leaves the caller's record as it was.
        CredData record(7, u"kept");
        std::string why;
        EXPECT_FALSE(ReadCredDocument(c.document.data(), c.document.size(), record, why)) << c.what;
        // The reason has to be set on every failure, since the caller has nothing else to report.
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(record.target, u"kept") << c.what;
    }
}

// Pins the layout byte by byte, because a change to it would stop values already sealed from
// opening. The 19 bytes are 9 for the name, 4 for the type and 2 for each of three characters.
TEST(CredDocument, AssociatedDataLayout)
{
    // "cred_data", the type as u32 LE, the target as the registry compares it, UTF-16LE.
    const std::vector<uint8_t> expected = {0x63, 0x72, 0x65, 0x64, 0x5F, 0x64, 0x61, 0x74, 0x61,
                                           0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x42, 0x00, 0x16, 0x04};
    // Both spellings fold to "AB" and U+0416, so they must give the same bytes.
    EXPECT_EQ(RecordAssociatedData(u"aB\u0436", 2), expected);
    EXPECT_EQ(RecordAssociatedData(u"Ab\u0416", 2), expected);
    // With the same target, the type alone must change the result.
    EXPECT_NE(RecordAssociatedData(u"ab", 1), RecordAssociatedData(u"ab", 2));
}

// Runs each filter over one fixed list that includes the empty target and a target that is itself
// "*". The last cases show the backslash: it turns "?" into plain text, changes nothing before a
// plain letter, and is ignored at the end of a filter.
TEST(CredFilter, Wildcards)
{
    const std::vector<std::u16string> targets = {u"a", u"ab", u"abc", u"abb", u"ba", u"*", u""};
    struct Case {
        std::u16string filter;
        std::vector<std::u16string> matched;
    } cases[] = {
        {u"a*", {u"a", u"ab", u"abc", u"abb"}},
        {u"a?c", {u"abc"}},
        {u"\\*", {u"*"}},
        // The first "b" is taken: the position then stands before the end of "abb".
        {u"*b", {u"ab"}},
        {u"*", targets},
        {u"", targets},
        {u"?", {u"a", u"*"}},
        {u"ab", {u"ab"}},
        {u"AB", {}},
        {u"a*c", {u"abc"}},
        {u"*?", {u"a", u"ab", u"abc", u"abb", u"ba", u"*"}},
        {u"a\\?c", {}},
        {u"\\a*", {u"a", u"ab", u"abc", u"abb"}},
        {u"ab\\", {u"ab"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> matched;
        // Matches are collected in the order of the list, so the expected vectors must keep that
        // order too.
        for (const std::u16string& t : targets)
            if (MatchesFilter(t, c.filter))
                matched.push_back(t);
        EXPECT_EQ(matched, c.matched) << std::string(c.filter.begin(), c.filter.end());
    }
}

}  // namespace
