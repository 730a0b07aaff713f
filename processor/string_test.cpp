/*
 * Pins down what text conversion, comparison, message formatting, number formatting and file path
 * conversion must return. The formatting cases sit in tables, and a failure prints the label or
 * the number of its case. Arguments travel as Variants, so the tests also cover how a Variant
 * becomes text and which error it raises when it has none. The Russian texts show where the locale
 * decides the plural form and the decimal comma.
 */
#include "processor/string.h"

#include "common/text.h"
#include "processor/error.h"
#include "processor/number_format.h"
#include "processor/variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Processor::String;
using Processor::Variant;

// Gives a result as UTF-8, in which a failed check can print Cyrillic readably.
std::string Utf8(const String& s) { return s.ToUtf8(); }

TEST(String, ConversionsInAndOut)
{
    EXPECT_EQ(String::FromUtf8("Сетевая \xF0\x9F\x98\x80").ToWide(), u"Сетевая \U0001F600");
    // The literal is split because a b directly after \xFF would be read as another hex digit of
    // the same escape.
    EXPECT_EQ(String::FromUtf8("a\xFF" "b").ToWide(), u"a\uFFFDb");
    // Narrow text widens byte by byte, without a code page.
    EXPECT_EQ(String::FromNarrow(std::string("caf\xE9", 4)).ToWide(), u"caf\u00E9");
    EXPECT_EQ(String::FromNarrow(nullptr).Length(), 0u);
    EXPECT_EQ(String(static_cast<const char16_t*>(nullptr)).Length(), 0u);
    // The length is given because a plain pointer would end the text at the zero, after one unit.
    const std::u16string withZero(u"a\0b", 3);
    EXPECT_EQ(String(withZero).Length(), 3u);
    EXPECT_EQ(String(withZero).ToWide(), withZero);
    EXPECT_EQ(String(u"\U0001F600").ToUtf8(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(String(u"ab").At(1), u'b');
    EXPECT_EQ(String(u"ab").At(2), u'\xFFFF');
    EXPECT_EQ((String(u"ab") + String(u"cd")).ToWide(), u"abcd");
}

TEST(String, ComparesCodeUnitByCodeUnit)
{
    // Z is 0x5A and a is 0x61, so upper case sorts first.
    EXPECT_TRUE(String(u"Z") < String(u"a"));
    EXPECT_TRUE(String(u"a") != String(u"A"));
    // U+10000 is D800 DC00 in UTF-16, below U+FFFF by code units.
    EXPECT_TRUE(String(u"\U00010000") < String(u"\uFFFF"));
    EXPECT_EQ(String(u"abc").Compare(String(u"abc")), 0);
    EXPECT_LT(String(u"ab").Compare(String(u"abc")), 0);
}

struct FormatCase {
    const char* label;
    std::u16string format;
    Variant a0;
    Variant a1;
    std::u16string expected;
};

TEST(String, MessageFormatting)
{
    // An argument is put in once and not scanned again, so "{1} {0}" as an argument stays as it
    // is. In the choice form "1<" means above 1: 0 takes the first text, 1 the second and 7 the
    // third. The largest uint64_t would lose digits if it passed through a double.
    std::vector<FormatCase> cases = {
        {"one number", u"Сетевая плата {0}: нет", Variant(3), Variant(), u"Сетевая плата 3: нет"},
        {"number and text", u"Сетевая плата {0}: {1}", Variant(1u), Variant(u"eth0"), u"Сетевая плата 1: eth0"},
        {"plain digits", u"{0}", Variant(1234567), Variant(), u"1234567"},
        {"plain 64-bit digits", u"{0}", Variant(uint64_t{18446744073709551615u}), Variant(),
         u"18446744073709551615"},
        {"negative", u"{0}", Variant(-5), Variant(), u"-5"},
        {"double", u"{0}", Variant(2.5), Variant(), u"2.5"},
        {"bool", u"{0}", Variant(true), Variant(), u"true"},
        {"twice and swapped", u"{1}{0}{1}", Variant(u"a"), Variant(u"b"), u"bab"},
        {"apostrophes are letters", u"Registry key '{0}' isn't '{1}'", Variant(u"Mode"), Variant(2),
         u"Registry key 'Mode' isn't '2'"},
        {"braces in an argument stay", u"[{0}]", Variant(u"{1} {0}"), Variant(u"x"), u"[{1} {0}]"},
        {"no placeholders", u"Отсутствует", Variant(1), Variant(2), u"Отсутствует"},
        {"not message syntax", u"Группа \"{{PackedObject.GroupObject.Name}}\" {0}", Variant(u"x"), Variant(),
         u"Группа \"{{PackedObject.GroupObject.Name}}\" x"},
        {"unclosed brace", u"{0} и {1", Variant(u"x"), Variant(), u"x и {1"},
        {"named argument", u"{name} {0}", Variant(u"x"), Variant(), u"{name} x"},
        {"choice", u"{0,choice,0#нет файлов|1#один файл|1<{0} файлов}", Variant(0), Variant(), u"нет файлов"},
        {"choice one", u"{0,choice,0#нет файлов|1#один файл|1<{0} файлов}", Variant(1), Variant(), u"один файл"},
        {"choice many", u"{0,choice,0#нет файлов|1#один файл|1<{0} файлов}", Variant(7), Variant(), u"7 файлов"},
        {"select", u"{0,select,true{да} other{нет}}", Variant(true), Variant(), u"да"},
        {"select other", u"{0,select,true{да} other{нет}}", Variant(false), Variant(), u"нет"},
        {"count form with a text", u"{0,plural,one{# задание} few{# задания} other{# заданий}} в «{1}»",
         Variant(uint32_t{3}), Variant(u"План"), u"3 задания в «План»"},
    };
    for (const FormatCase& c : cases) {
        String out = String::Format2(String(c.format), c.a0, c.a1);
        EXPECT_EQ(Utf8(out), Common::WideToUtf8(c.expected)) << c.label;
    }

    // Format1 has no second argument, so "{1}" stays in the text instead of becoming empty.
    EXPECT_EQ(String::Format1(String(u"{0} {1}"), Variant(u"a")).ToWide(), u"a {1}");
    EXPECT_EQ(String::Format1(String(u"{0}"), Variant()).ToWide(), u"");
}

TEST(String, CountFormFollowsRussianPluralRules)
{
    const String format(u"{0,plural,one{# файл} few{# файла} many{# файлов} other{# файла}}");
    // Russian takes "one" for numbers ending in 1 but not 11, "few" for endings 2 to 4 but not 12
    // to 14, and "many" for the other whole numbers. So 21 goes with 1 and 22 with 2, while 11, 12
    // and 0 go with 5.
    struct {
        int64_t n;
        const char16_t* expected;
    } cases[] = {{1, u"1 файл"},   {2, u"2 файла"},   {4, u"4 файла"},   {5, u"5 файлов"},  {11, u"11 файлов"},
                 {12, u"12 файлов"}, {21, u"21 файл"}, {22, u"22 файла"}, {25, u"25 файлов"}, {0, u"0 файлов"}};
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(String::Format1(format, Variant(c.n))), Common::WideToUtf8(c.expected)) << c.n;
    // A fraction takes "other", and # writes it with the locale's comma, whereas a bare "{0}"
    // writes 2.5 with a point.
    EXPECT_EQ(Utf8(String::Format1(format, Variant(1.5))), Common::WideToUtf8(u"1,5 файла"));

    // A count form given no number cannot choose: the text comes back with its
    // placeholders replaced only where they stand alone.
    EXPECT_EQ(String::Format1(format, Variant(u"many")).ToWide(), format.ToWide());
}

TEST(String, FormattingAValueWithoutTextRaisesTheVariantError)
{
    try {
        String::Format1(String(u"{0}"), Variant::FromError(Common::Error(1, 2)));
        // Without this line the test would also pass when nothing is thrown.
        FAIL() << "no error";
    } catch (const Processor::Error& e) {
        EXPECT_EQ(e.Code(), Processor::ErrorCode::kVariantConversion);
    }
}

TEST(NumberFormat, PlainDigits)
{
    Processor::NumberFormat plain;
    EXPECT_EQ(plain.GetStyle(), Processor::NumberFormat::kPlain);
    EXPECT_EQ(plain.Format(int64_t{0}).ToWide(), u"0");
    EXPECT_EQ(plain.Format(uint32_t{9876}).ToWide(), u"9876");
    // This value has no positive counterpart in int64_t, so its digits cannot come from simply
    // negating it.
    EXPECT_EQ(plain.Format(std::numeric_limits<int64_t>::min()).ToWide(), u"-9223372036854775808");
    EXPECT_EQ(plain.Format(std::numeric_limits<uint64_t>::max()).ToWide(), u"18446744073709551615");
    // The shortest digits that read back as the same double are expected, not its long exact
    // expansion.
    EXPECT_EQ(plain.Format(0.1).ToWide(), u"0.1");
    EXPECT_EQ(plain.Format(1e21).ToWide(), u"1e+21");
    EXPECT_EQ(plain.Format(-0.0).ToWide(), u"-0");
}

TEST(Converter, FilePathsAreUtf8AndNeverCutShort)
{
    Processor::Converter paths(Processor::Converter::kFilePath);
    std::string out;
    // "/путь" is 9 bytes of UTF-8; with its terminating zero it needs 10.
    EXPECT_TRUE(paths.Convert(String(u"/путь"), 10, out));
    EXPECT_EQ(out, "/путь");
    // out still holds the path from the call before, so the empty text checked next shows that a
    // failure clears it.
    EXPECT_FALSE(paths.Convert(String(u"/путь"), 9, out));
    EXPECT_EQ(out, "");
    // The text would fit in 10 bytes, so the refusal comes from the 7 given to the converter.
    EXPECT_FALSE(Processor::Converter(7).Convert(String(u"a"), 10, out));
}

}  // namespace
