#include "fs/uri/uri_components.h"

#include "common/text.h"

#include <atomic>

namespace Network {

namespace {

using Detail::Part;

std::atomic<uint32_t> g_bspPort{9876};

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Characters that a part may hold unescaped, beyond the always-free ones.
enum Admits : unsigned {
    kSeparators = 1,  // "/" and "\"
    kColon = 2,
    kFormSigns = 4,   // "&", "=", "+"
    kQuestion = 8,
};

bool AlwaysEscaped(char16_t c)
{
    switch (c) {
    case u' ': case u'"': case u'#': case u'<': case u'>': case u'[': case u']': case u'^': case u'`': case u'{':
    case u'}': return true;
    default: return false;
    }
}

bool EscapedUnlessAdmitted(char16_t c, unsigned admits)
{
    switch (c) {
    case u'%': case u'@': return true;
    case u'&': case u'=': case u'+': return !(admits & kFormSigns);
    case u':': return !(admits & kColon);
    case u'?': return !(admits & kQuestion);
    case u'/': case u'\\': return !(admits & kSeparators);
    default: return false;
    }
}

std::u16string Escape(const std::u16string& text, unsigned admits)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (AlwaysEscaped(c) || EscapedUnlessAdmitted(c, admits)) {
            out += u'%';
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

unsigned PathAdmits(const std::u16string& path)
{
    bool singleRoot = path == u"/" || (path.size() > 1 && path[0] == u'/' && path[1] != u'/');
    return singleRoot ? kSeparators : kSeparators | kColon;
}

// A host that must stand in brackets: an IPv6 literal (hexadecimal digits, colons, dots).
bool IsIpLiteral(const std::u16string& host)
{
    if (host.find(u':') == std::u16string::npos)
        return false;
    for (char16_t c : host) {
        bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex && c != u':' && c != u'.')
            return false;
    }
    return true;
}

}  // namespace

UriComponents::UriComponents(const std::u16string& text)
{
    std::u16string full = Detail::IsBarePath(text) ? u"file:" + text : text;
    Detail::LocationParts parts = Detail::RecognizeLocation(full);
    m_scheme = Part(full, parts.scheme);
    if (parts.hasAuthority) {
        m_userInfo = Detail::DecodePercent(Part(full, parts.userInfo));
        m_host = Detail::DecodePercent(Part(full, parts.host));
        m_port = Detail::PortOf(full, parts);
    }
    m_path = Detail::DecodePercent(Part(full, parts.path));
    m_query = Detail::DecodePercent(Part(full, parts.query));
    m_fragment = Detail::DecodePercent(Part(full, parts.fragment));
}

void UriComponents::SetScheme(const std::u16string& scheme)
{
    m_scheme = scheme;
    m_changed = true;
}

void UriComponents::SetPath(const std::u16string& path)
{
    m_path = path;
    m_changed = true;
}

std::u16string UriComponents::ToString()
{
    std::u16string out = m_scheme + u":";
    if (!m_host.empty()) {
        out += u"//";
        if (!m_userInfo.empty())
            out += Escape(m_userInfo, kFormSigns) + u"@";
        // An IPv6 literal keeps its colons and goes into brackets, as it must to be read
        // back as a host.
        if (IsIpLiteral(m_host))
            out += u"[" + m_host + u"]";
        else
            out += Escape(m_host, kFormSigns);
        if (m_port != kNoPort)
            out += u":" + Common::Format::UIntToText(m_port);
        if (!m_path.empty() && !IsSeparator(m_path[0]))
            out += u"/";
    } else if (m_path.size() >= 2 && IsSeparator(m_path[0]) && IsSeparator(m_path[1])) {
        throw Common::Error(0x0026030100000001ull, UriError::kHostlessDoubleSlash,
                            "a location without host cannot have a path that begins with two separators");
    }
    out += Escape(m_path, PathAdmits(m_path));
    if (!m_query.empty())
        out += u"?" + Escape(m_query, kSeparators | kQuestion | kColon);
    if (!m_fragment.empty())
        out += u"#" + Escape(m_fragment, kSeparators | kQuestion | kColon);
    if (m_changed) {
        // What was changed must still read as a location.
        UriComponents check(out);
        (void)check;
        m_changed = false;
    }
    return out;
}

uint32_t UriComponents::GetEffectivePort() const { return m_port != kNoPort ? m_port : DefaultPortOf(m_scheme); }

uint32_t DefaultPortOf(const std::u16string& scheme)
{
    return Common::Text::EqualsAsciiNoCase(scheme, "bsp") ? g_bspPort.load() : kNoPort;
}

void SetBspDefaultPort(uint32_t port) { g_bspPort.store(port); }

}  // namespace Network
