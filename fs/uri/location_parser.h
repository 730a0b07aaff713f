#pragma once
// The location recognizer: the part of the location layer that the generated lexer
// (location.g) does, and the errors of locations.
#include "common/error.h"
#include "fs/uri/location_parts.h"

#include <cstdint>
#include <string>

namespace Network {

namespace UriError {
enum : uint32_t {
    // A text that is no location: no scheme before the first ":", a character where the
    // structure allows none, a port that is no number of 0 to 65535, or a zero code unit.
    // The parameter "column" tells the 1-based position.
    kMalformed = 0x260001,
    // A location without host whose path begins with two separators cannot be written:
    // the separators would read as the start of a host.
    kHostlessDoubleSlash = 0x260004,
    // A location that cannot serve where it is used: no "//" after the scheme where one is
    // required, a scheme that names no file where a file is needed.
    kUnusable = 0x30406,
};
}

// The value of an absent port.
constexpr uint32_t kNoPort = 0xFFFFFFFFu;

namespace Detail {

// Recognizes "scheme:..." (the whole text). Throws Common::Error kMalformed.
LocationParts RecognizeLocation(const std::u16string& text);

// Whether a text is read as a local path rather than as a location: it has no ":", or its
// first ":" is its second character (a drive letter).
bool IsBarePath(const std::u16string& text);

// The port's digits as a number; kNoPort for none. Throws kMalformed above 65535.
uint32_t PortOf(const std::u16string& text, const LocationParts& parts);

// Replaces each "%" and two hexadecimal digits by the byte they give, where the bytes of a
// run form UTF-8; other text stays as it is.
std::u16string DecodePercent(const std::u16string& text);

inline std::u16string Part(const std::u16string& text, const Span& span)
{
    return text.substr(span.begin, span.end - span.begin);
}

}  // namespace Detail
}  // namespace Network
