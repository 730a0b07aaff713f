#pragma once
// Internal helpers of the XML tag tree: the character and name rules of XML 1.0 (fifth
// edition), strict UTF-8 decoding.
#include "common/simd.h"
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

inline bool IsXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}
bool IsNameStartChar(uint32_t c);
bool IsNameChar(uint32_t c);
// A whole name: valid UTF-8, a name-start character, then name characters.
bool IsValidName(const std::string& name);
// Every code unit pairs correctly and every character is an XML character.
bool IsValidText(const std::u16string& text);
// The same for a text held as ASCII: every byte below 0x80 and an XML character.
bool IsValidText(const std::string& ascii);
// Only blank, tab, line feed and carriage return (or nothing).
bool IsWhitespace(const std::u16string& text);
bool IsWhitespace(const std::string& ascii);

// The length of the leading run of characters that need no attention, for the writer and
// the readers of text, which take such runs whole (32 bytes a step on the vector path of
// common/simd.h). The copies may write to all of [out, out + n).
// NarrowPlainUnits: U+0020 to U+007E except & < > ", written as they stand anywhere;
// copied to `out` as bytes.
size_t NarrowPlainUnits(char* out, const char16_t* p, size_t n, Common::Simd::Path path);
// PlainBytes: the same characters as bytes, the runs of a text held as ASCII that are
// written as they stand.
size_t PlainBytes(const uint8_t* p, size_t n, Common::Simd::Path path);
// CommonUnits: U+0020 to U+D7FF, characters XML allows that need no pairing.
size_t CommonUnits(const char16_t* p, size_t n, Common::Simd::Path path);
// WidenPlainBytes: 0x20 to 0x7F except & < ], bytes that stand for themselves in text and
// attribute values ("]" is looked at for the "]]>" that text may not hold); copied to
// `out` as units.
size_t WidenPlainBytes(char16_t* out, const uint8_t* p, size_t n, Common::Simd::Path path);
// TextBytes: the bytes of WidenPlainBytes, scanned: a text's run of ASCII that its tree
// may hold as it stands.
size_t TextBytes(const uint8_t* p, size_t n, Common::Simd::Path path);
// PrintableBytes: 0x20 to 0x7F, single-byte characters XML allows.
size_t PrintableBytes(const uint8_t* p, size_t n, Common::Simd::Path path);

// Checks a whole tree for what XML text cannot carry: names, characters, depth. Empty
// when it is fine, else the reason.
std::string CheckTree(const tag& root);

// What is left of one parse's budget (parse_options). The costs below are what the tree's
// parts take on the heap here (libstdc++ and glibc malloc), so that the byte limit holds
// for resident memory, not only for the bytes of names and texts.
class Budget {
public:
    Budget(size_t maxNodes, size_t maxBytes) : m_maxNodes(maxNodes), m_maxBytes(maxBytes) {}

    // Takes `nodes` nodes and `bytes` bytes; false, from then on for good, once either
    // limit is passed. The readers take each part before or as they add it to the tree.
    bool Take(size_t nodes, size_t bytes);
    bool TakeBytes(size_t bytes) { return Take(0, bytes); }
    bool TakeElement(size_t nameBytes) { return Take(1, ElementCost(nameBytes)); }
    bool TakeAttribute(size_t nameBytes, size_t valueUnits) { return Take(1, AttributeCost(nameBytes, valueUnits)); }
    // An empty text is no node and takes nothing.
    bool TakeText(size_t units) { return units == 0 || Take(1, TextCost(units)); }
    bool Exceeded() const { return m_exceeded; }
    // Whether `nodes` nodes and `bytes` bytes more would still be within both limits.
    bool HasRoomFor(size_t nodes, size_t bytes) const
    {
        return !m_exceeded && nodes <= m_maxNodes - m_nodes && bytes <= m_maxBytes - m_bytes;
    }
    // What was passed, for the error.
    std::string Why() const;

    static size_t ElementCost(size_t nameBytes);
    static size_t AttributeCost(size_t nameBytes, size_t valueUnits);
    static size_t TextCost(size_t units);
    // One block of a library's own allocations.
    static size_t BlockCost(size_t bytes);

private:
    size_t m_maxNodes;
    size_t m_maxBytes;
    size_t m_nodes = 0;
    size_t m_bytes = 0;
    bool m_exceeded = false;
    bool m_nodesPassed = false;
};


}  // namespace detail
}  // namespace xml_parser
