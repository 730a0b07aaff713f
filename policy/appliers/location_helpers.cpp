/*
 * Works on location texts: finds default ports, expands placeholders and environment variables in
 * source paths, and splits, rebuilds and extends "vrl:" locations. Most helpers answer unusable
 * input with a neutral result, such as 0, an empty text or the text unchanged, so callers must
 * check for it. The profiles directory is the only state kept from the system between calls.
 */
#include "policy/appliers/location_helpers.h"

#include "common/error.h"
#include "common/layer_nt.h"
#include "common/text.h"
#include "fs/uri/uri_components.h"

#include <cstring>
#include <map>
#include <vector>

namespace PolicyManagement {

namespace {

constexpr uint32_t kUncPort = 139;

const std::map<std::u16string, uint32_t>& DefaultPorts()
{
    static const std::map<std::u16string, uint32_t> ports{
        {u"ftp:", 21}, {u"ssh:", 22}, {u"sftp:", 22}, {u"http:", 80}, {u"smb:", 139}, {u"https:", 443},
    };
    return ports;
}

std::u16string LowerAscii(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

std::u16string ReadProfilesDirectory()
{
    std::vector<char> buffer(256);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    // A failed first call is taken to leave the needed length in `size`, and the buffer grows to
    // it for one more try.
    if (!Windows::GetProfilesDirectoryA(buffer.data(), &size)) {
        if (size == 0)
            return std::u16string();
        buffer.resize(size);
        if (!Windows::GetProfilesDirectoryA(buffer.data(), &size))
            return std::u16string();
    }
    // The folder's name is UTF-8 here: widened byte by byte, a name outside ASCII would
    // become another path.
    return Common::Utf8ToWide(std::string(buffer.data(), strnlen(buffer.data(), buffer.size())));
}

}  // namespace

uint32_t GetDefaultPort(const std::u16string& location)
{
    const auto& ports = DefaultPorts();
    if (!location.empty() && location[0] == u'\\')
        return kUncPort;
    if (!location.empty()) {
        try {
            Network::Uri uri(location);
            if (LowerAscii(uri.GetScheme()) == u"bsp")
                return Network::DefaultPortOf(u"bsp");
        } catch (const Common::Error&) {
            // A text that is no location may still carry a known prefix before "//".
        }
    }
    const size_t slashes = location.find(u"//");
    if (slashes == std::u16string::npos)
        return 0;
    auto it = ports.find(LowerAscii(location.substr(0, slashes)));
    return it == ports.end() ? 0 : it->second;
}

std::u16string GetProfilesDirectory()
{
    // Read once, on the first call, and kept for the life of the process, even when the result is
    // empty.
    static const std::u16string directory = ReadProfilesDirectory();
    return directory;
}

std::u16string ExpandEnvironment(const std::u16string& text)
{
    std::vector<char16_t> buffer(256);
    uint32_t count = Windows::LayerNT::ExpandEnvironmentStringsW(text.c_str(), buffer.data(),
                                                                 static_cast<uint32_t>(buffer.size()));
    if (count == 0)
        return text;
    // A count above the buffer size is the length needed, terminator included: 300 against 256
    // means nothing usable was written, so the call is repeated with 300. The check after it
    // covers a variable that grew in between.
    if (count > buffer.size()) {
        buffer.resize(count);
        count = Windows::LayerNT::ExpandEnvironmentStringsW(text.c_str(), buffer.data(),
                                                            static_cast<uint32_t>(buffer.size()));
    }
    if (count == 0 || count > buffer.size())
        return text;
    return std::u16string(buffer.data());
}

// Placeholders go first, so variables inside the inserted profiles directory are expanded too.
// "D:\Data\[All Files]" becomes "D:\Data\".
std::u16string ExpandSourcePath(const std::u16string& text)
{
    std::u16string result = text;
    const std::u16string profiles = GetProfilesDirectory();
    ReplaceEvery(result, u"[All Files]", u"");
    ReplaceEvery(result, u"[All Profiles Folder]", profiles);
    return ExpandEnvironment(result);
}

void ReplaceEvery(std::u16string& text, const std::u16string& token, const std::u16string& value)
{
    // An empty token matches at every position, so the loop below would never end.
    if (token.empty())
        return;
    size_t at = 0;
    while ((at = text.find(token, at)) != std::u16string::npos) {
        text.replace(at, token.size(), value);
        // Skipping the inserted value keeps a value that contains the token from being replaced
        // again: "a" to "aa" turns "aa" into "aaaa" and stops.
        at += value.size();
    }
}

void AppendColon(std::u16string& text)
{
    if (text.empty() || text.back() != u':')
        text.push_back(u':');
}

uint32_t LocationPath::Count() const
{
    const size_t n = components.size();
    return n >= 1 && n <= kMaxComponents ? static_cast<uint32_t>(n) : 0;
}

// For components a, b and c, Prefix(2) is "vrl:/a/b"; asking for more than there are gives an
// empty text, not a shorter prefix.
std::u16string LocationPath::Prefix(size_t n) const
{
    if (components.size() < n)
        return std::u16string();
    std::u16string prefix = u"vrl:";
    for (size_t i = 0; i < n; ++i)
        prefix += u"/" + components[i];
    return prefix;
}

LocationPath ParseLocationPath(const std::u16string& location)
{
    LocationPath parsed;
    std::u16string path;
    try {
        Network::Uri uri(location);
        if (uri.GetScheme() != u"vrl")
            return parsed;
        path = uri.GetPath();
        parsed.query = uri.GetQueryParameters();
    } catch (const Common::Error&) {
        return parsed;
    }
    if (!path.empty() && path[0] == u'/')
        path.erase(0, 1);
    size_t start = 0;
    while (start < path.size()) {
        // The last allowed component takes the whole remainder, slashes included, so the count
        // never passes kMaxComponents. Before that limit, "a//b" yields an empty middle component,
        // while a trailing slash adds none.
        if (parsed.components.size() + 1 == LocationPath::kMaxComponents) {
            parsed.components.push_back(path.substr(start));
            break;
        }
        const size_t slash = path.find(u'/', start);
        if (slash == std::u16string::npos) {
            parsed.components.push_back(path.substr(start));
            break;
        }
        parsed.components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parsed;
}

std::u16string AppendPathSegment(const std::u16string& location, const std::u16string& segment)
{
    if (location.empty())
        return u"vrl:/" + segment;
    // Not guarded here, unlike in ParseLocationPath: a parse error reaches the caller.
    Network::Uri uri(location);
    std::u16string path = uri.GetPath();
    // With an authority the path is held without its leading "/", which SetPath puts back.
    if (!(uri.HasAuthority() && path.empty()) && (path.empty() || path.back() != u'/'))
        path += u"/";
    // A path "/a" and a path "/a/" both become "/a/segment", without a doubled slash.
    uri.SetPath(path + segment);
    return uri.ToString();
}

}  // namespace PolicyManagement
