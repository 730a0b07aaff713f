// The tag tree as UTF-8 XML text.
#include "common/text.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_parser.h"

#include <algorithm>
#include <cstring>

namespace xml_parser {

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
const char kLineEnd[] = "\r\n";

// How a character other than a plain one is written: its reference, or null when it stands
// as itself. Markup characters are always escaped, and the characters that a reader would
// normalise (CR in text; tab, LF and CR in attributes) are written as character references.
const char* Escape(uint32_t c, bool attribute)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\r': return "&#13;";
    case '"': return attribute ? "&quot;" : nullptr;
    case '\t': return attribute ? "&#9;" : nullptr;
    case '\n': return attribute ? "&#10;" : nullptr;
    default: return nullptr;
    }
}

// The writers fill either kind of byte buffer: a std::string or a std::vector<uint8_t>.
template <class Buffer>
char* At(Buffer& out, size_t offset)
{
    return reinterpret_cast<char*>(&out[0]) + offset;
}

template <class Buffer>
void Append(Buffer& out, const char* text, size_t size)
{
    typedef typename Buffer::value_type Byte;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    out.insert(out.end(), p, p + size);
}

template <class Buffer>
void Append(Buffer& out, const char* text)
{
    Append(out, text, std::strlen(text));
}

template <class Buffer>
void Append(Buffer& out, const std::string& text)
{
    Append(out, text.data(), text.size());
}

// Appends the text escaped so that a reader gets the same characters back; false at the
// first code unit that XML text cannot carry (a lone surrogate, a control character,
// U+FFFE or U+FFFF), the text then appended only in part. This is the one pass over the
// text: it checks as it copies.
template <class Buffer>
bool AppendEscaped(Buffer& out, const std::u16string& text, bool attribute, Common::Simd::Path path)
{
    const char16_t* p = text.data();
    const size_t n = text.size();
    size_t w = out.size();
    // Room for the rest of the text as it stands is kept at every step; references and
    // characters beyond ASCII make more.
    out.resize(w + n);
    for (size_t i = 0; i < n;) {
        // A run of characters written as they stand, at once: the bulk of most texts
        // (numbers, names, Base64).
        const size_t run = detail::NarrowPlainUnits(At(out, w), p + i, n - i, path);
        w += run;
        i += run;
        if (i == n)
            break;
        uint32_t c = p[i];
        size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[i + 1]) - 0xDC00);
            units = 2;
        } else if (!detail::IsXmlChar(c)) {
            return false;
        }
        // The longest reference has six bytes, a character four.
        const size_t need = w + 6 + (n - i - units);
        if (need > out.size())
            out.resize(std::max(need, out.size() + out.size() / 2));
        if (const char* reference = Escape(c, attribute)) {
            const size_t length = std::strlen(reference);
            std::memcpy(At(out, w), reference, length);
            w += length;
        } else {
            w += Common::Text::PutUtf8(At(out, w), c);
        }
        i += units;
    }
    out.resize(w);
    return true;
}

// The same for a text held as ASCII: its runs of plain bytes are appended as they lie,
// with no room made for them first; a byte above 0x7F is refused like a control character.
template <class Buffer>
bool AppendEscaped(Buffer& out, const std::string& text, bool attribute, Common::Simd::Path path)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t run = detail::PlainBytes(p + i, n - i, path);
        Append(out, text.data() + i, run);
        i += run;
        if (i == n)
            break;
        const uint32_t c = p[i];
        if (c >= 0x80 || !detail::IsXmlChar(c))
            return false;
        if (const char* reference = Escape(c, attribute))
            Append(out, reference);
        else
            out.push_back(static_cast<typename Buffer::value_type>(c));
    }
    return true;
}

bool HasContentText(const tag& t)
{
    if (t.ascii_text() ? !detail::IsWhitespace(*t.ascii_text()) : !detail::IsWhitespace(t.leading_text()))
        return true;
    for (const auto& c : t.children())
        if (!detail::IsWhitespace(c->tail()))
            return true;
    return false;
}

// About what the text form of the tree takes, so that the buffer is made once: names,
// texts and values as they stand, with their markup and layout.
size_t TextSize(const tag& t, size_t depth)
{
    if (depth > kMaxDepth)
        return 0;  // the writer refuses the tree there
    size_t size = 2 * t.name().size() + 5 + 2 * depth + 2;
    for (const auto& a : t.attributes())
        size += a.first.size() + a.second.size() + 4;
    size += t.ascii_text() ? t.ascii_text()->size() : t.leading_text().size();
    for (const auto& c : t.children())
        size += TextSize(*c, depth + 1) + c->tail().size();
    return size;
}

// Writes the tree and checks on the way what CheckTree checks, so that a tree passes here
// exactly when it passes there; which check failed is then asked of CheckTree, for its
// reason.
template <class Buffer>
class Writer {
public:
    explicit Writer(Buffer& out) : m_out(out), m_path(Common::Simd::Current()) {}

    // `indent` < 0: no layout from here on. False when the tree cannot be written.
    bool Element(const tag& t, int indent, size_t depth)
    {
        if (depth > kMaxDepth || !Name(t.name()))
            return false;
        if (indent > 0)
            m_out.insert(m_out.end(), static_cast<size_t>(indent) * 2, ' ');
        m_out.push_back('<');
        Append(m_out, t.name());
        for (const auto& a : t.attributes()) {
            if (!Name(a.first))
                return false;
            m_out.push_back(' ');
            Append(m_out, a.first);
            Append(m_out, "=\"");
            if (!AppendEscaped(m_out, a.second, true, m_path))
                return false;
            m_out.push_back('"');
        }
        const std::string* ascii = t.ascii_text();
        if (t.child_count() == 0 && (ascii ? ascii->empty() : t.leading_text().empty())) {
            Append(m_out, "/>");
            return true;
        }
        m_out.push_back('>');
        // Layout goes only between elements; mixed content is written as it stands. The
        // texts left out are whitespace, which XML allows.
        bool layout = indent >= 0 && t.child_count() > 0 && !HasContentText(t);
        if (layout) {
            for (const auto& c : t.children()) {
                Append(m_out, kLineEnd);
                if (!Element(*c, indent + 1, depth + 1))
                    return false;
            }
            Append(m_out, kLineEnd);
            if (indent > 0)
                m_out.insert(m_out.end(), static_cast<size_t>(indent) * 2, ' ');
        } else {
            if (t.ascii_text_is_plain())
                Append(m_out, *ascii);  // nothing to escape, nor to drop as layout
            else if (!(ascii ? Segment(t, *ascii) : Segment(t, t.leading_text())))
                return false;
            for (const auto& c : t.children())
                if (!Element(*c, -1, depth + 1) || !Segment(t, c->tail()))
                    return false;
        }
        Append(m_out, "</");
        Append(m_out, t.name());
        m_out.push_back('>');
        return true;
    }

private:
    static bool Name(const std::string& name) { return name.size() <= 0xFFFF && detail::IsValidName(name); }

    // Text between child elements is written only when it is content; whitespace-only text
    // there is layout, which the reader drops.
    template <class Text>
    bool Segment(const tag& parent, const Text& text)
    {
        if (parent.child_count() > 0 && detail::IsWhitespace(text))
            return true;
        return AppendEscaped(m_out, text, false, m_path);
    }

    Buffer& m_out;
    const Common::Simd::Path m_path;
};

template <class Buffer>
Common::Error WriteText(const tag& root, Buffer& out, unsigned flags)
{
    out.clear();
    out.reserve(TextSize(root, 0) + sizeof kDeclaration + 8);
    if (flags & write_bom)
        Append(out, "\xEF\xBB\xBF");
    if (!(flags & write_no_declaration)) {
        Append(out, kDeclaration);
        Append(out, kLineEnd);
    }
    if (!Writer<Buffer>(out).Element(root, (flags & write_indent) ? 0 : -1, 1)) {
        out.clear();
        return Common::FileError::Make(0x0003000100000001ull, Common::FileError::kInvalidArgument,
                                       ("the tree cannot be written as XML: " + detail::CheckTree(root)).c_str());
    }
    Append(out, kLineEnd);
    return Common::Error();
}

}  // namespace

Common::Error write(const tag& root, std::string& out, unsigned flags) { return WriteText(root, out, flags); }

Common::Error write(const tag& root, std::vector<uint8_t>& out, unsigned flags) { return WriteText(root, out, flags); }

Common::Error write(const tag& root, o_file& file, unsigned flags)
{
    std::string text;
    Common::Error e = write(root, text, flags);
    if (e.IsFailure())
        return e;
    file.write_checked(text.data(), text.size());
    return Common::Error();
}

}  // namespace xml_parser
