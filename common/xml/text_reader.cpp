// XML text into the tag tree, with pugixml underneath. pugixml is a fast, forgiving parser;
// what it forgives and XML does not is checked here: the encoding (UTF-8 only) and the
// characters, names, duplicate attributes, references, one root element, and no DOCTYPE.
#include "common/text.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_parser.h"
#include "common/xml/xml_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <vector>

namespace xml_parser {
namespace detail {

namespace {

struct Failure {
    size_t offset;  // byte offset in the document, or npos when unknown
    std::string message;
    bool overBudget = false;
};

// The library's own tree of a document counts against the parse's budget: its blocks are
// taken from the budget of the parse that runs on the calling thread, and a block the
// budget has no room for is refused, which ends the library's parse as out of memory.
thread_local Budget* t_libraryBudget = nullptr;

void* AllocateForLibrary(size_t size)
{
    if (t_libraryBudget && !t_libraryBudget->TakeBytes(Budget::BlockCost(size)))
        return nullptr;
    return std::malloc(size);
}

void FreeForLibrary(void* block) { std::free(block); }

void InstallLibraryAllocator()
{
    // malloc and free are what the library uses by default, so blocks taken before this
    // point are freed correctly after it.
    static std::once_flag once;
    std::call_once(once, [] { pugi::set_memory_management_functions(&AllocateForLibrary, &FreeForLibrary); });
}

// The byte behind a document parsed in place, lent to the library as the NUL it reads
// behind the text (which its own copy would end with, so that it reads both alike), and
// given back once the tree no longer points into the bytes.
class BorrowedByte {
public:
    explicit BorrowedByte(uint8_t* at) : m_at(at), m_kept(*at) { *at = 0; }
    ~BorrowedByte() { *m_at = m_kept; }
    BorrowedByte(const BorrowedByte&) = delete;
    BorrowedByte& operator=(const BorrowedByte&) = delete;

private:
    uint8_t* m_at;
    uint8_t m_kept;
};

class LibraryBudgetScope {
public:
    explicit LibraryBudgetScope(Budget& budget) { t_libraryBudget = &budget; }
    ~LibraryBudgetScope() { t_libraryBudget = nullptr; }
    LibraryBudgetScope(const LibraryBudgetScope&) = delete;
    LibraryBudgetScope& operator=(const LibraryBudgetScope&) = delete;
};

bool StartsWith(const uint8_t* p, const uint8_t* end, const char* text)
{
    size_t n = std::strlen(text);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// The end of `close` at or after `p`, or `end`.
const uint8_t* Past(const uint8_t* p, const uint8_t* end, const char* close)
{
    std::string_view rest(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    size_t hit = rest.find(close);
    return hit == std::string_view::npos ? end : p + hit + std::strlen(close);
}

// The start tags of a document, counted before the library builds its tree of it, so that
// a document of far too many elements is refused before it takes any memory. In a
// well-formed document every "<" outside comments, CDATA sections and processing
// instructions starts markup, so the count is exact for those; for a broken one it only
// decides how early the refusal comes. Counting stops above `limit`.
size_t CountStartTags(const uint8_t* data, size_t size, size_t limit)
{
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    size_t count = 0;
    while (count <= limit) {
        p = static_cast<const uint8_t*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p)
            break;
        if (StartsWith(p, end, "<!--"))
            p = Past(p + 4, end, "-->");
        else if (StartsWith(p, end, "<![CDATA["))
            p = Past(p + 9, end, "]]>");
        else if (StartsWith(p, end, "<?"))
            p = Past(p + 2, end, "?>");
        else {
            if (p + 1 < end && p[1] != '/' && p[1] != '!')
                ++count;
            ++p;
        }
    }
    return count;
}

void Position(const uint8_t* data, size_t size, size_t offset, parse_error& e)
{
    if (offset == std::string::npos || offset > size) {
        e.line = 0;
        e.column = 0;
        return;
    }
    int line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (data[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    e.line = line;
    e.column = static_cast<int>(offset - lineStart) + 1;
}

// The value of one reference after its "&", up to and without its ";"; false when it is
// none of the five predefined entities or a character reference to an XML character.
bool DecodeReference(const std::string& ref, uint32_t& c)
{
    if (ref == "lt")
        c = '<';
    else if (ref == "gt")
        c = '>';
    else if (ref == "amp")
        c = '&';
    else if (ref == "apos")
        c = '\'';
    else if (ref == "quot")
        c = '"';
    else if (ref.size() >= 2 && ref[0] == '#') {
        bool hex = ref[1] == 'x';
        size_t i = hex ? 2 : 1;
        if (i >= ref.size())
            return false;
        uint64_t v = 0;
        for (; i < ref.size(); ++i) {
            char d = ref[i];
            int digit;
            if (d >= '0' && d <= '9')
                digit = d - '0';
            else if (hex && d >= 'a' && d <= 'f')
                digit = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')
                digit = d - 'A' + 10;
            else
                return false;
            v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
            if (v > 0x10FFFF)
                return false;
        }
        c = static_cast<uint32_t>(v);
        return IsXmlChar(c);
    } else {
        return false;
    }
    return true;
}

// The line feeds of a document parsed in place, one bit per byte, taken by the check of its
// characters before the library overwrites them (it ends names and values with NULs and
// folds line ends), so that a refusal found afterwards is placed as in the intact text.
class LineFeeds {
public:
    explicit LineFeeds(size_t size) : m_bits((size + 63) / 64, 0) {}
    void Mark(size_t offset) { m_bits[offset / 64] |= uint64_t(1) << (offset % 64); }

    // What Position finds in the intact document.
    void Locate(size_t size, size_t offset, parse_error& e) const
    {
        if (offset == std::string::npos || offset > size) {
            e.line = 0;
            e.column = 0;
            return;
        }
        size_t feeds = 0;
        size_t lineStart = 0;
        for (size_t word = 0; word * 64 < offset; ++word) {
            uint64_t bits = m_bits[word];
            const size_t below = offset - word * 64;
            if (below < 64)
                bits &= (uint64_t(1) << below) - 1;
            if (bits) {
                feeds += static_cast<size_t>(__builtin_popcountll(bits));
                lineStart = word * 64 + static_cast<size_t>(63 - __builtin_clzll(bits)) + 1;
            }
        }
        e.line = static_cast<int>(feeds) + 1;
        e.column = static_cast<int>(offset - lineStart) + 1;
    }

private:
    std::vector<uint64_t> m_bits;
};

// Raw (undecoded) character data [p, end) appended to `out` as UTF-16 with its references
// resolved; false for a character that XML does not allow, or one that is not UTF-8.
bool DecodeSpan(const uint8_t* p, const uint8_t* end, bool attribute, std::u16string& out, std::string& why,
                Common::Simd::Path path)
{
    const std::string_view raw(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    size_t w = out.size();
    // No byte, sequence or reference makes more units than it has bytes.
    out.resize(w + static_cast<size_t>(end - p));
    auto fail = [&](const char* reason) {
        // A "]]>" is the fault named, wherever else the text has one.
        why = !attribute && raw.find("]]>") != std::string_view::npos ? "\"]]>\" in text" : reason;
        return false;
    };
    while (p < end) {
        // A run of plain ASCII at once: the bulk of most texts (numbers, names, Base64).
        const size_t run = WidenPlainBytes(&out[w], p, static_cast<size_t>(end - p), path);
        w += run;
        p += run;
        if (p == end)
            break;
        if (*p == ']') {
            if (!attribute && end - p >= 3 && p[1] == ']' && p[2] == '>')
                return fail("\"]]>\" in text");
            out[w++] = u']';
            ++p;
            continue;
        }
        if (*p == '&') {
            const uint8_t* semi = p + 1;
            while (semi < end && *semi != ';' && semi - p < 40)
                ++semi;
            uint32_t c = 0;
            if (semi >= end || *semi != ';' ||
                !DecodeReference(std::string(reinterpret_cast<const char*>(p + 1), semi - p - 1), c))
                return fail("a \"&\" that starts no known entity or character reference");
            w += Common::Text::PutUtf16(&out[w], c);
            p = semi + 1;
            continue;
        }
        if (attribute && *p == '<')
            return fail("\"<\" in an attribute value");
        uint32_t c = 0;
        size_t n = DecodeUtf8(p, end, c);
        if (n == 0)
            return fail("invalid UTF-8");
        // What the check of the whole document finds first, for a reader that has not had
        // it.
        if (!IsXmlChar(c))
            return fail("a character XML does not allow");
        w += Common::Text::PutUtf16(&out[w], c);
        p += n;
    }
    out.resize(w);
    // Texts of many references hold far fewer units than the room they were given; the
    // budget counts what a text holds.
    if (out.capacity() / 2 > out.size())
        out.shrink_to_fit();
    return true;
}

// The same for a zero-ended text of the library's.
bool DecodeText(const char* raw, bool attribute, std::u16string& out, std::string& why, Common::Simd::Path path)
{
    const auto* p = reinterpret_cast<const uint8_t*>(raw);
    return DecodeSpan(p, p + std::strlen(raw), attribute, out, why, path);
}

size_t NodeOffset(const pugi::xml_node& node, size_t bom)
{
    ptrdiff_t off = node.offset_debug();
    return off < 0 ? std::string::npos : static_cast<size_t>(off) + bom;
}

// What the conversion of one document's tree works with.
struct Conversion {
    size_t bom;
    Budget& budget;
    Failure& f;
    Common::Simd::Path path;
    // Set when the texts that may are held as ASCII; the library's tree then lies in
    // [buffer, end), and so do the texts of its nodes, each ended by a zero byte.
    bool asciiTexts;
    const char* buffer;
    const char* end;
};

// The length of a text of the library's that is one run of the bytes a text held as ASCII
// may hold, found in one scan that stops at its zero byte; npos when it is not one, or not
// in the document's buffer (an empty value is the library's own).
size_t AsciiTextLength(const char* v, const Conversion& c)
{
    if (!c.asciiTexts || v < c.buffer || v >= c.end)
        return std::string::npos;
    const auto* p = reinterpret_cast<const uint8_t*>(v);
    const size_t run = TextBytes(p, static_cast<size_t>(c.end - v), c.path);
    return run < static_cast<size_t>(c.end - v) && p[run] == 0 ? run : std::string::npos;
}

bool Convert(const pugi::xml_node& node, tag& out, size_t depth, Conversion& conversion)
{
    const size_t bom = conversion.bom;
    Budget& budget = conversion.budget;
    Failure& f = conversion.f;
    const Common::Simd::Path path = conversion.path;
    auto overBudget = [&]() {
        f = {NodeOffset(node, bom), budget.Why(), true};
        return false;
    };
    if (depth > kMaxDepth) {
        f = {NodeOffset(node, bom), "elements nested deeper than " + std::to_string(kMaxDepth) + " levels"};
        return false;
    }
    std::set<std::string> seen;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string name = a.name();
        if (!IsValidName(name)) {
            f = {NodeOffset(node, bom), "bad attribute name \"" + name + "\""};
            return false;
        }
        if (!seen.insert(name).second) {
            f = {NodeOffset(node, bom), "attribute \"" + name + "\" given twice"};
            return false;
        }
        std::u16string value;
        std::string why;
        if (!DecodeText(a.value(), true, value, why, path)) {
            f = {NodeOffset(node, bom), why + " in attribute \"" + name + "\""};
            return false;
        }
        if (!budget.TakeAttribute(name.size(), value.size()))
            return overBudget();
        out.set_wide_attribute(name, value);
    }
    // Text goes to the element's own text until the first child, then to the tail of the
    // child before it. Whitespace-only text next to a child element is layout and dropped;
    // only a childless element keeps it.
    std::u16string segment;
    // The element's own text while it is one text that is held as ASCII: taken over into
    // `segment` when more text joins it.
    std::string ascii;
    bool holdsAscii = false;
    auto widenAscii = [&]() {
        if (!holdsAscii)
            return;
        segment = Common::WidenAscii(ascii);
        std::string().swap(ascii);
        holdsAscii = false;
    };
    tag* last = nullptr;
    auto closeSegment = [&](bool beforeChild) {
        if (holdsAscii) {
            holdsAscii = false;
            if (beforeChild && IsWhitespace(ascii))
                return true;
            if (!budget.TakeText(ascii.size()))
                return false;
            out.set_ascii_text(std::move(ascii));
            return true;
        }
        if (segment.empty())
            return true;
        bool layout = (last || beforeChild) && IsWhitespace(segment);
        if (!layout) {
            if (!budget.TakeText(segment.size()))
                return false;
            if (last)
                last->set_tail(std::move(segment));
            else
                out.set_leading_text(std::move(segment));
        }
        segment.clear();  // valid and empty again after a move
        return true;
    };
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        switch (c.type()) {
        case pugi::node_element: {
            std::string name = c.name();
            if (!IsValidName(name)) {
                f = {NodeOffset(c, bom), "bad element name \"" + name + "\""};
                return false;
            }
            if (!closeSegment(true))
                return overBudget();
            if (!budget.TakeElement(name.size())) {
                f = {NodeOffset(c, bom), budget.Why(), true};
                return false;
            }
            last = out.add_child(name);
            if (!Convert(c, *last, depth + 1, conversion))
                return false;
            break;
        }
        case pugi::node_pcdata: {
            const char* v = c.value();
            if (!last && !holdsAscii && segment.empty()) {
                const size_t length = AsciiTextLength(v, conversion);
                if (length == 0)
                    break;
                if (length != std::string::npos) {
                    ascii.assign(v, length);
                    holdsAscii = true;
                    break;
                }
            }
            widenAscii();
            std::string why;
            if (!DecodeText(v, false, segment, why, path)) {
                f = {NodeOffset(c, bom), why};
                return false;
            }
            break;
        }
        case pugi::node_cdata: {
            std::string why;
            const char* v = c.value();
            if (std::strstr(v, "]]>")) {
                f = {NodeOffset(c, bom), "\"]]>\" inside a CDATA section"};
                return false;
            }
            widenAscii();
            // CDATA holds no references: decode as plain UTF-8.
            const auto* p = reinterpret_cast<const uint8_t*>(v);
            const uint8_t* end = p + std::strlen(v);
            while (p < end) {
                uint32_t cp = 0;
                size_t n = DecodeUtf8(p, end, cp);
                if (n == 0) {
                    f = {NodeOffset(c, bom), "invalid UTF-8"};
                    return false;
                }
                Common::Text::AppendUtf16(segment, cp);
                p += n;
            }
            break;
        }
        case pugi::node_doctype:
            f = {NodeOffset(c, bom), "a DOCTYPE is not accepted"};
            return false;
        default:
            break;  // comments and processing instructions carry nothing for the tree
        }
    }
    if (!closeSegment(false))
        return overBudget();
    return true;
}

// What the readers' trees and the library's take at most per byte of a document (an empty
// element of four bytes takes about 70 in all), and beside them at most.
constexpr size_t kPlainBytesCost = 128;
constexpr size_t kPlainSpareBytes = 1u << 20;

// The reader of the documents that need nothing of what the library does for the others,
// as the agent's own are: an optional declaration as the writer writes it, then elements
// with attributes in quotes and text without line ends, CDATA, comments or processing
// instructions (references and characters beyond ASCII are fine), laid out or not. It
// reads them in one pass without the library, making exactly the tree that Convert makes
// of the library's; anything else it leaves to the library, which also names every fault:
// it never refuses a document itself. It runs before the check of the whole document's
// characters and checks each byte it takes as that check would, so that a document it
// reads is one the library's path would read too.
class PlainReader {
public:
    PlainReader(const uint8_t* data, size_t size, Budget& budget, bool asciiTexts, Common::Simd::Path path)
        : m_p(data), m_end(data + size), m_budget(budget), m_asciiTexts(asciiTexts), m_path(path)
    {
    }

    // The tree, or null when the document is left to the library.
    std::unique_ptr<tag> Read()
    {
        static const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
        if (Have(kDeclaration))
            m_p += sizeof kDeclaration - 1;
        SkipBlanks();
        if (m_p == m_end || *m_p != '<')
            return nullptr;
        ++m_p;
        std::unique_ptr<tag> root;
        if (!Element(root, 1))
            return nullptr;
        SkipBlanks();
        return m_p == m_end ? std::move(root) : nullptr;
    }

private:
    static bool IsBlank(uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

    bool Have(const char* text) const
    {
        const size_t n = std::strlen(text);
        return static_cast<size_t>(m_end - m_p) >= n && std::memcmp(m_p, text, n) == 0;
    }
    void SkipBlanks()
    {
        while (m_p < m_end && IsBlank(*m_p))
            ++m_p;
    }
    // A name up to the first byte of `stops` or a blank; false when it is no name.
    bool Name(std::string& name, const char* stops)
    {
        const uint8_t* start = m_p;
        while (m_p < m_end && !IsBlank(*m_p) && !std::strchr(stops, *m_p))
            ++m_p;
        name.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(m_p - start));
        return m_p < m_end && IsValidName(name);
    }

    // The element whose "<" was read, up to and with its end tag.
    bool Element(std::unique_ptr<tag>& out, size_t depth)
    {
        std::string name;
        if (depth > kMaxDepth || !Name(name, "/>") || !m_budget.TakeElement(name.size()))
            return false;
        out.reset(new tag(name));
        for (;;) {
            const bool blank = m_p < m_end && IsBlank(*m_p);
            SkipBlanks();
            if (m_p == m_end)
                return false;
            if (*m_p == '>') {
                ++m_p;
                return Content(*out, depth);
            }
            if (*m_p == '/') {
                if (m_end - m_p < 2 || m_p[1] != '>')
                    return false;
                m_p += 2;
                return true;
            }
            // Attributes stand apart from what is before them.
            if (!blank || !Attribute(*out))
                return false;
        }
    }

    bool Attribute(tag& out)
    {
        std::string name;
        if (!Name(name, "=/>"))
            return false;
        SkipBlanks();
        if (m_p == m_end || *m_p != '=')
            return false;
        ++m_p;
        SkipBlanks();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
            return false;
        const uint8_t quote = *m_p++;
        const auto* close = static_cast<const uint8_t*>(std::memchr(m_p, quote, static_cast<size_t>(m_end - m_p)));
        if (!close)
            return false;
        // Values the library would change (references, line ends and tabs) are its own.
        for (const uint8_t* v = m_p; v < close; ++v)
            if (*v < 0x20 || *v == '&' || *v == '<')
                return false;
        std::u16string value;
        std::string why;
        if (out.has_attribute(name) || !DecodeSpan(m_p, close, true, value, why, m_path) ||
            !m_budget.TakeAttribute(name.size(), value.size()))
            return false;
        out.set_wide_attribute(name, value);
        m_p = close + 1;
        return true;
    }

    // The children and texts of an element after its start tag, and its end tag; the texts
    // are kept and dropped as Convert keeps and drops them.
    bool Content(tag& out, size_t depth)
    {
        tag* last = nullptr;
        for (;;) {
            // The text up to the next "<": mostly a run of bytes that stand for themselves,
            // found in the scan that finds its end.
            const uint8_t* text = m_p;
            const size_t run = TextBytes(text, static_cast<size_t>(m_end - text), m_path);
            const uint8_t* lt = text + run;
            if (lt < m_end && *lt != '<')
                lt = static_cast<const uint8_t*>(std::memchr(lt, '<', static_cast<size_t>(m_end - lt)));
            if (!lt || m_end - lt < 2)
                return false;
            m_p = lt + 1;
            const bool end = *m_p == '/';
            if (!end && (*m_p == '!' || *m_p == '?'))
                return false;
            if (text < lt && !Text(out, last, text, lt, run, !end))
                return false;
            if (end) {
                ++m_p;
                std::string name;
                if (!Name(name, ">") || name != out.name())
                    return false;
                SkipBlanks();
                if (m_p == m_end || *m_p != '>')
                    return false;
                ++m_p;
                return true;
            }
            std::unique_ptr<tag> child;
            if (!Element(child, depth + 1))
                return false;
            last = out.append_child(std::move(child));
        }
    }

    // One text of an element, [p, end), before a child (`beforeChild`) or its end tag; its
    // first `run` bytes stand for themselves.
    bool Text(tag& out, tag* last, const uint8_t* p, const uint8_t* end, size_t run, bool beforeChild)
    {
        const size_t n = static_cast<size_t>(end - p);
        // Layout beside an element is dropped; the library's line ends are its own.
        if ((last || beforeChild) && std::all_of(p, end, IsBlank))
            return true;
        if (std::memchr(p + run, '\r', n - run))
            return false;
        if (run == n && m_asciiTexts && !last) {
            if (!m_budget.TakeText(n))
                return false;
            out.set_ascii_text(std::string(reinterpret_cast<const char*>(p), n));
            return true;
        }
        std::u16string units;
        std::string why;
        if (!DecodeSpan(p, end, false, units, why, m_path) || !m_budget.TakeText(units.size()))
            return false;
        if (last)
            last->set_tail(std::move(units));
        else
            out.set_leading_text(std::move(units));
        return true;
    }

    const uint8_t* m_p;
    const uint8_t* const m_end;
    Budget& m_budget;
    const bool m_asciiTexts;
    const Common::Simd::Path m_path;
};

// The first byte that is not UTF-8 of an XML character, or npos. Line feeds go into `feeds`
// (when given), at their offset plus `base`.
size_t FindBadCharacter(const uint8_t* data, size_t size, std::string& why, LineFeeds* feeds, size_t base,
                        Common::Simd::Path path)
{
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        // Printable ASCII, the bulk of most documents, passed whole.
        p += PrintableBytes(p, static_cast<size_t>(end - p), path);
        if (p >= end)
            break;
        uint32_t c = 0;
        size_t n = *p < 0x80 ? (c = *p, 1) : DecodeUtf8(p, end, c);
        if (n == 0) {
            why = "invalid UTF-8";
            return static_cast<size_t>(p - data);
        }
        if (c == '\n' && feeds)
            feeds->Mark(base + static_cast<size_t>(p - data));
        if (!IsXmlChar(c)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
            why = std::string("a character XML does not allow (") + hex + ")";
            return static_cast<size_t>(p - data);
        }
        p += n;
    }
    return std::string::npos;
}

bool CheckDeclaration(const pugi::xml_node& decl, std::string& why)
{
    bool version = false;
    for (pugi::xml_attribute a = decl.first_attribute(); a; a = a.next_attribute()) {
        std::string name = a.name();
        std::string value = a.value();
        if (name == "version") {
            if (value != "1.0") {
                why = "XML version \"" + value + "\" is not 1.0";
                return false;
            }
            version = true;
        } else if (name == "encoding") {
            std::string upper;
            for (char ch : value)
                upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
            if (upper != "UTF-8" && upper != "UTF8") {
                why = "encoding \"" + value + "\" is not UTF-8";
                return false;
            }
        } else if (name == "standalone") {
            if (value != "yes" && value != "no") {
                why = "bad standalone value in the XML declaration";
                return false;
            }
        } else {
            why = "unknown \"" + name + "\" in the XML declaration";
            return false;
        }
    }
    if (!version) {
        why = "the XML declaration has no version";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<tag> ReadPlain(const uint8_t* data, size_t size, Budget& budget, bool asciiTexts)
{
    return PlainReader(data, size, budget, asciiTexts, Common::Simd::Current()).Read();
}

bool ParseText(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& e,
               uint8_t* writable, bool asciiTexts, bool plain)
{
    e = parse_error();
    // Once the library has worked in the bytes, positions come from the line feeds taken
    // before.
    std::unique_ptr<LineFeeds> feeds;
    bool overwritten = false;
    auto fail = [&](size_t offset, const std::string& message) {
        if (overwritten)
            feeds->Locate(size, offset, e);
        else
            Position(data, size, offset, e);
        e.message = message;
        e.code = Common::FileError::kCorrupt;
        return false;
    };
    auto failOverBudget = [&](size_t offset, const std::string& message) {
        fail(offset, message);
        e.code = Common::FileError::kOutOfMemory;
        return false;
    };

    size_t bom = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        bom = 3;
    else if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
        return fail(0, "only UTF-8 documents are accepted");
    const Common::Simd::Path path = Common::Simd::Current();
    // A document of the agent's own plain form is read without the library, where its
    // budget cannot be in question: no node of its tree takes less than a byte of the
    // document, nor any byte more than kPlainBytesCost bytes of memory in either reader.
    if (plain && budget.HasRoomFor(size + 1, size * kPlainBytesCost + kPlainSpareBytes)) {
        Budget plain(budget);
        if (std::unique_ptr<tag> tree = PlainReader(data + bom, size - bom, plain, asciiTexts, path).Read()) {
            budget = plain;
            root = std::move(tree);
            return true;
        }
    }

    // An empty document has nothing to save.
    if (size == bom)
        writable = nullptr;
    if (writable)
        feeds.reset(new LineFeeds(size));
    std::string why;
    size_t bad = FindBadCharacter(data + bom, size - bom, why, feeds.get(), bom, path);
    if (bad != std::string::npos)
        return fail(bad + bom, why);

    // Every start tag is at least an element of the tree: a document with more of them
    // than the budget allows is refused before the library reads it.
    {
        Budget elements(budget);
        size_t tags = CountStartTags(data + bom, size - bom, SIZE_MAX / Budget::ElementCost(0));
        if (!elements.Take(tags, tags * Budget::ElementCost(0)))
            return failOverBudget(std::string::npos, elements.Why());
    }

    InstallLibraryAllocator();
    std::unique_ptr<BorrowedByte> borrowed;
    // The text the library works in: the caller's bytes, or a copy of our own (which the
    // library would make otherwise), so that its tree lies in bytes whose bounds are known.
    std::unique_ptr<char[]> copy;
    char* text;
    const size_t length = size - bom;
    pugi::xml_document doc;
    // No parse_escapes: references are resolved (and checked) by DecodeText. DOCTYPEs are
    // parsed only to be refused.
    unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_declaration |
                       pugi::parse_doctype | pugi::parse_ws_pcdata | pugi::parse_fragment;
    pugi::xml_parse_result r;
    // The budget takes what the library's copy takes (the length and its terminator),
    // whichever text it works in, so that a document is admitted or refused alike.
    if (!budget.TakeBytes(Budget::BlockCost(length + 1)))
        return failOverBudget(std::string::npos, budget.Why());
    if (writable) {
        overwritten = true;
        borrowed.reset(new BorrowedByte(writable + size));
        text = reinterpret_cast<char*>(writable + bom);
    } else {
        copy.reset(new (std::nothrow) char[length + 1]);
        if (!copy)
            return failOverBudget(std::string::npos, "no memory for the document's text");
        std::memcpy(copy.get(), data + bom, length);
        copy[length] = 0;
        text = copy.get();
    }
    {
        LibraryBudgetScope scope(budget);
        r = doc.load_buffer_inplace(text, length + 1, options, pugi::encoding_utf8);
    }
    if (budget.Exceeded())
        return failOverBudget(std::string::npos, budget.Why());
    if (!r)
        return fail(static_cast<size_t>(r.offset) + bom, r.description());

    pugi::xml_node element;
    bool first = true;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling(), first = false) {
        switch (n.type()) {
        case pugi::node_declaration:
            if (!first)
                return fail(NodeOffset(n, bom), "the XML declaration is not at the start");
            if (!CheckDeclaration(n, why))
                return fail(NodeOffset(n, bom), why);
            break;
        case pugi::node_doctype:
            return fail(NodeOffset(n, bom), "a DOCTYPE is not accepted");
        case pugi::node_element:
            if (element)
                return fail(NodeOffset(n, bom), "more than one root element");
            element = n;
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata: {
            const char* v = n.value();
            if (n.type() == pugi::node_cdata || v[std::strspn(v, " \t\r\n")] != '\0')
                return fail(NodeOffset(n, bom), "text outside the root element");
            // Whitespace before the declaration is not allowed either.
            break;
        }
        default:
            break;
        }
    }
    if (!element)
        return fail(size, "no root element");
    if (!IsValidName(element.name()))
        return fail(NodeOffset(element, bom), std::string("bad element name \"") + element.name() + "\"");
    if (!budget.TakeElement(std::strlen(element.name())))
        return failOverBudget(NodeOffset(element, bom), budget.Why());
    std::unique_ptr<tag> tree(new tag(element.name()));
    Failure f{std::string::npos, std::string()};
    Conversion conversion{bom, budget, f, path, asciiTexts, text, text + length + 1};
    if (!Convert(element, *tree, 1, conversion))
        return f.overBudget ? failOverBudget(f.offset, f.message) : fail(f.offset, f.message);
    root = std::move(tree);
    return true;
}

}  // namespace detail
}  // namespace xml_parser
