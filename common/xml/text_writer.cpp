// The tag tree as UTF-8 XML text.
#include "common/text.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_parser.h"

namespace xml_parser {

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
const char kLineEnd[] = "\r\n";

// Escapes so that a reader gets the same characters back: markup characters always, and
// the characters that a reader would normalise (CR in text; tab, LF and CR in attributes)
// as character references. The text was checked to be valid.
void AppendEscaped(std::string& out, const std::u16string& text, bool attribute)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // A run of characters written as they stand, at once: the bulk of most texts
        // (numbers, names, Base64).
        if (size_t run = detail::PlainUnits(text.data() + i, text.size() - i)) {
            const char16_t* src = text.data() + i;
            const size_t at = out.size();
            out.resize(at + run);
            char* dst = &out[at];
            for (size_t k = 0; k < run; ++k)
                dst[k] = static_cast<char>(src[k]);
            i += run - 1;
            continue;
        }
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            Common::Text::AppendUtf8(out, c);
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out += '"';
            break;
        case '\t':
            if (attribute)
                out += "&#9;";
            else
                out += '\t';
            break;
        case '\n':
            if (attribute)
                out += "&#10;";
            else
                out += '\n';
            break;
        default: Common::Text::AppendUtf8(out, c);
        }
    }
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

// Text between child elements is written only when it is content; whitespace-only text
// there is layout, which the reader drops.
void AppendSegment(std::string& out, const tag& parent, const std::u16string& text)
{
    if (parent.child_count() > 0 && detail::IsWhitespace(text))
        return;
    AppendEscaped(out, text, false);
}

// `indent` < 0: no layout from here on.
void AppendElement(std::string& out, const tag& t, int indent)
{
    if (indent > 0)
        out.append(static_cast<size_t>(indent) * 2, ' ');
    out += '<';
    out += t.name();
    for (const auto& a : t.attributes()) {
        out += ' ';
        out += a.first;
        out += "=\"";
        AppendEscaped(out, a.second, true);
        out += '"';
    }
    if (t.child_count() == 0 && t.leading_text().empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // Layout goes only between elements; mixed content is written as it stands.
    bool layout = indent >= 0 && t.child_count() > 0 && !HasContentText(t);
    if (layout) {
        for (const auto& c : t.children()) {
            out += kLineEnd;
            AppendElement(out, *c, indent + 1);
        }
        out += kLineEnd;
        if (indent > 0)
            out.append(static_cast<size_t>(indent) * 2, ' ');
    } else {
        AppendSegment(out, t, t.leading_text());
        for (const auto& c : t.children()) {
            AppendElement(out, *c, -1);
            AppendSegment(out, t, c->tail());
        }
    }
    out += "</";
    out += t.name();
    out += '>';
}

}  // namespace

Common::Error write(const tag& root, std::string& out, unsigned flags)
{
    out.clear();
    std::string why = detail::CheckTree(root);
    if (!why.empty())
        return Common::FileError::Make(0x0003000100000001ull, Common::FileError::kInvalidArgument,
                                       ("the tree cannot be written as XML: " + why).c_str());
    if (flags & write_bom)
        out += "\xEF\xBB\xBF";
    if (!(flags & write_no_declaration)) {
        out += kDeclaration;
        out += kLineEnd;
    }
    AppendElement(out, root, (flags & write_indent) ? 0 : -1);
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
