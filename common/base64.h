#pragma once
// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding. The bulk of
// a text goes 24 bytes to 32 digits a step, and back, where the processor has AVX2
// (common/simd.h); the results and refusals are those of the portable form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// Characters of the encoded form of n bytes: (n + 2) / 3 * 4.
inline size_t Base64EncodedSize(size_t n) { return (n + 2) / 3 * 4; }
// Room the decoder needs for a text of n characters: n / 4 * 3.
inline size_t Base64DecodedBound(size_t n) { return n / 4 * 3; }

// Writes the encoded form of [first, end) to `destination` (Base64EncodedSize bytes, no
// line breaks, no terminating zero) and returns the end of what it wrote.
char* Base64Encode(char* destination, const uint8_t* first, const uint8_t* end);

// Decodes [first, end) into `destination` (Base64DecodedBound bytes, never null) and returns
// the end of the bytes written. Tab, line feed, carriage return and space are skipped anywhere. Null
// (the destination's content then unspecified) for any other character outside the
// alphabet, a "=" anywhere but in the last one or two places of the last group, text after
// the padding, or characters that do not fill a group of four. Like most decoders it does
// not check the unused low bits of a padded group.
uint8_t* Base64Decode(uint8_t* destination, const char* first, const char* end);

// The same for texts of 16-bit characters; a character beyond one byte is outside the
// alphabet.
char16_t* Base64Encode(char16_t* destination, const uint8_t* first, const uint8_t* end);
uint8_t* Base64Decode(uint8_t* destination, const char16_t* first, const char16_t* end);

std::string Base64Encode(const void* data, size_t size);
std::u16string Base64EncodeWide(const void* data, size_t size);
std::string Base64Encode(const std::vector<uint8_t>& data);
std::string Base64Encode(const std::string& data);

// False (and `out` cleared) when the text does not decode.
bool Base64Decode(const std::string& text, std::vector<uint8_t>& out);
bool Base64Decode(const std::string& text, std::string& out);
bool Base64Decode(const std::u16string& text, std::vector<uint8_t>& out);

}  // namespace Common
