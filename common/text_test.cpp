#include "common/text.h"

#include "common/testing/every_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CommonTesting::OnEveryPath;
using testing::Each;

// Lengths around the vector steps of 16 and 32 bytes.
const size_t kLengths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 97, 130};

std::string AsciiRun(size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text.push_back(static_cast<char>(0x20 + (i * 7) % 0x60));  // printable ASCII and DEL
    return text;
}

std::u16string Widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A unit beyond ASCII, a pair or a unit that cannot be converted as it stands, in every place
// of a run of ASCII: every path gives the ASCII as it is and the character as UTF-8 (a lone
// surrogate as U+FFFD), a pair across the end of a step included.
TEST(TextConversion, WideToUtf8AtEveryPlaceOfAnAsciiRun)
{
    const struct {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"\u0080", "\xC2\x80"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u0141", "\xC5\x81"},  // its low byte an ASCII letter
        {u"\u07FF", "\xDF\xBF"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDFFF)), "\xEF\xBF\xBD"},
        // A low surrogate before its high one pairs with nothing.
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (size_t n : kLengths) {
        const std::string ascii = AsciiRun(n);
        EXPECT_THAT(OnEveryPath([&] { return Common::WideToUtf8(Widened(ascii)); }), Each(ascii));
        for (const auto& c : cases) {
            for (size_t at = 0; at <= n; ++at) {
                SCOPED_TRACE(testing::Message() << "length " << n << " place " << at << " unit " << int(c.units[0]));
                const std::u16string text = Widened(ascii.substr(0, at)) + c.units + Widened(ascii.substr(at));
                const std::string expected = ascii.substr(0, at) + c.utf8 + ascii.substr(at);
                ASSERT_THAT(OnEveryPath([&] { return Common::WideToUtf8(text); }), Each(expected));
            }
        }
    }
}

// A sequence beyond ASCII, or bytes that are none, in every place of a run of ASCII: every
// path gives the ASCII as it is, the character, and one U+FFFD where the bytes are no
// character (one for a whole overlong or out-of-range sequence, one per byte where the
// sequence breaks off).
TEST(TextConversion, Utf8ToWideAtEveryPlaceOfAnAsciiRun)
{
    const struct {
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"\xC2\x80", u"\u0080"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\x80", u"\uFFFD"},
        {"\xBF\xBF", u"\uFFFD\uFFFD"},
        {"\xFF", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},            // its follower missing
        {"\xE2\x82", u"\uFFFD\uFFFD"},  // cut short
        {"\xC0\x80", u"\uFFFD"},        // overlong
        {"\xED\xA0\x80", u"\uFFFD"},    // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},  // above U+10FFFF
    };
    for (size_t n : kLengths) {
        const std::string ascii = AsciiRun(n);
        EXPECT_THAT(OnEveryPath([&] { return Common::Utf8ToWide(ascii); }), Each(Widened(ascii)));
        for (const auto& c : cases) {
            for (size_t at = 0; at <= n; ++at) {
                SCOPED_TRACE(testing::Message()
                             << "length " << n << " place " << at << " byte " << int(uint8_t(c.utf8[0])));
                const std::string text = ascii.substr(0, at) + c.utf8 + ascii.substr(at);
                const std::u16string expected = Widened(ascii.substr(0, at)) + c.units + Widened(ascii.substr(at));
                ASSERT_THAT(OnEveryPath([&] { return Common::Utf8ToWide(text); }), Each(expected));
            }
        }
    }
}

// The copies byte for unit take every value as it is, and a unit's low byte, wherever it
// falls.
TEST(TextConversion, ByteForUnitCopiesAtEveryPlace)
{
    for (size_t n : kLengths) {
        for (size_t at = 0; at < n; ++at) {
            SCOPED_TRACE(testing::Message() << "length " << n << " place " << at);
            for (unsigned value : {0x00u, 0x7Fu, 0x80u, 0xFFu}) {
                std::string bytes = AsciiRun(n);
                bytes[at] = static_cast<char>(value);
                std::u16string widened = Widened(AsciiRun(n));
                widened[at] = static_cast<char16_t>(value);
                EXPECT_THAT(OnEveryPath([&] { return Common::WidenAscii(bytes); }), Each(widened));
            }
            for (unsigned unit : {0x100u, 0x1234u, 0xD841u, 0xFFFFu}) {
                std::u16string units = Widened(AsciiRun(n));
                units[at] = static_cast<char16_t>(unit);
                std::string narrowed = AsciiRun(n);
                narrowed[at] = static_cast<char>(unit & 0xFF);
                EXPECT_THAT(OnEveryPath([&] { return Common::NarrowAscii(units); }), Each(narrowed));
            }
        }
    }
    // The zero-terminated form stops at the zero.
    const std::string run = AsciiRun(40) + '\0' + "after";
    EXPECT_THAT(OnEveryPath([&] { return Common::WidenAscii(run.c_str()); }), Each(Widened(AsciiRun(40))));
}

TEST(TextSplit, PartsBetweenSeparatorsEmptyOnesIncluded)
{
    typedef std::vector<std::string> Parts;
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"a b c", {"a", "b", "c"}},
        {"a  b", {"a", "", "b"}},
        {" a ", {"", "a", ""}},
        {"word", {"word"}},
        {"", {""}},
        {" ", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Common::Text::Split(c.first, ' '), c.second) << "[" << c.first << "]";
    EXPECT_EQ(Common::Text::Split("/etc//TZ", '/'), (Parts{"", "etc", "", "TZ"}));
}

}  // namespace
