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

std::u16string tag::get_text() const
{
    std::u16string out = m_text;
    for (const auto& c : m_children)
        out += c->m_tail;
    return out;
}

void tag::set_text(const std::u16string& text)
{
    m_text = text;
    for (auto& c : m_children)
        c->m_tail.clear();
}

void tag::set_text(std::u16string&& text)
{
    m_text = std::move(text);
    for (auto& c : m_children)
        c->m_tail.clear();
}

void tag::set_base64_text(const Common::MemoryFile& file)
{
    const std::vector<uint8_t>& bytes = file.Data();
    set_text(Common::WidenAscii(Common::Base64Encode(bytes)));
}

boost::shared_ptr<Common::MemoryFile> tag::get_base64_data() const
{
    // Base64 is ASCII; a wider character is refused here rather than cut to its low byte.
    const std::u16string& text = get_text();
    for (char16_t c : text)
        if (c > 0x7F)
            return boost::shared_ptr<Common::MemoryFile>();
    std::vector<uint8_t> bytes;
    if (!Common::Base64Decode(Common::NarrowAscii(text), bytes) || bytes.empty())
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
    for (const auto& c : m_children) {
        tag* cc = copy->append_child(c->clone());
        cc->m_tail = c->m_tail;
    }
    return copy;
}

bool tag::equals(const tag& other) const
{
    if (m_name != other.m_name || m_attributes != other.m_attributes || m_text != other.m_text ||
        m_children.size() != other.m_children.size())
        return false;
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]->m_tail != other.m_children[i]->m_tail || !m_children[i]->equals(*other.m_children[i]))
            return false;
    }
    return true;
}

}  // namespace xml_parser
