#include "common/text.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_parser.h"

#include "common/base64.h"

#include <algorithm>

namespace xml_parser {

tag::tag(std::string name) : m_name(std::move(name)) {}

// Destruction recurses once per level; parsed trees are bounded by kMaxDepth.
tag::~tag() = default;

bool tag::has_attribute(const std::string& name) const { return m_attributes.count(name) != 0; }

std::string tag::get_attribute(const std::string& name, const std::string& fallback) const
{
    auto it = m_attributes.find(name);
    if (it == m_attributes.end())
        return fallback;
    std::string out;
    out.reserve(it->second.size());
    for (char16_t c : it->second)
        out.push_back(static_cast<char>(c & 0xFF));
    return out;
}

std::u16string tag::get_wide_attribute(const std::string& name, const std::u16string& fallback) const
{
    auto it = m_attributes.find(name);
    return it == m_attributes.end() ? fallback : it->second;
}

uint64_t tag::get_int_attribute(const std::string& name, uint64_t fallback) const
{
    auto it = m_attributes.find(name);
    if (it == m_attributes.end())
        return fallback;
    // The digits read before anything that is not one; 0 when there are none.
    uint64_t value = 0;
    Common::Text::ParseNumber(value, it->second, 10);
    return value;
}

void tag::set_attribute(const std::string& name, const std::string& value)
{
    m_attributes[name] = Common::WidenAscii(value);
}

void tag::set_wide_attribute(const std::string& name, const std::u16string& value) { m_attributes[name] = value; }

void tag::set_uint_attribute(const std::string& name, uint32_t value)
{
    m_attributes[name] = Common::Format::UIntToText(value);
}

bool tag::remove_attribute(const std::string& name) { return m_attributes.erase(name) != 0; }

namespace {

bool SameText(const std::u16string& wide, const std::string& ascii)
{
    if (wide.size() != ascii.size())
        return false;
    for (size_t i = 0; i < wide.size(); ++i)
        if (wide[i] != static_cast<unsigned char>(ascii[i]))
            return false;
    return true;
}

}  // namespace

std::u16string tag::get_text() const
{
    std::u16string out = m_ascii ? Common::WidenAscii(m_ascii->text) : m_text;
    for (const auto& c : m_children)
        out += c->m_tail;
    return out;
}

void tag::set_text(const std::u16string& text)
{
    set_leading_text(text);
    for (auto& c : m_children)
        c->m_tail.clear();
}

void tag::set_text(std::u16string&& text)
{
    set_leading_text(std::move(text));
    for (auto& c : m_children)
        c->m_tail.clear();
}

void tag::set_leading_text(const std::u16string& text)
{
    m_text = text;
    m_ascii.reset();
}

void tag::set_leading_text(std::u16string&& text) noexcept
{
    m_text = std::move(text);
    m_ascii.reset();
}

void tag::set_ascii_text(std::string text)
{
    if (m_ascii)
        m_ascii->text.swap(text);
    else
        m_ascii.reset(new ascii_form{std::move(text), false});
    m_ascii->plain = false;
    // The wide text's room goes too: it holds nothing now.
    std::u16string().swap(m_text);
    for (auto& c : m_children)
        c->m_tail.clear();
}

void tag::set_base64_text(const void* data, size_t size)
{
    set_ascii_text(Common::Base64Encode(data, size));
    m_ascii->plain = true;  // the alphabet and "=" stand for themselves in XML text
}

void tag::set_base64_text(const Common::MemoryFile& file)
{
    const std::vector<uint8_t>& bytes = file.Data();
    set_base64_text(bytes.data(), bytes.size());
}

boost::shared_ptr<Common::MemoryFile> tag::get_base64_data() const
{
    // Base64 is ASCII; a wider character is refused (the decoder's alphabet has none)
    // rather than cut to its low byte.
    std::vector<uint8_t> bytes;
    const bool decoded = m_ascii && m_children.empty() ? Common::Base64Decode(m_ascii->text, bytes)
                                                       : Common::Base64Decode(get_text(), bytes);
    if (!decoded || bytes.empty())
        return boost::shared_ptr<Common::MemoryFile>();
    return boost::shared_ptr<Common::MemoryFile>(new Common::MemoryFile(std::move(bytes)));
}

tag* tag::find_child(const std::string& name) const
{
    for (const auto& c : m_children)
        if (c->m_name == name)
            return c.get();
    return nullptr;
}

tag* tag::insert_child(size_t position, std::unique_ptr<tag> child)
{
    if (!child)
        return nullptr;
    tag* raw = child.get();
    raw->m_parent = this;
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(std::min(position, m_children.size())),
                      std::move(child));
    return raw;
}

tag* tag::append_child(std::unique_ptr<tag> child) { return insert_child(m_children.size(), std::move(child)); }

tag* tag::add_child(const std::string& name) { return append_child(std::unique_ptr<tag>(new tag(name))); }

std::unique_ptr<tag> tag::detach(tag* child)
{
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [child](const std::unique_ptr<tag>& c) { return c.get() == child; });
    if (it == m_children.end())
        return std::unique_ptr<tag>();
    std::unique_ptr<tag> out = std::move(*it);
    // The text after the child joins the text before it.
    if (it == m_children.begin() && m_ascii) {
        // A text held as ASCII takes no tail: it goes on in UTF-16.
        m_text = Common::WidenAscii(m_ascii->text);
        m_ascii.reset();
    }
    std::u16string& before = it == m_children.begin() ? m_text : (*(it - 1))->m_tail;
    before += out->m_tail;
    out->m_tail.clear();
    out->m_parent = nullptr;
    m_children.erase(it);
    return out;
}

std::unique_ptr<tag> tag::clone() const
{
    std::unique_ptr<tag> copy(new tag(m_name));
    copy->m_attributes = m_attributes;
    copy->m_text = m_text;
    if (m_ascii)
        copy->m_ascii.reset(new ascii_form(*m_ascii));
    for (const auto& c : m_children) {
        tag* cc = copy->append_child(c->clone());
        cc->m_tail = c->m_tail;
    }
    return copy;
}

bool tag::equals(const tag& other) const
{
    if (m_name != other.m_name || m_attributes != other.m_attributes || m_children.size() != other.m_children.size())
        return false;
    // The same text whichever way either holds it.
    if (m_ascii && other.m_ascii) {
        if (m_ascii->text != other.m_ascii->text)
            return false;
    } else if (m_ascii || other.m_ascii) {
        if (!SameText(m_ascii ? other.m_text : m_text, m_ascii ? m_ascii->text : other.m_ascii->text))
            return false;
    } else if (m_text != other.m_text) {
        return false;
    }
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]->m_tail != other.m_children[i]->m_tail || !m_children[i]->equals(*other.m_children[i]))
            return false;
    }
    return true;
}

}  // namespace xml_parser
