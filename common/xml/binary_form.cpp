// The binary form of a tag tree (docs/formats.md, "Binary XML"):
//   "BXML", u16 version 1, u16 flags 0, then the root element:
//   u16 name length, name (UTF-8); u32 attribute count, per attribute u16 name length,
//   name, u32 value length in UTF-16 units, the units; u32 text length, units; u32 child
//   count, per child the element and then u32 tail length, units.
// It carries exactly what XML text can: the reader applies the same checks as the text
// reader, so either form of a document converts to the other.
#include "common/bytes.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_parser.h"
#include "common/xml/xml_reader.h"

#include <cstring>

namespace xml_parser {

namespace {

const uint8_t kMagic[4] = {'B', 'X', 'M', 'L'};
constexpr uint16_t kVersion = 1;
// The smallest encodings, against which counts are checked before anything is allocated.
constexpr size_t kMinAttribute = 2 + 1 + 4;
constexpr size_t kMinChild = 2 + 1 + 4 + 4 + 4 + 4;  // name, counts, text, children, tail

void PutText(std::vector<uint8_t>& out, const std::u16string& text)
{
    Common::PutU32(out, static_cast<uint32_t>(text.size()));
    Common::PutUtf16(out, text);
}

// A text held as ASCII: each byte the unit of its value.
void PutText(std::vector<uint8_t>& out, const std::string& ascii)
{
    Common::PutU32(out, static_cast<uint32_t>(ascii.size()));
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
}

void PutElement(std::vector<uint8_t>& out, const tag& t)
{
    Common::PutU16(out, static_cast<uint16_t>(t.name().size()));
    Common::PutBytes(out, t.name().data(), t.name().size());
    Common::PutU32(out, static_cast<uint32_t>(t.attributes().size()));
    for (const auto& a : t.attributes()) {
        Common::PutU16(out, static_cast<uint16_t>(a.first.size()));
        Common::PutBytes(out, a.first.data(), a.first.size());
        PutText(out, a.second);
    }
    if (const std::string* ascii = t.ascii_text())
        PutText(out, *ascii);
    else
        PutText(out, t.leading_text());
    Common::PutU32(out, static_cast<uint32_t>(t.child_count()));
    for (const auto& c : t.children()) {
        PutElement(out, *c);
        PutText(out, c->tail());
    }
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size, detail::Budget& budget) : m_in(data, size), m_base(data), m_budget(budget)
    {
    }

    bool Document(std::unique_ptr<tag>& root)
    {
        uint8_t magic[4];
        for (uint8_t& b : magic)
            if (!m_in.U8(b))
                return Fail("truncated header");
        if (std::memcmp(magic, kMagic, 4) != 0)
            return Fail("not the binary XML form");
        uint16_t version = 0, flags = 0;
        if (!m_in.U16(version) || !m_in.U16(flags))
            return Fail("truncated header");
        if (version != kVersion)
            return Fail("binary XML version " + std::to_string(version) + " is not known");
        if (flags != 0)
            return Fail("unknown binary XML flags");
        std::unique_ptr<tag> t;
        if (!Element(t, 1))
            return false;
        if (!m_in.AtEnd())
            return Fail("bytes after the root element");
        root = std::move(t);
        return true;
    }

    const std::string& Why() const { return m_why; }
    size_t Offset() const { return m_offset; }

private:
    bool Fail(const std::string& why)
    {
        m_why = why;
        m_offset = static_cast<size_t>(m_in.Position() - m_base);
        return false;
    }
    bool OverBudget() { return Fail(m_budget.Why()); }

    bool Name(std::string& name, const char* what)
    {
        uint16_t len = 0;
        if (!m_in.U16(len) || !m_in.Bytes(len, name))
            return Fail(std::string("truncated ") + what + " name");
        if (!detail::IsValidName(name))
            return Fail(std::string("bad ") + what + " name");
        return true;
    }

    bool Text(std::u16string& text, const char* what)
    {
        uint32_t units = 0;
        if (!m_in.U32(units))
            return Fail(std::string("truncated ") + what);
        if (units > m_in.Remaining() / 2)
            return Fail(std::string(what) + " length runs past the end");
        m_in.Utf16(units, text);
        if (!detail::IsValidText(text))
            return Fail(std::string("a character XML does not allow in ") + what);
        return true;
    }

    bool Element(std::unique_ptr<tag>& out, size_t depth)
    {
        if (depth > kMaxDepth)
            return Fail("elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
        std::string name;
        if (!Name(name, "element"))
            return false;
        if (!m_budget.TakeElement(name.size()))
            return OverBudget();
        std::unique_ptr<tag> t(new tag(name));
        uint32_t count = 0;
        if (!m_in.U32(count))
            return Fail("truncated attribute count");
        if (count > m_in.Remaining() / kMinAttribute)
            return Fail("attribute count runs past the end");
        for (uint32_t i = 0; i < count; ++i) {
            std::string an;
            std::u16string value;
            if (!Name(an, "attribute") || !Text(value, "an attribute value"))
                return false;
            if (t->has_attribute(an))
                return Fail("attribute \"" + an + "\" given twice");
            if (!m_budget.TakeAttribute(an.size(), value.size()))
                return OverBudget();
            t->set_wide_attribute(an, value);
        }
        std::u16string text;
        if (!Text(text, "element text"))
            return false;
        if (!m_budget.TakeText(text.size()))
            return OverBudget();
        t->set_leading_text(text);
        if (!m_in.U32(count))
            return Fail("truncated child count");
        if (count > m_in.Remaining() / kMinChild)
            return Fail("child count runs past the end");
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<tag> child;
            if (!Element(child, depth + 1))
                return false;
            std::u16string tail;
            if (!Text(tail, "element text"))
                return false;
            if (!m_budget.TakeText(tail.size()))
                return OverBudget();
            child->set_tail(tail);
            t->append_child(std::move(child));
        }
        out = std::move(t);
        return true;
    }

    Common::ByteReader m_in;
    const uint8_t* m_base;
    detail::Budget& m_budget;
    std::string m_why;
    size_t m_offset = 0;
};

}  // namespace

bool is_binary(const void* data, size_t size)
{
    return data && size >= 4 && std::memcmp(data, kMagic, 4) == 0;
}

Common::Error write_binary(const tag& root, std::vector<uint8_t>& out)
{
    out.clear();
    std::string why = detail::CheckTree(root);
    if (!why.empty())
        return Common::FileError::Make(0x0003000200000001ull, Common::FileError::kInvalidArgument,
                                       ("the tree cannot be written as XML: " + why).c_str());
    out.insert(out.end(), kMagic, kMagic + 4);
    Common::PutU16(out, kVersion);
    Common::PutU16(out, 0);
    PutElement(out, root);
    return Common::Error();
}

Common::Error write_binary(const tag& root, o_file& file)
{
    std::vector<uint8_t> bytes;
    Common::Error e = write_binary(root, bytes);
    if (e.IsFailure())
        return e;
    file.write_checked(bytes.data(), bytes.size());
    return Common::Error();
}

namespace detail {

bool ParseBinary(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& error)
{
    error = parse_error();
    Reader r(data, size, budget);
    if (r.Document(root))
        return true;
    error.message = r.Why() + " (at byte " + std::to_string(r.Offset()) + ")";
    error.code = budget.Exceeded() ? Common::FileError::kOutOfMemory : Common::FileError::kCorrupt;
    return false;
}

}  // namespace detail
}  // namespace xml_parser
