/*
 * Turns a tagged value into other kinds. The number getters return a value that fits their type
 * directly; the rest goes through NumberOf, which reads it into a Number, and for the integers on
 * through InRange, which checks the target's bounds. ToWide makes the text on which ToIdentifier
 * and the decoding in ToBinary build. Mismatch throws the error for a refused conversion. SetType
 * replaces the value with the matching getter's result. The enum Kind, the alternatives of m_value
 * and the name table must keep one common order, because the variant's index is used as the kind.
 */
#include "processor/variant.h"

#include "common/base64.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/time_format.h"
#include "processor/error.h"
#include "processor/number_format.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Processor {

namespace {

// Indexed by Kind: a swapped pair here would make TypeName, TypeFromName and the error texts name
// the wrong kind.
const char16_t* const kTypeNames[Variant::kKindCount] = {
    u"TDate",    u"TDouble", u"TLong",   u"TULong",      u"TString", u"TLong64",  u"TULong64",
    u"TInterface", u"TBinary", u"TIdentifier", u"TBool", u"TVariant", u"TError", u"TEmpty",
};

// Used when the catalogue has no text 784.
const char16_t kEnumConversionFallback[] = u"The text \"{0}\" is no value of the enumeration \"{1}\".";

// A decimal integer with an optional sign; the empty text is 0.
bool ParseInteger(const std::u16string& raw, bool& negative, uint64_t& magnitude)
{
    std::u16string text = Common::Text::Trim(raw);
    negative = false;
    magnitude = 0;
    size_t i = 0;
    if (text.empty())
        return true;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    // A sign with no digit after it is refused, although blank text counts as 0.
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        uint64_t digit = static_cast<uint64_t>(c - u'0');
        // Tests for overflow before it can happen. With magnitude 1844674407370955161 a next digit
        // of 5 gives exactly the largest uint64_t and passes, while a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

bool ParseDouble(const std::u16string& raw, double& out)
{
    std::u16string text = Common::Text::Trim(raw);
    out = 0;
    if (text.empty())
        return true;
    std::string narrow;
    for (char16_t c : text) {
        // Without this check the narrowing below could make a digit out of another character:
        // U+0131 cut to one byte is 0x31, the digit 1.
        if (c > 0x7F)
            return false;
        narrow.push_back(static_cast<char>(c));
    }
    // from_chars takes a leading minus but no plus, so one plus is skipped and "+5" is read from
    // the 5. In "+-5" the plus stays and makes the parse fail, as does a plus alone.
    size_t start = narrow[0] == '+' && narrow.size() > 1 && narrow[1] != '-' ? 1 : 0;
    const char* first = narrow.data() + start;
    const char* last = narrow.data() + narrow.size();
    std::from_chars_result r = std::from_chars(first, last, out);
    // The parse must reach the end of the text; otherwise "12abc" would pass as 12.
    return r.ec == std::errc() && r.ptr == last;
}

// A number taken from a variant on its way to another number kind.
struct Number {
    // Tells which of s, u and d holds the value. By default a Number is a signed zero.
    enum Form { kSigned, kUnsigned, kFloating } form = kSigned;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;
};

}  // namespace

// The only place that stores a TBinary. Since a null reference becomes TEmpty here, ToWide can use
// a stored binary without a null check.
Variant::Variant(const AutoRef<Binary>& value)
{
    if (value)
        m_value.emplace<TBinary>(value);
    else
        m_value.emplace<TEmpty>();
}

Variant Variant::Identifier(const std::string& identifier)
{
    Variant v;
    v.m_value.emplace<TIdentifier>(identifier);
    return v;
}

// The inner value is copied to the heap, because a std::variant member cannot contain its own
// enclosing class. It is held as const, so copies of the outer Variant can share it without one
// changing it for another.
Variant Variant::Nested(const Variant& inner)
{
    Variant v;
    v.m_value.emplace<TVariant>(boost::shared_ptr<const Variant>(new Variant(inner)));
    return v;
}

Variant Variant::FromError(const Common::Error& error)
{
    Variant v;
    v.m_value.emplace<TError>(error);
    return v;
}

const char16_t* Variant::TypeName(uint32_t kind) { return kind < kKindCount ? kTypeNames[kind] : nullptr; }

Variant::Kind Variant::TypeFromName(const String& name)
{
    // The match is by code units, so "tdate" does not find TDate.
    for (uint32_t k = 0; k < kKindCount; ++k) {
        if (name == String(kTypeNames[k]))
            return static_cast<Kind>(k);
    }
    std::u16string pattern =
        Common::MessageCatalogue::StringOr(CatalogueText::kEnumConversion, kEnumConversionFallback);
    String text = String::Format2(String(pattern), Variant(name), Variant(u"Type"));
    throw Error(0x0001007400000001ull, ErrorCode::kEnumConversion, text.ToWide());
}

// For a text the message quotes the value: "abc" asked for as TLong gives: A value of type TString
// ("abc") cannot be converted to TLong. ToWide returns texts and identifiers without a step that
// ends here, so the call below cannot loop back. A target that is no kind, which SetType may pass,
// is written as its number, such as "kind 14".
void Variant::Mismatch(uint32_t target) const
{
    const char16_t* to = TypeName(target);
    std::u16string text = u"A value of type ";
    text += kTypeNames[GetType()];
    if (GetType() == TString || GetType() == TIdentifier) {
        text += u" (\"";
        text += ToWide();
        text += u"\")";
    }
    text += u" cannot be converted to ";
    text += to ? std::u16string(to) : u"kind " + Common::Format::UIntToText(target);
    text += u".";
    throw Error(0x0001007500000001ull, ErrorCode::kVariantConversion, text);
}

namespace {

// The variant as a number: its own, a bool as 1 or 0, the empty value as 0, a text
// parsed as a double (`floatingText`) or as a decimal integer. False when it is none.
bool NumberOf(const Variant& v, bool floatingText, Number& n)
{
    n = Number();
    // NumberOf and the getters call each other. This ends because each getter used below returns
    // the kinds it is called for directly, before it would ask NumberOf; taking such a case out of
    // a getter would make the two recurse without end.
    switch (v.GetType()) {
    case Variant::TDouble:
        n.form = Number::kFloating;
        n.d = v.ToDouble();
        return true;
    case Variant::TLong:
    case Variant::TLong64:
        n.s = v.ToLong64();
        return true;
    case Variant::TULong:
    case Variant::TULong64:
        n.form = Number::kUnsigned;
        n.u = v.ToULong64();
        return true;
    case Variant::TBool:
        n.s = v.ToBool() ? 1 : 0;
        return true;
    // The fresh Number above is already the zero wanted here.
    case Variant::TEmpty:
        return true;
    case Variant::TString:
    case Variant::TIdentifier: {
        std::u16string text = v.ToWide();
        if (floatingText) {
            n.form = Number::kFloating;
            return ParseDouble(text, n.d);
        }
        bool negative = false;
        uint64_t magnitude = 0;
        if (!ParseInteger(text, negative, magnitude))
            return false;
        if (!negative) {
            n.form = Number::kUnsigned;
            n.u = magnitude;
            return true;
        }
        // The negative side reaches one further than the positive: 9223372036854775808 is allowed
        // after a minus, and the unsigned subtraction below turns it into the smallest int64_t.
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
            return false;
        n.s = static_cast<int64_t>(0 - magnitude);
        return true;
    }
    default:
        return false;
    }
}

// The number in [low, high], or false.
bool InRange(const Number& n, int64_t low, uint64_t high, bool& negative, uint64_t& magnitude)
{
    // Sign and magnitude are kept apart so that one comparison in uint64_t serves signed and
    // unsigned targets alike. Negating in uint64_t also works for the smallest int64_t, whose
    // magnitude does not fit in its own type.
    switch (n.form) {
    case Number::kSigned:
        negative = n.s < 0;
        magnitude = negative ? 0 - static_cast<uint64_t>(n.s) : static_cast<uint64_t>(n.s);
        break;
    case Number::kUnsigned:
        negative = false;
        magnitude = n.u;
        break;
    case Number::kFloating: {
        // NaN has to be stopped here: both comparisons below are false for it, and it would reach
        // a cast that is undefined for it.
        if (!std::isfinite(n.d))
            return false;
        double t = std::trunc(n.d);
        // Both bounds are powers of two, exact as doubles.
        if (t < -9223372036854775808.0 || t >= 18446744073709551616.0)
            return false;
        // Taken after the cut toward zero, so -0.9 becomes zero, is not negative and fits an
        // unsigned target, while -1.5 becomes -1 and does not.
        negative = t < 0;
        magnitude = static_cast<uint64_t>(negative ? -t : t);
        break;
    }
    }
    // With a low of -2147483648 the largest magnitude allowed is 2147483648. With a low of 0 a
    // negative number is refused whatever its size.
    if (negative)
        return low < 0 && magnitude <= 0 - static_cast<uint64_t>(low);
    return magnitude <= high;
}

}  // namespace

double Variant::ToDouble() const
{
    switch (GetType()) {
    case TDouble:
        return std::get<TDouble>(m_value);
    case TLong:
        return std::get<TLong>(m_value);
    case TULong:
        return std::get<TULong>(m_value);
    // A double holds whole numbers exactly only up to 2^53; beyond that these casts round without
    // an error, so 9007199254740993 becomes 9007199254740992.
    case TLong64:
        return static_cast<double>(std::get<TLong64>(m_value));
    case TULong64:
        return static_cast<double>(std::get<TULong64>(m_value));
    default:
        break;
    }
    Number n;
    if (!NumberOf(*this, true, n))
        Mismatch(TDouble);
    return n.form == Number::kFloating ? n.d
           : n.form == Number::kSigned ? static_cast<double>(n.s)
                                       : static_cast<double>(n.u);
}

int64_t Variant::ToLong64() const
{
    switch (GetType()) {
    case TLong:
        return std::get<TLong>(m_value);
    case TLong64:
        return std::get<TLong64>(m_value);
    // A uint32_t fits in int64_t whatever its value. TULong64 is left to the range check, since
    // its upper half does not fit.
    case TULong:
        return std::get<TULong>(m_value);
    default:
        break;
    }
    Number n;
    if (!NumberOf(*this, false, n))
        Mismatch(TLong64);
    bool negative = false;
    uint64_t magnitude = 0;
    if (!InRange(n, std::numeric_limits<int64_t>::min(), static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
                 negative, magnitude))
        Mismatch(TLong64);
    // Subtracting in uint64_t handles the magnitude 9223372036854775808, which could not be
    // negated as an int64_t.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int32_t Variant::ToLong() const
{
    if (GetType() == TLong)
        return std::get<TLong>(m_value);
    Number n;
    if (!NumberOf(*this, false, n))
        Mismatch(TLong);
    bool negative = false;
    uint64_t magnitude = 0;
    if (!InRange(n, std::numeric_limits<int32_t>::min(), static_cast<uint64_t>(std::numeric_limits<int32_t>::max()),
                 negative, magnitude))
        Mismatch(TLong);
    // The magnitude is at most 2147483648 here, so negating it in int64_t cannot overflow, and the
    // result fits in int32_t.
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

uint64_t Variant::ToULong64() const
{
    switch (GetType()) {
    case TULong:
        return std::get<TULong>(m_value);
    case TULong64:
        return std::get<TULong64>(m_value);
    default:
        break;
    }
    Number n;
    if (!NumberOf(*this, false, n))
        Mismatch(TULong64);
    bool negative = false;
    uint64_t magnitude = 0;
    // The low bound of 0 makes a TLong of -1 fail instead of wrapping to 18446744073709551615.
    if (!InRange(n, 0, std::numeric_limits<uint64_t>::max(), negative, magnitude))
        Mismatch(TULong64);
    return magnitude;
}

uint32_t Variant::ToULong() const
{
    if (GetType() == TULong)
        return std::get<TULong>(m_value);
    Number n;
    if (!NumberOf(*this, false, n))
        Mismatch(TULong);
    bool negative = false;
    uint64_t magnitude = 0;
    if (!InRange(n, 0, std::numeric_limits<uint32_t>::max(), negative, magnitude))
        Mismatch(TULong);
    return static_cast<uint32_t>(magnitude);
}

bool Variant::ToBool() const
{
    switch (GetType()) {
    case TBool:
        return std::get<TBool>(m_value);
    case TDouble:
        // NaN is unequal to 0, so it counts as true.
        return std::get<TDouble>(m_value) != 0.0;
    case TLong:
        return std::get<TLong>(m_value) != 0;
    case TULong:
        return std::get<TULong>(m_value) != 0;
    case TLong64:
        return std::get<TLong64>(m_value) != 0;
    case TULong64:
        return std::get<TULong64>(m_value) != 0;
    case TEmpty:
        return false;
    case TString:
    case TIdentifier: {
        // Texts are matched against fixed words, not parsed as numbers: the text "2" fails
        // although the number 2 is true.
        std::u16string text = Common::Text::Trim(ToWide());
        if (text.empty() || text == u"0" || Common::Text::EqualsAsciiNoCase(text, "false"))
            return false;
        if (text == u"1" || Common::Text::EqualsAsciiNoCase(text, "true"))
            return true;
        break;
    }
    default:
        break;
    }
    Mismatch(TBool);
}

std::u16string Variant::ToWide() const
{
    const NumberFormat plain;
    switch (GetType()) {
    case TDate:
        return Common::TimeFormatWin(0, 2).Format(std::get<TDate>(m_value));
    case TDouble:
        return plain.Format(std::get<TDouble>(m_value)).ToWide();
    case TLong:
        return plain.Format(std::get<TLong>(m_value)).ToWide();
    case TULong:
        return plain.Format(std::get<TULong>(m_value)).ToWide();
    case TString:
        return std::get<TString>(m_value).ToWide();
    case TLong64:
        return plain.Format(std::get<TLong64>(m_value)).ToWide();
    case TULong64:
        return plain.Format(std::get<TULong64>(m_value)).ToWide();
    case TInterface: {
        const AutoRef<Interface>& object = std::get<TInterface>(m_value);
        // A null reference raises its own error, apart from the Mismatch that an object without
        // TextConvertible gets by leaving the switch.
        if (!object)
            ThrowNullReference();
        AutoRef<TextConvertible> text = Cast<TextConvertible>(object);
        if (!text)
            break;
        return text->ToText().ToWide();
    }
    case TBinary: {
        const AutoRef<Binary>& b = std::get<TBinary>(m_value);
        return Common::WidenAscii(Common::Base64Encode(b->Data(), b->Length()));
    }
    case TIdentifier:
        return Common::WidenAscii(std::get<TIdentifier>(m_value));
    case TBool:
        return std::get<TBool>(m_value) ? u"true" : u"false";
    case TEmpty:
        return std::u16string();
    default:
        break;
    }
    Mismatch(TString);
}

std::string Variant::ToIdentifier() const
{
    if (GetType() == TIdentifier)
        return std::get<TIdentifier>(m_value);
    std::u16string text = ToWide();
    for (char16_t c : text) {
        // Checked before narrowing, because a code unit above 0xFF does not fit in one byte:
        // U+00E9 passes, U+0436 fails. A value with no text at all already fails inside ToWide,
        // with TString named as the target.
        if (c > 0xFF)
            Mismatch(TIdentifier);
    }
    return Common::NarrowAscii(text);
}

AutoRef<Binary> Variant::ToBinary() const
{
    if (GetType() == TBinary)
        return std::get<TBinary>(m_value);
    if (GetType() != TString && GetType() != TIdentifier)
        return AutoRef<Binary>();
    std::u16string text = ToWide();
    // Base64 is plain ASCII, so another character means the text is no binary; the result is null
    // rather than an error, as for a failed decode.
    for (char16_t c : text) {
        if (c > 0x7F)
            return AutoRef<Binary>();
    }
    std::vector<uint8_t> bytes;
    if (!Common::Base64Decode(Common::NarrowAscii(text), bytes) || bytes.empty())
        return AutoRef<Binary>();
    return Binary::Create(bytes.data(), bytes.size());
}

Common::Time Variant::ToDate() const
{
    if (GetType() != TDate)
        Mismatch(TDate);
    return std::get<TDate>(m_value);
}

AutoRef<Interface> Variant::ToInterface() const
{
    if (GetType() == TEmpty)
        return AutoRef<Interface>();
    if (GetType() != TInterface)
        Mismatch(TInterface);
    return std::get<TInterface>(m_value);
}

Common::Error Variant::ToError() const
{
    if (GetType() != TError)
        Mismatch(TError);
    return std::get<TError>(m_value);
}

Variant Variant::ToNested() const
{
    if (GetType() != TVariant)
        Mismatch(TVariant);
    // Returns a copy, so changing the result leaves the shared inner value alone.
    return *std::get<TVariant>(m_value);
}

void Variant::SetType(uint32_t kind)
{
    // More than a shortcut: date, interface, variant and error have no case below, so without this
    // return setting a value to the kind it already has would raise the error.
    if (kind == GetType())
        return;
    // Each case finishes its conversion before it assigns, so a conversion that throws leaves the
    // old value in place.
    switch (kind) {
    case TDouble:
        *this = Variant(ToDouble());
        return;
    case TLong:
        *this = Variant(ToLong());
        return;
    case TULong:
        *this = Variant(ToULong());
        return;
    case TString:
        *this = Variant(ToString());
        return;
    case TLong64:
        *this = Variant(ToLong64());
        return;
    case TULong64:
        *this = Variant(ToULong64());
        return;
    // Text that is not Base64, or a number, gives a null binary here, and the constructor turns
    // that into the empty value. The old value is then gone without an error.
    case TBinary:
        *this = Variant(ToBinary());
        return;
    case TIdentifier:
        *this = Identifier(ToIdentifier());
        return;
    case TBool:
        *this = Variant(ToBool());
        return;
    case TEmpty:
        *this = Variant();
        return;
    default:
        Mismatch(kind);
    }
}

}  // namespace Processor
