// XML text into the tag tree, with pugixml underneath. pugixml is a fast, forgiving parser;
// what it forgives and XML does not is checked here: the encoding (UTF-8 only) and the
// characters, names, duplicate attributes, references, one root element, and no DOCTYPE.
#include "common/text.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_parser.h"
#include "common/xml/xml_reader.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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

// Raw (undecoded) character data appended to `out` as UTF-16 with its references resolved.
// The bytes were checked to be UTF-8 of XML characters before parsing.
bool DecodeText(const char* raw, bool attribute, std::u16string& out, std::string& why, Common::Simd::Path path)
{
    const auto* p = reinterpret_cast<const uint8_t*>(raw);
    const uint8_t* end = p + std::strlen(raw);
    size_t w = out.size();
    // No byte, sequence or reference makes more units than it has bytes.
    out.resize(w + static_cast<size_t>(end - p));
    auto fail = [&](const char* reason) {
        // A "]]>" is the fault named, wherever else the text has one.
        why = !attribute && std::strstr(raw, "]]>") ? "\"]]>\" in text" : reason;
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

size_t NodeOffset(const pugi::xml_node& node, size_t bom)
{
    ptrdiff_t off = node.offset_debug();
    return off < 0 ? std::string::npos : static_cast<size_t>(off) + bom;
}

bool Convert(const pugi::xml_node& node, tag& out, size_t depth, size_t bom, Budget& budget, Failure& f,
             Common::Simd::Path path)
{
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
    tag* last = nullptr;
    auto closeSegment = [&](bool beforeChild) {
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
            if (!Convert(c, *last, depth + 1, bom, budget, f, path))
                return false;
            break;
        }
        case pugi::node_pcdata: {
            std::string why;
            if (!DecodeText(c.value(), false, segment, why, path)) {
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

bool ParseText(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& e,
               uint8_t* writable)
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
    // An empty document has nothing to save.
    if (size == bom)
        writable = nullptr;
    if (writable)
        feeds.reset(new LineFeeds(size));
    const Common::Simd::Path path = Common::Simd::Current();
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
    pugi::xml_document doc;
    // No parse_escapes: references are resolved (and checked) by DecodeText. DOCTYPEs are
    // parsed only to be refused.
    unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_declaration |
                       pugi::parse_doctype | pugi::parse_ws_pcdata | pugi::parse_fragment;
    pugi::xml_parse_result r;
    if (writable) {
        // The budget takes what the library's copy would have taken (the length and its
        // terminator), so that a document is admitted or refused alike either way.
        if (!budget.TakeBytes(Budget::BlockCost(size - bom + 1)))
            return failOverBudget(std::string::npos, budget.Why());
        overwritten = true;
        borrowed.reset(new BorrowedByte(writable + size));
        LibraryBudgetScope scope(budget);
        r = doc.load_buffer_inplace(writable + bom, size - bom + 1, options, pugi::encoding_utf8);
    } else {
        LibraryBudgetScope scope(budget);
        r = doc.load_buffer(data + bom, size - bom, options, pugi::encoding_utf8);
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
    if (!Convert(element, *tree, 1, bom, budget, f, path))
        return f.overBudget ? failOverBudget(f.offset, f.message) : fail(f.offset, f.message);
    root = std::move(tree);
    return true;
}

}  // namespace detail
}  // namespace xml_parser
