/*
 * Decides which names and texts XML can carry, finds runs of plain characters, and estimates the
 * memory a parse takes. The run finders use the vector path their caller passes; the text
 * validators pick one by length and look singly at whatever stops a run. CheckTree walks a tag
 * tree through these validators and returns the first fault as text, which the writer asks for
 * once its own pass has failed. Budget adds up nodes and bytes against two limits, stays refused
 * once either is passed, and can then say which one it was.
 */
#include "common/xml/xml_detail.h"

#include "common/xml/xml_parser.h"

#include "common/simd_runs.h"

#include <cstdint>
#include <memory>

namespace xml_parser {
namespace detail {

// The gaps between the ranges matter: U+00D7 and U+00F7, the multiplication and division signs,
// fall between letters and are refused.
bool IsNameStartChar(uint32_t c)
{
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(uint32_t c)
{
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsValidName(const std::string& name)
{
    const auto* p = reinterpret_cast<const uint8_t*>(name.data());
    const uint8_t* end = p + name.size();
    bool first = true;
    // An empty name would otherwise pass, since the loop below would never run.
    if (p == end)
        return false;
    while (p < end) {
        uint32_t c = 0;
        size_t n = DecodeUtf8(p, end, c);
        // A decoded length of 0 must end the walk here, as p would not move on. The position
        // decides the set: "a-1" passes, "-a1" does not.
        if (n == 0 || !(first ? IsNameStartChar(c) : IsNameChar(c)))
            return false;
        first = false;
        p += n;
    }
    return true;
}

namespace {

using Common::Simd::Path;
// The helpers of the vector tests.
using namespace Common::Simd;

// Judged as bytes, as the narrowing copy of units does (common/simd_runs.h).
struct PlainUnit {
    static constexpr bool kEvery = false;
    // Besides the markup characters this stops at tab, LF and CR, so the writer's Escape gets to
    // see them. The vector test below must keep exactly the same set, or the result would depend
    // on the path.
    static bool Keeps(uint32_t c) { return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"'; }
    COMMON_SIMD_TEST(Bytes, AndNot(Or(Or(BytesEqual(v, '&'), BytesEqual(v, '<')), Or(BytesEqual(v, '>'), BytesEqual(v, '"'))),
                                   BytesIn(v, 0x20, 0x7F)))
};

struct CommonUnit {
    // Units from 0xE000 up may be valid too, but they end the run and are judged one by one in
    // IsValidText.
    static bool Keeps(uint32_t c) { return c >= 0x20 && c < 0xD800; }
    COMMON_SIMD_TEST(Units, UnitsIn(v, 0x20, 0xD800))
};

struct PlainByte {
    static bool Keeps(uint32_t b) { return b >= 0x20 && b < 0x80 && b != '&' && b != '<' && b != ']'; }
    COMMON_SIMD_TEST(Bytes, AndNot(Or(Or(BytesEqual(v, '&'), BytesEqual(v, '<')), BytesEqual(v, ']')), BytesIn(v, 0x20, 0x80)))
};

struct PrintableByte {
    static bool Keeps(uint32_t b) { return b >= 0x20 && b < 0x80; }
    // One signed comparison checks both bounds: bytes from 0x80 up are negative when signed (0xC3
    // is -61), so they fail along with the control characters.
    COMMON_SIMD_TEST(Bytes, SignedBytesAbove(v, 0x1F))
};

// Texts too short for a whole vector step are spared the question.
Path PathFor(size_t length) { return length >= 16 ? Common::Simd::Current() : Path::kScalar; }

}  // namespace

// Returns how many units were copied. Each gives one byte, so the writer moves its read and write
// positions on by the same count.
size_t NarrowPlainUnits(char* out, const char16_t* p, size_t n, Path path)
{
    return Copy<PlainUnit>(out, p, n, path);
}

size_t PlainBytes(const uint8_t* p, size_t n, Path path) { return Scan<PlainUnit>(p, n, path); }

size_t CommonUnits(const char16_t* p, size_t n, Path path) { return Scan<CommonUnit>(p, n, path); }

size_t WidenPlainBytes(char16_t* out, const uint8_t* p, size_t n, Path path)
{
    return Copy<PlainByte>(out, p, n, path);
}

size_t TextBytes(const uint8_t* p, size_t n, Path path) { return Scan<PlainByte>(p, n, path); }

size_t PrintableBytes(const uint8_t* p, size_t n, Path path)
{
    return Scan<PrintableByte>(p, n, path);
}

bool IsValidText(const std::u16string& text)
{
    const char16_t* data = text.data();
    const size_t size = text.size();
    const Path path = PathFor(size);
    for (size_t i = 0; i < size; ++i) {
        // The run leaves i on the unit that stopped it, and the loop's ++i then steps over that
        // unit. For "ab", tab, "c": the run is 2, the tab is judged at 2, and the next run starts
        // at 3.
        i += CommonUnits(data + i, size - i, path);  // the common case, passed whole
        if (i >= size)
            break;
        char16_t u = text[i];
        if (u >= 0x20 && u < 0xD800)
            continue;  // the common case
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;  // a pair is a character above U+FFFF, all of which XML allows
            continue;
        }
        // A low surrogate met here has no high one before it, since a proper pair is passed over
        // whole above.
        if (u >= 0xDC00 && u <= 0xDFFF)
            return false;
        if (!IsXmlChar(u))
            return false;
    }
    return true;
}

bool IsValidText(const std::string& ascii)
{
    const auto* p = reinterpret_cast<const uint8_t*>(ascii.data());
    const size_t size = ascii.size();
    const Path path = PathFor(size);
    for (size_t i = 0; i < size; ++i) {
        i += PrintableBytes(p + i, size - i, path);
        if (i >= size)
            break;
        // The string is held as ASCII, so a high byte is refused before IsXmlChar could take its
        // value for a character: 0xE9 would pass there as U+00E9.
        if (p[i] >= 0x80 || !IsXmlChar(p[i]))
            return false;
    }
    return true;
}

namespace {

// Empty text counts as blank. Other spaces, such as U+00A0, count as content.
template <class Text>
bool IsBlank(const Text& text)
{
    for (auto c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

}  // namespace

bool IsWhitespace(const std::u16string& text) { return IsBlank(text); }
bool IsWhitespace(const std::string& ascii) { return IsBlank(ascii); }

namespace {

// Returns an empty string when the subtree is sound. Its conditions must stay in step with
// Writer::Element in the text writer, which reports a failure with the reason found here. Testing
// the depth first also bounds the recursion.
std::string CheckElement(const tag& t, size_t depth)
{
    if (depth > kMaxDepth)
        return "the tree is nested deeper than " + std::to_string(kMaxDepth) + " levels";
    if (!IsValidName(t.name()))
        return "bad element name \"" + t.name() + "\"";
    if (t.name().size() > 0xFFFF)
        return "element name too long";
    for (const auto& a : t.attributes()) {
        if (!IsValidName(a.first) || a.first.size() > 0xFFFF)
            return "bad attribute name \"" + a.first + "\" on element \"" + t.name() + "\"";
        if (!IsValidText(a.second))
            return "a character XML does not allow in attribute \"" + a.first + "\" of element \"" + t.name() + "\"";
    }
    if (t.ascii_text() ? !IsValidText(*t.ascii_text()) : !IsValidText(t.leading_text()))
        return "a character XML does not allow in the text of element \"" + t.name() + "\"";
    for (const auto& c : t.children()) {
        std::string why = CheckElement(*c, depth + 1);
        if (!why.empty())
            return why;
        // The tail follows the child but lies inside this element, so the message names the
        // parent. The root's own tail is not looked at, nor does the writer write it.
        if (!IsValidText(c->tail()))
            return "a character XML does not allow in the text of element \"" + t.name() + "\"";
    }
    return std::string();
}

}  // namespace

std::string CheckTree(const tag& root) { return CheckElement(root, 1); }

namespace {

// A heap block as glibc malloc hands it out: the request and an 8-byte header, in steps of
// 16, at least 32.
size_t Heap(size_t bytes)
{
    // Adding 23 and clearing the low four bits rounds the request plus header up to 16: 25 bytes
    // give 48, while 17 give 32.
    size_t block = (bytes + 8 + 15) & ~static_cast<size_t>(15);
    return block < 32 ? 32 : block;
}

// Strings keep short values inside themselves: up to 15 bytes, or 7 UTF-16 units.
size_t NarrowHeap(size_t bytes) { return bytes < 16 ? 0 : Heap(bytes + 1); }
// The added unit is the terminator: 20 units make a request of 42 bytes and a block of 64.
size_t WideHeap(size_t units) { return units < 8 ? 0 : Heap(2 * (units + 1)); }

// A node of the attribute map: its links and colour, then the name and the value.
constexpr size_t kMapNode = 32 + sizeof(std::string) + sizeof(std::u16string);

// Sticks at SIZE_MAX instead of wrapping, as a wrapped sum would look small and slip under the
// limit again.
size_t Add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

}  // namespace

// Reaching a limit exactly is still allowed: with 100 bytes, taking 60 and then 40 succeeds, and
// one more fails. Nodes are tested first, so when both limits are passed at once the node limit is
// the one reported.
bool Budget::Take(size_t nodes, size_t bytes)
{
    if (m_exceeded)
        return false;
    m_nodes = Add(m_nodes, nodes);
    m_bytes = Add(m_bytes, bytes);
    if (m_nodes > m_maxNodes)
        m_nodesPassed = m_exceeded = true;
    else if (m_bytes > m_maxBytes)
        m_exceeded = true;
    return !m_exceeded;
}

// Meaningful only after Take has returned false; before that it would still give the memory
// message.
std::string Budget::Why() const
{
    if (m_nodesPassed)
        return "the document has more than " + std::to_string(m_maxNodes) +
               " nodes (elements, attributes and texts), more than this parse allows";
    return "the document needs more than " + std::to_string(m_maxBytes) +
           " bytes of memory, more than this parse allows";
}

// The element itself and its place in the parent's child list, which may hold as much
// room again as it uses.
size_t Budget::ElementCost(size_t nameBytes)
{
    return Heap(sizeof(tag)) + 2 * sizeof(std::unique_ptr<tag>) + NarrowHeap(nameBytes);
}

size_t Budget::AttributeCost(size_t nameBytes, size_t valueUnits)
{
    return Heap(kMapNode) + NarrowHeap(nameBytes) + WideHeap(valueUnits);
}

size_t Budget::TextCost(size_t units) { return WideHeap(units); }

size_t Budget::BlockCost(size_t bytes) { return Heap(bytes); }

}  // namespace detail
}  // namespace xml_parser
