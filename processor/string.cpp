/*
 * Builds the runtime's UTF-16 text and converts it to and from UTF-8, narrow bytes and
 * std::u16string. Both byte decoders widen first and then use the std::u16string constructor, so
 * they share its length check; ToUtf8 goes back out through ToWide.
 */
#include "processor/string.h"

#include "common/text.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace Processor {

namespace {

int32_t IcuLength(size_t length)
{
    // ICU counts in int32_t, and a length of 2147483648 would turn negative in the cast below.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("text too long for a string");
    return static_cast<int32_t>(length);
}

}  // namespace

String::String(const char16_t* text)
{
    if (text)
        m_text = icu::UnicodeString(text);
}

String::String(const char16_t* text, size_t length)
{
    if (text && length)
        m_text = icu::UnicodeString(text, IcuLength(length));
}

String::String(const std::u16string& text) : m_text(text.data(), IcuLength(text.size())) {}

String String::FromUtf8(const std::string& bytes) { return String(Common::Utf8ToWide(bytes)); }

String String::FromNarrow(const std::string& bytes) { return String(Common::WidenAscii(bytes)); }

String String::FromNarrow(const char* bytes) { return bytes ? FromNarrow(std::string(bytes)) : String(); }

std::u16string String::ToWide() const
{
    if (m_text.length() <= 0)
        return std::u16string();
    return std::u16string(m_text.getBuffer(), static_cast<size_t>(m_text.length()));
}

std::string String::ToUtf8() const { return Common::WideToUtf8(ToWide()); }

char16_t String::At(size_t index) const
{
    // Compared as size_t first, since the cast below would cut an index of 4294967296 to 0.
    if (index >= Length())
        return u'\xFFFF';
    return m_text.charAt(static_cast<int32_t>(index));
}

}  // namespace Processor
