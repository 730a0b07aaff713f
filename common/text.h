#pragma once
// Text helpers. Wide text is UTF-16 (std::u16string); narrow text is bytes, UTF-8 where a
// Linux interface or an XML text needs it. These are the only conversions between them.
// Their runs of ASCII (and the byte-for-unit copies) go 32 bytes a step where the processor
// has AVX2 (common/simd.h), with the same results.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// UTF-16 to UTF-8; surrogate pairs become one four-byte sequence, a lone surrogate U+FFFD.
std::string WideToUtf8(const std::u16string& text);
// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::u16string Utf8ToWide(const std::string& text);
// Each byte widened to the code unit of the same value (no code-page conversion).
std::u16string WidenAscii(const char* text);
std::u16string WidenAscii(const std::string& text);
// Each code unit's low byte; for texts known to be ASCII.
std::string NarrowAscii(const std::u16string& text);

namespace Text {

// Upper case by the locale-neutral mapping; false (text unchanged) when it fails.
bool ToUpper(std::u16string& text);
bool ToLower(std::u16string& text);
// Case-insensitive comparison by the same mapping (for names such as registry keys).
int CompareNoCase(const std::u16string& a, const std::u16string& b);

// Reads a number: leading blanks are skipped; in base 10 a leading "0x"/"0X" or a final
// "h"/"H" (trailing blanks ignored) switches to base 16; letters of either case are digits
// above 9. The value is set to 0 before the first digit. Reading stops with false at a
// character that is no digit of the base, or when the value would overflow 64 bits; the
// value then holds the digits read so far. An empty text returns false and leaves the
// value unchanged; otherwise the result is true when at least one digit was read.
bool ParseNumber(uint64_t& value, const std::u16string& text, unsigned base = 10);
bool ParseNumber(uint64_t& value, const std::string& text, unsigned base = 10);

// Whether the text is the word, letter case of A to Z aside (no other case mapping); the
// word is given in lower-case ASCII.
bool EqualsAsciiNoCase(const std::u16string& text, const char* lowerWord);

// The value of a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(uint32_t c);

// The text without the blanks, tabs, carriage returns and line feeds at either end.
std::u16string Trim(const std::u16string& text);

// The parts of the text between the separators, empty ones included: "a//b" gives a, "",
// b; an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator);

// Encodes UTF-16 as UTF-8 up to `count` units or the first zero unit.
std::string WideToUtf8(const char16_t* text, size_t count);

// Decodes one UTF-8 sequence at `p` (before `end`) strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF. Returns the sequence length, 0 when it is invalid.
size_t DecodeUtf8(const uint8_t* p, const uint8_t* end, uint32_t& codePoint);
// Whether the bytes are UTF-8 throughout by that rule.
bool IsUtf8(const std::string& bytes);

// Appends one character (a code point up to U+10FFFF, not a surrogate) as UTF-8, or as one
// or two UTF-16 code units.
void AppendUtf8(std::string& out, uint32_t codePoint);
void AppendUtf16(std::u16string& out, uint32_t codePoint);
// The same at `out`, which has room for 4 bytes or 2 units; answers how many it wrote.
size_t PutUtf8(char* out, uint32_t codePoint);
size_t PutUtf16(char16_t* out, uint32_t codePoint);

}  // namespace Text

// The narrow form of the number parser, under the name its callers know.
inline bool ParseNumber(uint64_t& value, const std::string& text, unsigned base = 10)
{
    return Text::ParseNumber(value, text, base);
}

namespace Format {
// Decimal digits, no sign, leading zeros or grouping.
std::u16string UIntToText(uint32_t value);
std::u16string UInt64ToText(uint64_t value);
std::u16string IntToText(int64_t value);
}  // namespace Format

}  // namespace Common
