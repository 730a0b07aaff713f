#pragma once
// Internal helpers of the XML tag tree: the character and name rules of XML 1.0 (fifth
// edition), strict UTF-8 decoding.
#include "common/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xml_parser {

class tag;

namespace detail {

// The strict UTF-8 decoding of common/text.h.
using Common::Text::DecodeUtf8;

bool IsXmlChar(uint32_t c);
bool IsNameStartChar(uint32_t c);
bool IsNameChar(uint32_t c);
// A whole name: valid UTF-8, a name-start character, then name characters.
bool IsValidName(const std::string& name);
// Every code unit pairs correctly and every character is an XML character.
bool IsValidText(const std::u16string& text);
// Only blank, tab, line feed and carriage return (or nothing).
bool IsWhitespace(const std::u16string& text);

// Checks a whole tree for what XML text cannot carry: names, characters, depth. Empty
// when it is fine, else the reason.
std::string CheckTree(const tag& root);


}  // namespace detail
}  // namespace xml_parser
