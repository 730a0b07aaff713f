/*
 * Writes numbers as text and narrows file paths to UTF-8 within a size limit.
 */
#include "processor/number_format.h"

#include "common/text.h"

#include <charconv>

namespace Processor {

String NumberFormat::Format(int64_t value) const { return String(Common::Format::IntToText(value)); }

String NumberFormat::Format(uint64_t value) const { return String(Common::Format::UInt64ToText(value)); }

String NumberFormat::Format(double value) const
{
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the buffer cannot overflow.
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return String::FromNarrow(std::string(buffer, r.ptr));
}

bool Converter::Convert(const String& text, size_t bufferSize, std::string& out) const
{
    out.clear();
    if (m_type != kFilePath)
        return false;
    std::string narrow = text.ToUtf8();
    // Equality fails too, leaving room for the terminating zero: 9 bytes fit a bufferSize of 10,
    // 10 do not.
    if (narrow.size() >= bufferSize)
        return false;
    out = std::move(narrow);
    return true;
}

}  // namespace Processor
