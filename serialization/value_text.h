#pragma once
// The text forms of typed values, shared by the XML packet and the registry archives:
// numbers in decimal, bool as "0" or "1", a GUID as its 36 upper-case characters without
// braces, a narrow string with each byte one character, a blob and a Common::Error (its
// byte form) as standard Base64.
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Serialization {
namespace ValueText {

std::u16string FromUnsigned(uint64_t value);
std::u16string FromSigned(int64_t value);
// The shortest text that reads back as the same double.
std::u16string FromDouble(double value);
std::u16string FromBool(bool value);
std::u16string FromGuid(const Common::GUID& value);
std::u16string FromNarrow(const std::string& value);
std::u16string FromBlob(const std::vector<uint8_t>& value);
std::u16string FromError(const Common::Error& value);

// Numbers are read from their leading characters: blanks, an optional sign, then digits
// up to the first character that is none; what follows is ignored. False when there is no
// digit or the number does not fit `max` (or [min, max]).
bool ToUnsigned(const std::u16string& text, uint64_t max, uint64_t& value);
bool ToSigned(const std::u16string& text, int64_t min, int64_t max, int64_t& value);
bool ToDouble(const std::u16string& text, double& value);
// A number: 0 is false, anything else true.
bool ToBool(const std::u16string& text, bool& value);
// The 36-character form, blanks around it allowed.
bool ToGuid(const std::u16string& text, Common::GUID& value);
// The low byte of each code unit.
std::string ToNarrow(const std::u16string& text);
// False when the text is not Base64.
bool ToBlob(const std::u16string& text, std::vector<uint8_t>& value);
// The same for a text held as ASCII bytes.
bool AsciiToBlob(const std::string& ascii, std::vector<uint8_t>& value);
// False when the text is not Base64; bytes that do not form an error give the
// malformed-error record (as Common::Error::Deserialize does).
bool ToError(const std::u16string& text, Common::Error& value);

}  // namespace ValueText
}  // namespace Serialization
