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

// Appends the text escaped so that a reader gets the same characters back; false at the
// first code unit that XML text cannot carry (a lone surrogate, a control character,
// U+FFFE or U+FFFF), the text then appended only in part. This is the one pass over the
// text: it checks as it copies.
bool AppendEscaped(std::string& out, const std::u16string& text, bool attribute, Common::Simd::Path path)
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
        const size_t run = detail::NarrowPlainUnits(&out[w], p + i, n - i, path);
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
            std::memcpy(&out[w], reference, length);
            w += length;
        } else {
            w += Common::Text::PutUtf8(&out[w], c);
        }
        i += units;
    }
    out.resize(w);
    return true;
}

bool HasContentText(const tag& t)
{
    if (!detail::IsWhitespace(t.leading_text()))
        return true;
    for (const auto& c : t.children())
        if (!detail::IsWhitespace(c->tail()))
            return true;
    return false;
}

// Writes the tree and checks on the way what CheckTree checks, so that a tree passes here
// exactly when it passes there; which check failed is then asked of CheckTree, for its
// reason.
class Writer {
public:
    explicit Writer(std::string& out) : m_out(out), m_path(Common::Simd::Current()) {}

    // `indent` < 0: no layout from here on. False when the tree cannot be written.
    bool Element(const tag& t, int indent, size_t depth)
    {
        if (depth > kMaxDepth || !Name(t.name()))
            return false;
        if (indent > 0)
            m_out.append(static_cast<size_t>(indent) * 2, ' ');
        m_out += '<';
        m_out += t.name();
        for (const auto& a : t.attributes()) {
            if (!Name(a.first))
                return false;
            m_out += ' ';
            m_out += a.first;
            m_out += "=\"";
            if (!AppendEscaped(m_out, a.second, true, m_path))
                return false;
            m_out += '"';
        }
        if (t.child_count() == 0 && t.leading_text().empty()) {
            m_out += "/>";
            return true;
        }
        m_out += '>';
        // Layout goes only between elements; mixed content is written as it stands. The
        // texts left out are whitespace, which XML allows.
        bool layout = indent >= 0 && t.child_count() > 0 && !HasContentText(t);
        if (layout) {
            for (const auto& c : t.children()) {
                m_out += kLineEnd;
                if (!Element(*c, indent + 1, depth + 1))
                    return false;
            }
            m_out += kLineEnd;
            if (indent > 0)
                m_out.append(static_cast<size_t>(indent) * 2, ' ');
        } else {
            if (!Segment(t, t.leading_text()))
                return false;
            for (const auto& c : t.children())
                if (!Element(*c, -1, depth + 1) || !Segment(t, c->tail()))
                    return false;
        }
        m_out += "</";
        m_out += t.name();
        m_out += '>';
        return true;
    }

private:
    static bool Name(const std::string& name) { return name.size() <= 0xFFFF && detail::IsValidName(name); }

    // Text between child elements is written only when it is content; whitespace-only text
    // there is layout, which the reader drops.
    bool Segment(const tag& parent, const std::u16string& text)
    {
        if (parent.child_count() > 0 && detail::IsWhitespace(text))
            return true;
        return AppendEscaped(m_out, text, false, m_path);
    }

    std::string& m_out;
    const Common::Simd::Path m_path;
};

}  // namespace

Common::Error write(const tag& root, std::string& out, unsigned flags)
{
    out.clear();
    if (flags & write_bom)
        out += "\xEF\xBB\xBF";
    if (!(flags & write_no_declaration)) {
        out += kDeclaration;
        out += kLineEnd;
    }
    if (!Writer(out).Element(root, (flags & write_indent) ? 0 : -1, 1)) {
        out.clear();
        return Common::FileError::Make(0x0003000100000001ull, Common::FileError::kInvalidArgument,
                                       ("the tree cannot be written as XML: " + detail::CheckTree(root)).c_str());
    }
    out += kLineEnd;
    return Common::Error();
}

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
