/*
 * Checks the GUID functions against one fixed sample, against random GUIDs and against hand-made
 * edge cases, and checks the random source underneath them. Sample supplies the GUID whose text is
 * kSampleText, so formatting and parsing are held to the same pair from both sides. Make builds
 * the pairs for the ordering test. The tests share no mutable state and can run in any order.
 */
#include "common/guid.h"

#include "common/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using Common::GUID;

GUID Sample()
{
    GUID g;
    g.Data1 = 0x6B29FC40;
    g.Data2 = 0xCA47;
    g.Data3 = 0x1067;
    // Data4 is an array of bytes, so it appears in the text in this order: B3 1D, then 00 DD 01 06
    // 62 DA.
    const uint8_t d4[8] = {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    std::memcpy(g.Data4, d4, 8);
    return g;
}

const char kSampleText[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";

TEST(Guid, DefaultIsZeroAndEqualityIsBytewise)
{
    GUID zero;
    EXPECT_TRUE(zero.IsNull());
    EXPECT_EQ(Common::GuidToString(zero), "00000000-0000-0000-0000-000000000000");
    GUID a = Sample(), b = Sample();
    EXPECT_EQ(a, b);
    // One bit in the last byte is the smallest difference, and it is seen only if equality
    // compares Data4 to its end.
    b.Data4[7] ^= 1;
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsNull());
}

TEST(Guid, TextForm)
{
    char buffer[Common::Guid::kBufferSize];
    // Filled with non-zero bytes, so that the terminator EXPECT_STREQ relies on must have been
    // written by Format.
    std::memset(buffer, 'x', sizeof(buffer));
    Common::Guid::Format(buffer, Sample());
    EXPECT_STREQ(buffer, kSampleText);
    EXPECT_EQ(Common::GuidToString(Sample()), kSampleText);
    EXPECT_EQ(Common::GuidToWString(Sample()), u"6B29FC40-CA47-1067-B31D-00DD010662DA");
    // Leading zeros of every field are written.
    GUID small;
    // Each value is far narrower than its field. Data4[0] = 4 shows as 04 at the start of the
    // fourth group, and Data4[7] = 5 as 05 at the very end.
    small.Data1 = 1;
    small.Data2 = 2;
    small.Data3 = 3;
    small.Data4[0] = 4;
    small.Data4[7] = 5;
    EXPECT_EQ(Common::GuidToString(small), "00000001-0002-0003-0400-000000000005");
}

TEST(Guid, ByteFormIsLittleEndianFieldByField)
{
    uint8_t bytes[16];
    Sample().ToBytes(bytes);
    // Data1 0x6B29FC40 is stored as 40 FC 29 6B and Data2 0xCA47 as 47 CA, while Data4 keeps its
    // order. The same array is then read back, which ties FromBytes to ToBytes.
    const uint8_t expected[16] = {0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                                  0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
    EXPECT_EQ(GUID::FromBytes(expected), Sample());
}

TEST(Guid, CreateRandomSetsVersionAndVariant)
{
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        GUID g;
        ASSERT_TRUE(Common::Guid::CreateRandom(g));
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        std::string text = Common::GuidToString(g);
        // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, so it is the first digit of
        // Data3. Index 19 is likewise the first digit of Data4[0], whose top bits 10 leave only 8,
        // 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    // With 122 random bits in each GUID a repeat among 500 is practically impossible, so a smaller
    // set means the source repeats itself.
    EXPECT_EQ(seen.size(), 500u);
}

TEST(Guid, ParseReadsBothCasesAndBothArgumentOrders)
{
    GUID g;
    ASSERT_TRUE(Common::Guid::Parse(g, kSampleText));
    EXPECT_EQ(g, Sample());
    GUID lower;
    ASSERT_TRUE(Common::Guid::Parse(std::string("6b29fc40-ca47-1067-b31d-00dd010662da"), lower));
    EXPECT_EQ(lower, Sample());
    GUID wide;
    ASSERT_TRUE(Common::Guid::Parse(wide, std::u16string(u"6B29fc40-CA47-1067-B31D-00DD010662DA")));
    EXPECT_EQ(wide, Sample());
    // Random GUIDs take the round trip through digits that the fixed sample does not contain.
    for (int i = 0; i < 50; ++i) {
        GUID r, back;
        ASSERT_TRUE(Common::Guid::CreateRandom(r));
        ASSERT_TRUE(Common::Guid::Parse(Common::GuidToString(r), back));
        EXPECT_EQ(back, r);
    }
    EXPECT_EQ(Common::Guid::ParseOrThrow(kSampleText), Sample());
}

TEST(Guid, ParseRefusesWrongTextsAndLeavesTheGuidAlone)
{
    // Several entries are kept at 36 characters so that they pass the length check and fail later.
    // The one without its first hyphen has a digit added at the end and fails at index 8. The last
    // entry gives its length explicitly, because the zero byte inside it would otherwise cut it
    // short, and its literal is split so that the digits after \0 do not join the octal escape.
    const std::string refused[] = {
        "",
        "6B29FC40-CA47-1067-B31D-00DD010662D",     // one digit short
        "6B29FC40-CA47-1067-B31D-00DD010662DA0",   // one character too many
        "6B29FC40-CA47-1067-B31D-00DD010662DA ",   // trailing blank
        "{6B29FC40-CA47-1067-B31D-00DD010662DA}",  // braces
        "6B29FC40-CA47-1067-B31D",                 // partial
        "6B29FC40CA47-1067-B31D-00DD010662DA0",    // missing hyphen
        "6B29FC4-0CA47-1067-B31D-00DD010662DA",    // hyphen in the wrong place
        "6B29FC40-CA47-1067-B31D_00DD010662DA",    // another separator
        "6B29FG40-CA47-1067-B31D-00DD010662DA",    // not a hex digit
        " B29FC40-CA47-1067-B31D-00DD010662DA",    // blank instead of a digit
        "+B29FC40-CA47-1067-B31D-00DD010662DA",    // sign
        "0x29FC40-CA47-1067-B31D-00DD010662DA",    // prefix
        std::string("6B29FC40-CA47-1067-B31D-00DD01\0" "662DA", 36),
    };
    for (const std::string& text : refused) {
        GUID g = Sample();
        // Data1 now differs from the 6B29FC40 that many of these texts begin with, so even a
        // partly written result would show in the comparison with before.
        g.Data1 = 0x12345678;
        GUID before = g;
        EXPECT_FALSE(Common::Guid::Parse(g, text)) << text;
        EXPECT_EQ(g, before) << text;
        EXPECT_FALSE(Common::Guid::Parse(text, g)) << text;
        EXPECT_THROW(Common::Guid::ParseOrThrow(text), Common::Error);
    }
    GUID g;
    EXPECT_FALSE(Common::Guid::Parse(g, static_cast<const char*>(nullptr)));
    // A wide character whose low byte is a hex digit is not one.
    std::u16string wide = u"6B29FC40-CA47-1067-B31D-00DD010662DA";
    // The low byte of 0x0136 is 0x36, the very '6' it replaces, so a parser that narrowed the
    // character would accept this text.
    wide[0] = static_cast<char16_t>(0x0136);
    EXPECT_FALSE(Common::Guid::Parse(g, wide));
    try {
        Common::Guid::ParseOrThrow("nonsense");
        FAIL();
    } catch (const Common::Error& e) {
        // The error must carry both the code and the offending text; "nonsense" is shorter than
        // the 64-character limit and so comes back whole.
        EXPECT_EQ(e.Code(), Common::Guid::kErrorInvalidText);
        std::u16string text;
        EXPECT_TRUE(e.GetStringParameter("text", text));
        EXPECT_EQ(text, u"nonsense");
    }
}

// Takes at most eight bytes for Data4, since i is not checked. Bytes left out stay zero: {0x80}
// means 80 followed by seven zero bytes.
GUID Make(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4)
{
    GUID g;
    g.Data1 = d1;
    g.Data2 = d2;
    g.Data3 = d3;
    size_t i = 0;
    for (uint8_t b : d4)
        g.Data4[i++] = b;
    return g;
}

TEST(Guid, GuidLessOrder)
{
    // In the first three pairs the later fields point the other way, so an order that looked at
    // them too early would fail. The values around 0x7FFF and 0x8000 would swap places if compared
    // as signed numbers.
    struct Case {
        GUID a, b;
        bool less;
    } cases[] = {
        // Unsigned comparison of each field, in field order.
        {Make(0x7FFFFFFF, 0xFFFF, 0xFFFF, {0xFF}), Make(0x80000000, 0, 0, {}), true},
        {Make(1, 0x7FFF, 0xFFFF, {0xFF}), Make(1, 0x8000, 0, {}), true},
        {Make(1, 2, 0x7FFF, {0xFF}), Make(1, 2, 0x8000, {}), true},
        // The last eight bytes as one big-endian number: the first byte weighs most.
        {Make(1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0xFF}), Make(1, 2, 3, {1, 0, 0, 0, 0, 0, 0, 0}), true},
        {Make(1, 2, 3, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), Make(1, 2, 3, {0, 0, 0, 1, 0, 0, 0, 0}), true},
        {Make(1, 2, 3, {0x80}), Make(1, 2, 3, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false},
        {Sample(), Sample(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Common::GuidLess(c.a, c.b), c.less)
            << Common::GuidToString(c.a) << " < " << Common::GuidToString(c.b);
        // The reverse is checked only for smaller pairs: the {0x80} pair is truly less when
        // swapped, and the equal pair is the same both ways.
        if (c.less) {
            EXPECT_FALSE(Common::GuidLess(c.b, c.a));
        }
    }
    // Upper-case text order equals the GUID order, so a sorted map lists ids as texts sort.
    std::map<GUID, int, Common::GuidLessOrder> ordered;
    std::set<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        GUID g;
        ASSERT_TRUE(Common::Guid::CreateRandom(g));
        ordered[g] = i;
        texts.insert(Common::GuidToString(g));
    }
    // Both containers hold the same GUIDs, and each GUID has exactly one text, so the two
    // iterators can advance in step. The orders agree because the text has fixed width and '0' to
    // '9' sort before 'A' to 'F'.
    auto t = texts.begin();
    for (const auto& entry : ordered)
        EXPECT_EQ(Common::GuidToString(entry.first), *t++);
}

TEST(Random, FillsTheBuffer)
{
    // An empty request succeeds even without a buffer.
    EXPECT_TRUE(Common::RandomBytes(nullptr, 0));
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_TRUE(Common::RandomBytes(a, sizeof(a)));
    ASSERT_TRUE(Common::RandomBytes(b, sizeof(b), Common::kRandomAny));
    EXPECT_NE(0, std::memcmp(a, b, sizeof(a)));
    // A large request is filled to the end.
    std::string big(1 << 20, '\0');
    ASSERT_TRUE(Common::RandomBytes(&big[0], big.size()));
    // The buffer began as zeros, so a request filled only in part would leave its last 64 bytes
    // zero.
    EXPECT_NE(big.substr(big.size() - 64), std::string(64, '\0'));
}

}  // namespace
