/*
 * Keeps a location both as text and as separate parts, and converts queries and file locations to
 * other forms. The constructor cuts the text into parts, or takes a bare local path whole; a
 * setter changes its part and then calls Compose, which rebuilds the text from the parts.
 * SplitQuery and JoinQuery translate between a query text and its parameters. LocationToFilePath
 * uses the parsed scheme, host and path to write a local or a network path.
 */
#include "fs/uri/uri.h"

#include "common/text.h"

namespace Network {

namespace {

using Detail::Part;

// Escapes the characters that would end or split an item, and "%" itself, because SplitQuery
// decodes escapes: "a&b=1%" becomes "a%26b%3d1%25".
std::u16string EscapeQueryItem(const std::u16string& text)
{
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
        case u'%': out += u"%25"; break;
        case u'&': out += u"%26"; break;
        case u'=': out += u"%3d"; break;
        case u'#': out += u"%23"; break;
        default: out += c;
        }
    }
    return out;
}

std::u16string Backslashed(std::u16string text)
{
    for (char16_t& c : text)
        if (c == u'/')
            c = u'\\';
    return text;
}

Common::Error Unusable(uint64_t site, const char* text) { return Common::Error(site, UriError::kUnusable, text); }

}  // namespace

Uri::Uri(const std::u16string& text) : m_text(text)
{
    if (Detail::IsBarePath(text)) {
        if (text.find(u'\0') != std::u16string::npos)
            throw Common::Error(0x0026020100000001ull, UriError::kMalformed, "a location may not hold a zero character");
        // A "?" or "#" in a bare path stays part of the path and starts no query or fragment.
        m_bare = true;
        m_scheme = u"file";
        m_path = text;
        return;
    }
    Detail::LocationParts parts = Detail::RecognizeLocation(text);
    m_scheme = Part(text, parts.scheme);
    m_hasAuthority = parts.hasAuthority;
    if (m_hasAuthority) {
        // ToString writes this raw text back, so user info, brackets and an empty port as in
        // "host:" survive although m_host and m_port do not show them.
        m_authority = Part(text, parts.authority);
        if (parts.hasUserInfo)
            m_userInfo = Part(text, parts.userInfo);
        m_host = Part(text, parts.host);
        m_port = Detail::PortOf(text, parts);
    }
    m_path = Part(text, parts.path);
    // The flag is kept beside the text because a query can be present but empty; ToString then
    // still writes the "?".
    m_hasQuery = parts.hasQuery;
    m_query = Part(text, parts.query);
    m_hasFragment = parts.hasFragment;
    m_fragment = Part(text, parts.fragment);
}

Uri::~Uri() = default;

// Stricter than the constructor: "mailto:a" parses but is refused here, while a bare path passes.
std::unique_ptr<Uri> Uri::Create(const std::u16string& text)
{
    std::unique_ptr<Uri> uri(new Uri(text));
    if (!uri->m_bare && !uri->m_hasAuthority)
        throw Unusable(0x0026020100000002ull, "the location has no \"//\" after its scheme");
    return uri;
}

std::unique_ptr<Uri> Uri::Clone() const { return std::unique_ptr<Uri>(new Uri(*this)); }

std::u16string Uri::GetPath() const
{
    if (m_hasAuthority && !m_path.empty() && m_path[0] == u'/')
        return m_path.substr(1);
    return m_path;
}

void Uri::DropFragment()
{
    m_hasFragment = false;
    m_fragment.clear();
    Compose();
}

// Expects the form that GetPath returns: behind an authority "a/b" is stored as "/a/b", so a path
// that already starts with "/" gets a second one.
void Uri::SetPath(const std::u16string& path)
{
    m_path = m_hasAuthority && !path.empty() ? u"/" + path : path;
    Compose();
}

// Takes the query without its "?"; an empty one removes the "?" as well.
void Uri::SetQuery(const std::u16string& query)
{
    m_hasQuery = !query.empty();
    m_query = query;
    Compose();
}

void Uri::SetQuery(const QueryParameters& parameters) { SetQuery(JoinQuery(parameters)); }

QueryParameters Uri::GetQueryParameters() const { return SplitQuery(m_query); }

std::u16string Uri::ToString() const
{
    // A bare path that gains a query must be written as a location: "/a" with "x=1" becomes
    // "file:/a?x=1".
    if (m_bare && !m_hasQuery && !m_hasFragment)
        return m_path;
    std::u16string out = m_scheme + u":";
    if (m_hasAuthority)
        out += u"//" + m_authority;
    out += m_path;
    if (m_hasQuery)
        out += u"?" + m_query;
    if (m_hasFragment)
        out += u"#" + m_fragment;
    return out;
}

void Uri::Compose() { m_text = ToString(); }

QueryParameters SplitQuery(const std::u16string& query)
{
    QueryParameters out;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find(u'&', pos);
        // Without this, end + 1 would wrap to 0 after the last pair and the loop would never
        // finish.
        if (end == std::u16string::npos)
            end = query.size();
        std::u16string pair = query.substr(pos, end - pos);
        if (!pair.empty()) {
            // Only the first "=" splits, so "a=b=c" gives "a" and "b=c"; a pair without one is a
            // name with an empty value. Decoding follows the splitting, so an escaped "&" or "="
            // stays inside its item.
            size_t eq = pair.find(u'=');
            std::u16string name = Detail::DecodePercent(pair.substr(0, eq));
            std::u16string value = eq == std::u16string::npos ? std::u16string() : Detail::DecodePercent(pair.substr(eq + 1));
            out.emplace(std::move(name), std::move(value));
        }
        pos = end + 1;
    }
    return out;
}

std::u16string JoinQuery(const QueryParameters& parameters)
{
    std::u16string out;
    for (const auto& p : parameters) {
        if (!out.empty())
            out += u"&";
        out += EscapeQueryItem(p.first) + u"=" + EscapeQueryItem(p.second);
    }
    return out;
}

// `path` is written only on success.
Common::Error LocationToFilePath(const Uri& location, std::u16string& path)
{
    if (location.IsLocalPathText()) {
        path = location.GetPath();
        return Common::Error();
    }
    const std::u16string& scheme = location.GetScheme();
    bool file = Common::Text::EqualsAsciiNoCase(scheme, "file");
    if (!file && !Common::Text::EqualsAsciiNoCase(scheme, "smb"))
        return Unusable(0x0026020100000003ull, "the location names no file");
    if (!location.HasAuthority()) {
        if (!file)
            return Unusable(0x0026020100000004ull, "the location names no server");
        path = location.GetPath();
        return Common::Error();
    }
    std::u16string rest = u"/" + location.GetPath();
    const std::u16string& host = location.GetHost();
    if (file && (host.empty() || Common::Text::EqualsAsciiNoCase(host, "localhost"))) {
        // "file:///C:/x": a drive path behind the authority's solidus.
        if (rest.size() >= 3 && rest[2] == u':' &&
            ((rest[1] >= u'A' && rest[1] <= u'Z') || (rest[1] >= u'a' && rest[1] <= u'z')))
            rest = rest.substr(1);
        path = rest;
        return Common::Error();
    }
    // Only "smb" can get here with an empty host, since "file" has returned above.
    if (host.empty())
        return Unusable(0x0026020100000005ull, "the location names no server");
    path = u"\\\\" + host + Backslashed(rest);
    return Common::Error();
}

}  // namespace Network
