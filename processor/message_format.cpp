// The message format of the runtime: String::Format1 and String::Format2 on ICU's message
// formatting.
#include "common/token_replacer.h"
#include "processor/string.h"
#include "processor/variant.h"

#include <unicode/fmtable.h>
#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Processor {

namespace {

// The agent's locale, whose plural rules the count forms follow; the catalogue is in it.
const char kMessageLocale[] = "ru";
const size_t kMaxArguments = 2;

// Catalogue texts use the apostrophe as a letter; in ICU's syntax it would quote braces.
icu::UnicodeString WithLiteralApostrophes(const icu::UnicodeString& text)
{
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t c = text.charAt(i);
        out.append(c);
        if (c == u'\'')
            out.append(c);
    }
    return out;
}

// Marks the arguments that the pattern uses in a form that takes a number (a count,
// choice or number form). False when the pattern is not ICU message syntax or names an
// argument instead of numbering it.
bool FindNumericUses(const icu::UnicodeString& pattern, bool numeric[kMaxArguments])
{
    UErrorCode status = U_ZERO_ERROR;
    icu::MessagePattern parsed(status);
    UParseError where;
    parsed.parse(pattern, &where, status);
    if (U_FAILURE(status))
        return false;
    for (int32_t i = 0; i + 1 < parsed.countParts(); ++i) {
        const icu::MessagePattern::Part& part = parsed.getPart(i);
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START)
            continue;
        const icu::MessagePattern::Part& id = parsed.getPart(i + 1);
        if (id.getType() != UMSGPAT_PART_TYPE_ARG_NUMBER)
            return false;
        int32_t number = id.getValue();
        if (number >= 0 && static_cast<size_t>(number) < kMaxArguments && part.getArgType() != UMSGPAT_ARG_TYPE_NONE &&
            part.getArgType() != UMSGPAT_ARG_TYPE_SELECT)
            numeric[number] = true;
    }
    return true;
}

icu::Formattable ArgumentOf(const Variant& value, bool numeric)
{
    if (numeric) {
        switch (value.GetType()) {
        case Variant::TDouble:
            return icu::Formattable(value.ToDouble());
        case Variant::TLong:
        case Variant::TULong:
        case Variant::TLong64:
            return icu::Formattable(static_cast<int64_t>(value.ToLong64()));
        case Variant::TULong64: {
            uint64_t u = value.ToULong64();
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return icu::Formattable(static_cast<int64_t>(u));
            return icu::Formattable(static_cast<double>(u));
        }
        default:
            break;
        }
    }
    return icu::Formattable(String(value.ToWide()).Unicode());
}

// Every "{0}" (and "{1}") replaced by the argument's text, everything else as it stands.
String ReplacePlaceholders(const String& format, const Variant* const* arguments, size_t count)
{
    Core::TokenReplacer replacer;
    static const char16_t* const kTokens[kMaxArguments] = {u"{0}", u"{1}"};
    for (size_t i = 0; i < count; ++i)
        replacer.SetToken(kTokens[i], arguments[i]->ToWide());
    return String(replacer.Replace(format.ToWide()));
}

String FormatMessage(const String& format, const Variant* const* arguments, size_t count)
{
    icu::UnicodeString pattern = WithLiteralApostrophes(format.Unicode());
    bool numeric[kMaxArguments] = {false, false};
    if (!FindNumericUses(pattern, numeric))
        return ReplacePlaceholders(format, arguments, count);

    icu::Formattable values[kMaxArguments];
    for (size_t i = 0; i < count; ++i)
        values[i] = ArgumentOf(*arguments[i], numeric[i]);

    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    icu::MessageFormat formatter(pattern, icu::Locale(kMessageLocale), where, status);
    if (U_FAILURE(status))
        return ReplacePlaceholders(format, arguments, count);
    icu::UnicodeString out;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    formatter.format(values, static_cast<int32_t>(count), out, position, status);
    if (U_FAILURE(status))
        return ReplacePlaceholders(format, arguments, count);
    return String(out);
}

}  // namespace

String String::Format1(const String& format, const Variant& argument0)
{
    const Variant* arguments[] = {&argument0};
    return FormatMessage(format, arguments, 1);
}

String String::Format2(const String& format, const Variant& argument0, const Variant& argument1)
{
    const Variant* arguments[] = {&argument0, &argument1};
    return FormatMessage(format, arguments, 2);
}

}  // namespace Processor
