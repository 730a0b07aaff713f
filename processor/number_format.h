#pragma once
// Number texts and the conversion of wide text into narrow text for system interfaces.
#include "processor/string.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Processor {

class NumberFormat {
public:
    enum Style : uint32_t {
        // Plain decimal digits: no grouping, no leading zeros, no plus sign; a negative
        // number starts with "-".
        kPlain = 2,
    };

    explicit NumberFormat(Style style = kPlain) : m_style(style) {}

    String Format(int64_t value) const;
    String Format(uint64_t value) const;
    String Format(int32_t value) const { return Format(static_cast<int64_t>(value)); }
    String Format(uint32_t value) const { return Format(static_cast<uint64_t>(value)); }
    // The shortest text that reads back as the same double, with "." as the decimal
    // point ("2.5", "1e+20", "-0", "inf", "nan").
    String Format(double value) const;

    Style GetStyle() const { return m_style; }

private:
    Style m_style;
};

// Converts wide text into narrow text by a conversion type.
class Converter {
public:
    enum Type : uint32_t {
        // File paths: the system's file names are UTF-8.
        kFilePath = 0,
    };

    explicit Converter(uint32_t type = kFilePath) : m_type(type) {}

    // The narrow text, which must fit with its terminating zero into `bufferSize` bytes.
    // False, and `out` empty, when it does not fit or the type is unknown: a path is never
    // cut short.
    bool Convert(const String& text, size_t bufferSize, std::string& out) const;

private:
    uint32_t m_type;
};

}  // namespace Processor
