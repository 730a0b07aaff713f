/*
 * Checks how a Variant changes from one kind to another, what its typed getters return, and how
 * kind numbers map to names and back. The conversions are driven by a table: a row gives an input,
 * a target kind and either the kind and text expected afterwards or a demand that SetType raises,
 * and a single loop runs the rows on copies of their inputs. The name tests rest on kinds being
 * numbered from 0 to 13. The last test loads a message catalogue before it provokes an error,
 * because the expected text depends on it.
 */
#include "processor/variant.h"

#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "processor/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Processor::String;
using Processor::Variant;

// Narrow text can be streamed into a failure message with <<, which a u16string can't.
std::string Utf8(const std::u16string& s) { return Common::WideToUtf8(s); }

// An object with a text of its own. The variant holds it as a plain Interface, so the
// QueryInterface override is what lets the text side be asked for by number.
class Labelled : public Processor::TextConvertible {
public:
    Processor::QueryResult QueryInterface(uint32_t number) override
    {
        return Processor::QueryFor<Processor::TextConvertible>(this, number);
    }
    String ToText() const override { return String(u"labelled"); }
};

// Counterpart of Labelled without a text conversion: the row "interface without text" needs it to
// raise.
class Plain : public Processor::Interface {};

// Kind and text after SetType, or a raised variant error.
struct Conversion {
    // Shown in each failure message of the loop; all rows share one test, so this tells which row
    // failed.
    const char* label;
    // Stays unchanged during the run, so that a copy can be compared with it after a failed
    // conversion.
    Variant input;
    uint32_t target;
    // When true, kind and text are only fillers and the loop doesn't read them.
    bool raises;
    uint32_t kind;          // the kind afterwards
    std::u16string text;    // its text afterwards
};

// Fills the kind of a raising row. It lies outside the kinds 0 to 13, so it can't be mistaken for
// a real one.
const uint32_t kRaise = 0xFFFFFFFFu;

// A conversion that ends in the kind asked for, so target serves as the expected kind too: -5 to
// TString must give kind TString and text "-5".
Conversion C(const char* label, const Variant& input, uint32_t target, const std::u16string& text)
{
    return Conversion{label, input, target, false, target, text};
}
// A conversion that succeeds but ends in another kind than the target. The rows use it for TBinary
// requests that leave the variant TEmpty, such as -5 or the text "abc".
Conversion CK(const char* label, const Variant& input, uint32_t target, uint32_t kind, const std::u16string& text)
{
    return Conversion{label, input, target, false, kind, text};
}
// A conversion that must raise the variant conversion error and leave the input's kind in place.
Conversion R(const char* label, const Variant& input, uint32_t target)
{
    return Conversion{label, input, target, true, kRaise, std::u16string()};
}

// Texts and numbers follow different rules here. The double 2.75 is cut to 2 for TLong, but the
// text "12.5" raises; the number -5 becomes true, but the text "42" raises for TBool, which takes
// "TRUE" and "0". Blanks around a number are skipped, so "  42 " gives 42.
TEST(Variant, ConversionTable)
{
    // The "date to text" row expects these same local fields back as "05.03.2024 9:05:07": day,
    // month, minute and second have two digits, the hour is not padded.
    const Common::Time date = Common::Time::FromFields(Common::Time::kLocal, 2024, 3, 5, 9, 5, 7, 0);
    // In base64 these three bytes are "AQID", the text used by the binary rows in both directions.
    const uint8_t bytes[] = {1, 2, 3};
    const Variant binary(Processor::Binary::Create(bytes, sizeof bytes));
    const Variant labelled(Processor::AutoRef<Processor::Interface>(Processor::Create<Labelled>()));
    const Variant plain(Processor::AutoRef<Processor::Interface>(Processor::Create<Plain>()));
    // This is 2^64 - 1, which needs 64 bits of precision where a double has 53. Converted to
    // TDouble it rounds up to 2^64, hence the row's text ending in 616 and not 615.
    const uint64_t u64max = std::numeric_limits<uint64_t>::max();

    // Many rows sit on both sides of a limit. 2147483647 fits TLong and 2147483648 raises; the
    // double -2^63 fits TLong64 and 2^63 raises; 1e19 is below 2^64 (about 1.8e19) and fits
    // TULong64, 1e20 doesn't. The cut toward zero comes before the range check: -0.5 becomes 0 and
    // fits TULong, -1.5 becomes -1 and raises. Target 14 is the first number past the last kind.
    std::vector<Conversion> table = {
        // Signed 32-bit.
        C("long to double", Variant(-5), Variant::TDouble, u"-5"),
        C("long to long64", Variant(-5), Variant::TLong64, u"-5"),
        R("negative long to ulong", Variant(-5), Variant::TULong),
        R("negative long to ulong64", Variant(-5), Variant::TULong64),
        C("long to bool", Variant(-5), Variant::TBool, u"true"),
        C("zero to bool", Variant(0), Variant::TBool, u"false"),
        C("long to text", Variant(-5), Variant::TString, u"-5"),
        C("long to identifier", Variant(-5), Variant::TIdentifier, u"-5"),
        CK("long to binary", Variant(-5), Variant::TBinary, Variant::TEmpty, u""),
        C("long to empty", Variant(-5), Variant::TEmpty, u""),
        R("long to date", Variant(-5), Variant::TDate),
        R("long to interface", Variant(-5), Variant::TInterface),
        R("long to variant", Variant(-5), Variant::TVariant),
        R("long to error", Variant(-5), Variant::TError),
        R("long to no kind", Variant(-5), 14),
        // Unsigned and 64-bit ranges.
        R("ulong above long", Variant(4000000000u), Variant::TLong),
        C("ulong to long64", Variant(4000000000u), Variant::TLong64, u"4000000000"),
        C("long64 min to text", Variant(std::numeric_limits<int64_t>::min()), Variant::TString,
          u"-9223372036854775808"),
        R("long64 min to long", Variant(std::numeric_limits<int64_t>::min()), Variant::TLong),
        C("int32 max from long64", Variant(int64_t{2147483647}), Variant::TLong, u"2147483647"),
        R("int32 max + 1 from long64", Variant(int64_t{2147483648}), Variant::TLong),
        R("ulong64 max to long64", Variant(u64max), Variant::TLong64),
        C("ulong64 max to text", Variant(u64max), Variant::TString, u"18446744073709551615"),
        C("ulong64 max to double", Variant(u64max), Variant::TDouble, u"18446744073709551616"),
        // Doubles: cut toward zero, finite and in range only.
        C("double to long", Variant(2.75), Variant::TLong, u"2"),
        C("negative double to long", Variant(-2.75), Variant::TLong, u"-2"),
        C("double to text", Variant(2.75), Variant::TString, u"2.75"),
        R("1e20 to long64", Variant(1e20), Variant::TLong64),
        C("1e19 to ulong64", Variant(1e19), Variant::TULong64, u"10000000000000000000"),
        R("1e20 to ulong64", Variant(1e20), Variant::TULong64),
        C("-2^63 to long64", Variant(-9223372036854775808.0), Variant::TLong64, u"-9223372036854775808"),
        R("2^63 to long64", Variant(9223372036854775808.0), Variant::TLong64),
        R("negative double to ulong", Variant(-1.5), Variant::TULong),
        C("-0.5 to ulong", Variant(-0.5), Variant::TULong, u"0"),
        R("nan to long", Variant(std::nan("")), Variant::TLong),
        R("infinity to long64", Variant(std::numeric_limits<double>::infinity()), Variant::TLong64),
        C("double to bool", Variant(0.5), Variant::TBool, u"true"),
        // Texts.
        C("text to long", Variant(u"  42 "), Variant::TLong, u"42"),
        C("signed text to long", Variant(u"-17"), Variant::TLong, u"-17"),
        C("text to double", Variant(u"12.5"), Variant::TDouble, u"12.5"),
        C("exponent text to double", Variant(u"+1e3"), Variant::TDouble, u"1000"),
        R("fraction text to long", Variant(u"12.5"), Variant::TLong),
        R("word to long", Variant(u"abc"), Variant::TLong),
        R("word to double", Variant(u"abc"), Variant::TDouble),
        R("sign alone to long", Variant(u"-"), Variant::TLong),
        R("text out of long", Variant(u"2147483648"), Variant::TLong),
        C("text long64 min", Variant(u"-9223372036854775808"), Variant::TLong64, u"-9223372036854775808"),
        R("text past long64", Variant(u"9223372036854775808"), Variant::TLong64),
        C("text to ulong64", Variant(u"18446744073709551615"), Variant::TULong64, u"18446744073709551615"),
        R("text past ulong64", Variant(u"18446744073709551616"), Variant::TULong64),
        R("negative text to ulong", Variant(u"-1"), Variant::TULong),
        C("empty text to long", Variant(u""), Variant::TLong, u"0"),
        C("empty text to double", Variant(u""), Variant::TDouble, u"0"),
        C("empty text to bool", Variant(u""), Variant::TBool, u"false"),
        C("TRUE to bool", Variant(u"TRUE"), Variant::TBool, u"true"),
        C("0 to bool", Variant(u"0"), Variant::TBool, u"false"),
        R("42 to bool", Variant(u"42"), Variant::TBool),
        C("text to identifier", Variant(u"caf\u00e9"), Variant::TIdentifier, u"caf\u00e9"),
        R("cyrillic to identifier", Variant(u"\u0416"), Variant::TIdentifier),
        C("base64 to binary", Variant(u"AQID"), Variant::TBinary, u"AQID"),
        CK("non-base64 to binary", Variant(u"abc"), Variant::TBinary, Variant::TEmpty, u""),
        CK("empty text to binary", Variant(u""), Variant::TBinary, Variant::TEmpty, u""),
        // Bool, empty, identifier, binary, date.
        C("true to long", Variant(true), Variant::TLong, u"1"),
        C("false to double", Variant(false), Variant::TDouble, u"0"),
        C("true to text", Variant(true), Variant::TString, u"true"),
        C("empty to text", Variant(), Variant::TString, u""),
        C("empty to long", Variant(), Variant::TLong, u"0"),
        C("empty to bool", Variant(), Variant::TBool, u"false"),
        C("empty to identifier", Variant(), Variant::TIdentifier, u""),
        CK("empty to binary", Variant(), Variant::TBinary, Variant::TEmpty, u""),
        C("identifier to text", Variant::Identifier("id-1"), Variant::TString, u"id-1"),
        C("identifier to long", Variant::Identifier("7"), Variant::TLong, u"7"),
        C("binary to text", binary, Variant::TString, u"AQID"),
        R("binary to long", binary, Variant::TLong),
        C("date to text", Variant(date), Variant::TString, u"05.03.2024 9:05:07"),
        R("date to long", Variant(date), Variant::TLong),
        // Interfaces convert to text through their own conversion.
        C("interface with text", labelled, Variant::TString, u"labelled"),
        R("interface without text", plain, Variant::TString),
        R("interface to long", labelled, Variant::TLong),
        // The kinds variant and error have no text.
        R("variant to text", Variant::Nested(Variant(1)), Variant::TString),
        R("error to text", Variant::FromError(Common::Error(1, 5)), Variant::TString),
        R("error to long", Variant::FromError(Common::Error(1, 5)), Variant::TLong),
        CK("error to binary", Variant::FromError(Common::Error(1, 5)), Variant::TBinary, Variant::TEmpty, u""),
    };

    for (const Conversion& c : table) {
        // SetType changes the variant itself, so the row's input must not be used directly.
        Variant v = c.input;
        if (c.raises) {
            try {
                v.SetType(c.target);
                // ADD_FAILURE records the failure and goes on; FAIL would leave the test and skip
                // the remaining rows.
                ADD_FAILURE() << c.label << ": no error, became " << Utf8(v.ToWide());
            } catch (const Processor::Error& e) {
                EXPECT_EQ(e.Code(), Processor::ErrorCode::kVariantConversion) << c.label;
            }
            // A failed conversion must not leave the variant half changed. Only the kind is
            // compared, not the value.
            EXPECT_EQ(v.GetType(), c.input.GetType()) << c.label << ": changed by a failed conversion";
            continue;
        }
        try {
            v.SetType(c.target);
            // Compared with c.kind and not c.target, since the two differ in the CK rows.
            EXPECT_EQ(v.GetType(), c.kind) << c.label;
            EXPECT_EQ(Utf8(v.ToWide()), Utf8(c.text)) << c.label;
        } catch (const Common::Error& e) {
            // Catching the error here keeps one bad row from ending the whole table.
            ADD_FAILURE() << c.label << ": raised " << std::hex << e.Code() << " " << Utf8(e.Text());
        }
    }
}

// Getters differ on a value of another kind: ToInterface and ToBinary return a null reference,
// while ToDate and ToError raise.
TEST(Variant, ValuesOfTheirOwnKind)
{
    EXPECT_EQ(Variant().GetType(), Variant::TEmpty);
    // A null binary turns into TEmpty, unlike the null interface below, which keeps its kind.
    EXPECT_EQ(Variant(Processor::AutoRef<Processor::Binary>()).GetType(), Variant::TEmpty);
    EXPECT_FALSE(Variant().ToInterface());
    EXPECT_FALSE(Variant(1).ToBinary());
    EXPECT_EQ(Variant::Nested(Variant(u"in")).ToNested().ToWide(), u"in");
    EXPECT_EQ(Variant::FromError(Common::Error(7, 0x20003)).ToError().Code(), 0x20003u);
    EXPECT_THROW(Variant(1).ToDate(), Processor::Error);
    EXPECT_THROW(Variant(1).ToError(), Processor::Error);

    Processor::AutoRef<Processor::Binary> b = Variant(u"AQID").ToBinary();
    // The ASSERT forms leave the test on failure, so a null reference is not followed and
    // Data()[2] is read only when there are three bytes.
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Length(), 3u);
    EXPECT_EQ(b->Data()[2], 3);

    // A null interface is kept as such; using it is the null-reference error.
    Variant null((Processor::AutoRef<Processor::Interface>()));
    // The extra parentheses in the declaration above are needed: without them it would declare a
    // function, not a variable.
    EXPECT_EQ(null.GetType(), Variant::TInterface);
    try {
        null.ToWide();
        FAIL() << "no error";
    } catch (const Processor::Error& e) {
        EXPECT_EQ(e.Code(), Processor::ErrorCode::kNullReference);
    }
}

TEST(Variant, TypeNames)
{
    // The position in the array is the kind's number: TDate is 0, TLong is 2, TEmpty is 13. A
    // renumbered kind must move here as well.
    const char16_t* names[] = {u"TDate",   u"TDouble",    u"TLong",    u"TULong",      u"TString",
                               u"TLong64", u"TULong64",   u"TInterface", u"TBinary",   u"TIdentifier",
                               u"TBool",   u"TVariant",   u"TError",   u"TEmpty"};
    for (uint32_t k = 0; k < 14; ++k) {
        // Wrapping the name in a u16string compares characters; two bare pointers would be
        // compared by address.
        EXPECT_EQ(std::u16string(Variant::TypeName(k)), names[k]);
        EXPECT_EQ(Variant::TypeFromName(String(names[k])), k);
    }
    // A number past the last kind gives null and no error, unlike an unknown name, which raises.
    EXPECT_EQ(Variant::TypeName(14), nullptr);
}

// Loads a catalogue with message 784 as its single entry. The function returns void because
// ASSERT_TRUE needs that.
void LoadCatalogue(const std::u16string& text784)
{
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{784, text784}}).IsSuccess());
}

TEST(Variant, AnUnknownTypeNameRaisesTheEnumerationError)
{
    LoadCatalogue(u"Не удалось преобразовать строковое значение \"{0}\" в значение перечислителя \"{1}\".");
    // Names must match exactly: "tstring" fails by case and "TString " by its trailing blank.
    for (const char16_t* name : {u"tstring", u"TString ", u"", u"TUnknown"}) {
        try {
            Variant::TypeFromName(String(name));
            ADD_FAILURE() << Utf8(name) << ": no error";
        } catch (const Common::Error& e) {
            // The code is the same with and without a catalogue text; only the message differs.
            EXPECT_EQ(e.Code(), 0x10074u);
            // The offending name replaces {0} unaltered, blank included, and the enumeration's
            // name "Type" replaces {1}.
            EXPECT_EQ(Utf8(e.Text()), Utf8(u"Не удалось преобразовать строковое значение \"" + std::u16string(name) +
                                           u"\" в значение перечислителя \"Type\"."));
        }
    }
    // Without the catalogue's text the error still says what was wrong.
    LoadCatalogue(u"");
    try {
        Variant::TypeFromName(String(u"TNothing"));
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x10074u);
        EXPECT_EQ(Utf8(e.Text()), "The text \"TNothing\" is no value of the enumeration \"Type\".");
    }
}

}  // namespace
