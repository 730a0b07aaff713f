#include "common/base64.h"

#include "common/testing/every_path.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

class Base64Tool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Make("base64_test_")); }
    std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }

    CommonTesting::TempDir m_dir;
};

TEST(Base64, KnownValues)
{
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Common::Base64Encode(std::string(c.plain)), c.encoded);
        std::string back;
        EXPECT_TRUE(Common::Base64Decode(std::string(c.encoded), back)) << c.encoded;
        EXPECT_EQ(back, c.plain);
    }
    // Every byte value and both high-alphabet characters.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    std::string enc = Common::Base64Encode(all);
    EXPECT_NE(enc.find('+'), std::string::npos);
    EXPECT_NE(enc.find('/'), std::string::npos);
    std::string back;
    ASSERT_TRUE(Common::Base64Decode(enc, back));
    EXPECT_EQ(back, all);
}

TEST(Base64, PointerFormsReturnTheirEnds)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    char text[8];
    char* end = Common::Base64Encode(text, data, data + 5);
    ASSERT_EQ(end - text, static_cast<long>(Common::Base64EncodedSize(5)));
    EXPECT_EQ(std::string(text, end), "AQIDBAU=");
    uint8_t out[6];
    ASSERT_EQ(Common::Base64DecodedBound(8), sizeof(out));
    uint8_t* outEnd = Common::Base64Decode(out, text, end);
    ASSERT_NE(outEnd, nullptr);
    EXPECT_EQ(outEnd - out, 5);
    EXPECT_EQ(std::vector<uint8_t>(out, outEnd), std::vector<uint8_t>(data, data + 5));
}

TEST(Base64, RefusedAndAcceptedTexts)
{
    const char* refused[] = {
        "A", "AB", "ABC", "ABCDE",        // incomplete groups
        "Zg=", "Zg", "Zm9vY",            // incomplete, also with padding
        "=AAA", "A===", "====", "Z=g=",   // "=" too early in a group
        "Zm=v", "Zg==Zg==", "Zg==AAAA",  // a digit after "=", text after padding
        "Zm8=\x01", "Zm9v!", "Zm9v-_",     // characters outside the alphabet (URL-safe too)
        "Zm\v9v", "Zm\f9v",              // blanks other than tab, LF, CR and space
        "Zm9v\xC3\xA9",                  // a non-ASCII byte
    };
    for (const char* text : refused) {
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(Common::Base64Decode(std::string(text), out)) << '"' << text << '"';
        EXPECT_TRUE(out.empty());
    }
    // A zero byte inside the text is a bad character too.
    std::vector<uint8_t> out;
    EXPECT_FALSE(Common::Base64Decode(std::string("Zm9v\0Zm9v", 9), out));

    struct Accepted {
        const char* text;
        const char* plain;
    } accepted[] = {
        {"  ", ""},
        {"\r\n", ""},
        {" Zm9v", "foo"},
        {"Zm9v\r\n", "foo"},
        {"Z m\t9\nv", "foo"},
        {"Zm9v\nYmFy", "foobar"},
        {"Zg=\n=", "f"},
        {"Zm8= \t\r\n", "fo"},
    };
    for (const Accepted& a : accepted) {
        std::string plain;
        EXPECT_TRUE(Common::Base64Decode(std::string(a.text), plain)) << '"' << a.text << '"';
        EXPECT_EQ(plain, a.plain);
    }
}

// Whole groups of four digits are decoded apart from the rest: a blank, a pad or a bad
// character anywhere in a long text is handled as it is in a short one.
TEST(Base64, EveryCharacterCountsWhereverItFalls)
{
    std::vector<uint8_t> bytes(30);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::string text = Common::Base64Encode(bytes);  // 40 digits, no padding
    for (size_t at = 0; at <= text.size(); ++at) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> out;
        for (const char* blank : {" ", "\r\n", "\t"}) {
            std::string spaced = text;
            spaced.insert(at, blank);
            EXPECT_TRUE(Common::Base64Decode(spaced, out));
            EXPECT_EQ(out, bytes);
        }
        if (at < text.size()) {
            for (char bad : {'=', '*', '\0', '-'}) {
                if (bad == '=' && at + 1 == text.size())
                    continue;  // a pad in the last place is padding
                std::string broken = text;
                broken[at] = bad;
                EXPECT_FALSE(Common::Base64Decode(broken, out)) << "character " << int(bad);
            }
        }
    }
    // Padding ends the text: a group after it is refused however long the text before.
    std::vector<uint8_t> out;
    EXPECT_TRUE(Common::Base64Decode(text + "AA==", out));
    EXPECT_EQ(out.size(), bytes.size() + 1);
    EXPECT_FALSE(Common::Base64Decode(text + "AA==" + text, out));
}

// Every character, narrow and wide, in each of the four places of a group within a long
// text: a digit replaces the one there, whatever is not a digit, blank or pad is refused
// (also a wide character whose low byte is a digit).
TEST(Base64, EveryCharacterValueInEveryPlaceOfAGroup)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string text(40, 'A');  // 30 zero bytes
    for (size_t place = 0; place < 4; ++place) {
        const size_t at = 16 + place;
        for (uint32_t c = 0; c < 0x200; ++c) {
            const bool narrow = c < 256;
            const size_t digit = narrow ? alphabet.find(static_cast<char>(c)) : std::string::npos;
            const bool blankOrPad = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=';
            if (blankOrPad)
                continue;  // covered above
            std::u16string wide(text.begin(), text.end());
            wide[at] = static_cast<char16_t>(c);
            std::vector<uint8_t> fromWide;
            const bool wideOk = Common::Base64Decode(wide, fromWide);
            EXPECT_EQ(wideOk, digit != std::string::npos) << "place " << place << " U+" << std::hex << c;
            if (!narrow)
                continue;
            std::string changed = text;
            changed[at] = static_cast<char>(c);
            std::vector<uint8_t> fromNarrow;
            const bool narrowOk = Common::Base64Decode(changed, fromNarrow);
            ASSERT_EQ(narrowOk, digit != std::string::npos) << "place " << place << " byte " << c;
            if (!narrowOk)
                continue;
            // The digit's six bits land in bytes 12..14 (the group at character 16).
            std::vector<uint8_t> expected(30, 0);
            const uint32_t group = static_cast<uint32_t>(digit) << (18 - 6 * place);
            expected[12] = static_cast<uint8_t>(group >> 16);
            expected[13] = static_cast<uint8_t>(group >> 8);
            expected[14] = static_cast<uint8_t>(group);
            EXPECT_EQ(fromNarrow, expected) << "place " << place << " byte " << c;
            EXPECT_EQ(fromWide, expected) << "place " << place << " byte " << c;
        }
    }
    // And every pattern of 12 bits encodes to its two digits, narrow and wide alike.
    for (uint32_t v = 0; v < 4096; ++v) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(v >> 4), static_cast<uint8_t>(v << 4 | v >> 8),
                                  static_cast<uint8_t>(v)};
        const uint32_t group = static_cast<uint32_t>(bytes[0]) << 16 | static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
        std::string expected;
        for (int k = 0; k < 4; ++k)
            expected += alphabet[(group >> (18 - 6 * k)) & 63];
        const std::string narrow = Common::Base64Encode(bytes, sizeof bytes);
        ASSERT_EQ(narrow, expected) << v;
        const std::u16string wide = Common::Base64EncodeWide(bytes, sizeof bytes);
        ASSERT_EQ(wide, std::u16string(expected.begin(), expected.end())) << v;
    }
}

using CommonTesting::OnEveryPath;
using testing::Each;

// The decoder's outcome: the bytes, or nothing for a refusal.
struct Decoded {
    bool ok;
    std::vector<uint8_t> bytes;
    bool operator==(const Decoded& o) const { return ok == o.ok && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& out, const Decoded& d)
{
    return out << (d.ok ? "decoded to " + std::to_string(d.bytes.size()) + " bytes" : "refused");
}

template <class Text>
std::vector<Decoded> DecodeOnEveryPath(const Text& text)
{
    return OnEveryPath([&] {
        Decoded d;
        d.ok = Common::Base64Decode(text, d.bytes);
        return d;
    });
}

std::u16string Widened(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Bytes that use every digit across a text, the extreme ones (A, /) in runs too.
std::vector<uint8_t> Sample(size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(static_cast<unsigned>(size));
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (i / 7) % 3 == 0 ? static_cast<uint8_t>(rng()) : (i / 7) % 3 == 1 ? 0x00 : 0xFF;
    return bytes;
}

// The Base64 of the bytes bit by bit, as the standard lays it out.
std::string ReferenceEncoding(const std::vector<uint8_t>& bytes)
{
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t bit = 0; bit < bytes.size() * 8; bit += 6) {
        unsigned v = 0;
        for (size_t k = bit; k < bit + 6; ++k)
            v = v << 1 | (k < bytes.size() * 8 ? (bytes[k / 8] >> (7 - k % 8)) & 1u : 0u);
        out += alphabet[v];
    }
    while (out.size() % 4)
        out += '=';
    return out;
}

// The vector path takes 24 bytes or 32 digits a step: every length from none to past four
// steps gives the standard text on every path, narrow and wide, and decodes back.
TEST(Base64, EveryLengthIsTheSameOnEveryPath)
{
    for (size_t size = 0; size <= 100; ++size) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = Sample(size);
        const std::string expected = ReferenceEncoding(bytes);
        EXPECT_THAT(OnEveryPath([&] { return Common::Base64Encode(bytes); }), Each(expected));
        EXPECT_THAT(OnEveryPath([&] { return Common::Base64EncodeWide(bytes.data(), bytes.size()); }),
                    Each(Widened(expected)));
        const Decoded back{true, bytes};
        EXPECT_THAT(DecodeOnEveryPath(expected), Each(back));
        EXPECT_THAT(DecodeOnEveryPath(Widened(expected)), Each(back));
        // Cut short or run on, the text is judged alike on every path.
        for (size_t cut = 0; cut < expected.size(); ++cut) {
            const auto shorter = DecodeOnEveryPath(expected.substr(0, cut));
            EXPECT_THAT(shorter, Each(shorter[0])) << "cut at " << cut;
            EXPECT_EQ(shorter[0].ok, cut % 4 == 0 && expected.find('=') >= cut) << "cut at " << cut;
        }
        for (const char* tail : {"=", "==", "A", "AA==", "AAA=AAAA", "AAAA"}) {
            const auto longer = DecodeOnEveryPath(expected + tail);
            EXPECT_THAT(longer, Each(longer[0])) << "followed by " << tail;
            EXPECT_THAT(DecodeOnEveryPath(Widened(expected + tail)), Each(longer[0])) << "followed by " << tail;
        }
    }
}

// Texts and bytes longer than a few kilobytes are made and read in blocks: whatever falls
// where one block ends and the next begins (a blank, a pad, a character that is no digit)
// is judged as in the whole text at once, narrow and wide.
TEST(Base64, LongTextsAreJudgedAsAWholeWhereverTheirBlocksEnd)
{
    for (size_t size : {size_t(3071), size_t(3072), size_t(3073), size_t(6144), size_t(12294), size_t(65536)}) {
        const std::vector<uint8_t> bytes = Sample(size);
        EXPECT_EQ(Common::Base64Encode(bytes), ReferenceEncoding(bytes)) << size;
        EXPECT_EQ(Common::Base64EncodeWide(bytes.data(), bytes.size()), Widened(ReferenceEncoding(bytes))) << size;
    }
    const std::string text = ReferenceEncoding(Sample(3 * 4096 + 2));
    auto whole = [](const std::string& t) {
        std::vector<uint8_t> out(Common::Base64DecodedBound(t.size()) + 1);
        uint8_t* end = Common::Base64Decode(out.data(), t.data(), t.data() + t.size());
        out.resize(end ? static_cast<size_t>(end - out.data()) : 0);
        return std::make_pair(end != nullptr, out);
    };
    for (size_t at : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(8191), size_t(8192),
                      size_t(12288), text.size() - 1}) {
        for (const char* change : {" ", "\r\n", "=", "==", "!", "A", "AAAA"}) {
            std::string changed = text;
            changed.insert(at, change);
            std::string replaced = text;
            replaced.replace(at, std::strlen(change), change);
            for (const std::string& t : {changed, replaced}) {
                std::vector<uint8_t> narrow, wide;
                const bool ok = Common::Base64Decode(t, narrow);
                EXPECT_EQ(std::make_pair(ok, narrow), whole(t)) << "\"" << change << "\" at " << at;
                EXPECT_EQ(Common::Base64Decode(Widened(t), wide), ok) << "\"" << change << "\" at " << at;
                EXPECT_EQ(wide, narrow) << "\"" << change << "\" at " << at;
            }
        }
    }
}

// A character that is no digit, in any place of a text of any length, is refused on every
// path, narrow and wide; a blank is skipped; a pad is judged alike on all.
TEST(Base64, EveryCorruptCharacterInEveryPlaceIsJudgedAlikeOnEveryPath)
{
    const std::vector<char16_t> notDigits = {'*', '\0', '-', '_', '.', ':', '@', '[', '`', '{', 0x7F, 0x80, 0xFF};
    const std::vector<char16_t> wideOnly = {0x141, 0xFF41, 0xD800, 0x3D00, 0x2000, 0x0A00};
    const std::vector<char16_t> blanks = {' ', '\t', '\r', '\n'};
    for (size_t size = 0; size <= 100; ++size) {
        const std::vector<uint8_t> bytes = Sample(size);
        const std::string text = Common::Base64Encode(bytes);
        for (size_t at = 0; at < text.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "size " << size << " place " << at);
            auto check = [&](char16_t c) {
                std::u16string wide = Widened(text);
                wide[at] = c;
                const auto fromWide = DecodeOnEveryPath(wide);
                EXPECT_THAT(fromWide, Each(fromWide[0])) << "U+" << std::hex << int(c);
                const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
                if (c < 256) {
                    std::string narrow = text;
                    narrow[at] = static_cast<char>(c);
                    EXPECT_THAT(DecodeOnEveryPath(narrow), Each(fromWide[0])) << "byte " << int(c);
                }
                if (c != '=' && !blank) {
                    EXPECT_FALSE(fromWide[0].ok) << "U+" << std::hex << int(c);
                }
                if (blank) {
                    // In place of a digit it leaves a group short; beside it, it is skipped.
                    EXPECT_FALSE(fromWide[0].ok);
                    std::u16string spaced = Widened(text);
                    spaced.insert(at, 1, c);
                    EXPECT_THAT(DecodeOnEveryPath(spaced), Each(Decoded{true, bytes}));
                }
            };
            for (char16_t c : notDigits)
                check(c);
            for (char16_t c : wideOnly)
                check(c);
            for (char16_t c : blanks)
                check(c);
            check('=');
        }
    }
    // Every byte and every unit up to 0x1FF in every place of a text of four steps and more.
    const std::string text = Common::Base64Encode(Sample(100));
    for (size_t at = 0; at < text.size(); ++at) {
        for (uint32_t c = 0; c < 0x200; ++c) {
            std::u16string wide = Widened(text);
            wide[at] = static_cast<char16_t>(c);
            const auto fromWide = DecodeOnEveryPath(wide);
            ASSERT_THAT(fromWide, Each(fromWide[0])) << "place " << at << " U+" << std::hex << c;
            if (c >= 256)
                continue;
            std::string narrow = text;
            narrow[at] = static_cast<char>(c);
            ASSERT_THAT(DecodeOnEveryPath(narrow), Each(fromWide[0])) << "place " << at << " byte " << c;
        }
    }
}

TEST_F(Base64Tool, AgreesWithCoreutilsBothWays)
{
    std::mt19937 rng(4648);
    for (size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 1000u, 65537u}) {
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::string plainPath = Path("plain" + std::to_string(size));
        std::ofstream(plainPath, std::ios::binary) << data;

        // Our text against the tool's unwrapped text.
        std::string ours = Common::Base64Encode(data);
        EXPECT_EQ(ours, TestShell::Run("base64 -w0 " + plainPath, TestShell::kErrorsInherited).output)
            << "size " << size;

        // The tool decodes our text.
        std::string encPath = Path("enc" + std::to_string(size));
        std::ofstream(encPath, std::ios::binary) << ours;
        EXPECT_EQ(TestShell::Run("base64 -d " + encPath, TestShell::kErrorsInherited).output, data) << "size " << size;

        // We decode the tool's default output, wrapped at 76 columns with line feeds.
        std::string wrapped = TestShell::Run("base64 " + plainPath, TestShell::kErrorsInherited).output;
        if (size > 57) {
            ASSERT_NE(wrapped.find('\n'), wrapped.size() - 1);
        }
        std::string back;
        EXPECT_TRUE(Common::Base64Decode(wrapped, back)) << "size " << size;
        EXPECT_EQ(back, data) << "size " << size;
    }
}

}  // namespace
