#include "platform/path_map.h"

#include "platform/directory.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <cstdlib>
#include <vector>

namespace Platform {
namespace PathMap {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

size_t SkipSeparators(const std::string& text, size_t pos)
{
    while (pos < text.size() && IsSeparator(text[pos]))
        ++pos;
    return pos;
}

// Drops separators at the end (but the root's own).
std::string Trimmed(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool EnvironmentFolder(const char* name, std::string& out)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return false;
    out = Trimmed(value);
    return true;
}

uint32_t DriveRoot(char letter, std::string& root)
{
    std::string name = std::string("AGENT_DRIVE_") + Upper(letter);
    if (EnvironmentFolder(name.c_str(), root))
        return kErrorSuccess;
    if (Upper(letter) == 'C') {
        root = "/";
        return kErrorSuccess;
    }
    return kErrorPathNotFound;
}

bool PlainComponent(const std::string& part)
{
    return !part.empty() && part != "." && part != ".." && part.find(':') == std::string::npos;
}

// "\\server\share" from `pos` (just after the two leading separators).
uint32_t ParseNetwork(const std::string& text, size_t pos, Anchor& anchor)
{
    size_t serverEnd = pos;
    while (serverEnd < text.size() && !IsSeparator(text[serverEnd]))
        ++serverEnd;
    size_t shareBegin = SkipSeparators(text, serverEnd);
    size_t shareEnd = shareBegin;
    while (shareEnd < text.size() && !IsSeparator(text[shareEnd]))
        ++shareEnd;
    std::string server = text.substr(pos, serverEnd - pos);
    std::string share = text.substr(shareBegin, shareEnd - shareBegin);
    if (!PlainComponent(server) || !PlainComponent(share))
        return kErrorBadPathname;
    std::string netRoot;
    if (!EnvironmentFolder("AGENT_NETWORK_ROOT", netRoot))
        netRoot = "/net";
    anchor.kind = AnchorKind::kNetwork;
    anchor.root = Join(Join(netRoot, server), share);
    anchor.length = SkipSeparators(text, shareEnd);
    return kErrorSuccess;
}

uint32_t ParseDrive(const std::string& text, size_t pos, Anchor& anchor)
{
    std::string root;
    uint32_t err = DriveRoot(text[pos], root);
    if (err != kErrorSuccess)
        return err;
    anchor.kind = AnchorKind::kDrive;
    anchor.root = root;
    anchor.length = SkipSeparators(text, pos + 2);
    return kErrorSuccess;
}

bool StartsWithNoCase(const std::string& text, size_t pos, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (pos + i >= text.size())
            return false;
        char a = text[pos + i], b = prefix[i];
        if (b == '\\' ? !IsSeparator(a) : Upper(a) != Upper(b))
            return false;
    }
    return true;
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

uint32_t ParseAnchor(const std::string& text, Anchor& anchor)
{
    anchor = Anchor();
    if (text.find('\0') != std::string::npos)
        return kErrorBadPathname;
    bool twoSeparators = text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
    if (twoSeparators && (text[0] == '\\' || text[1] == '\\')) {
        // The long-path prefix "\\?\" and the device prefix "\\.\".
        if (text.size() >= 4 && (text[2] == '?' || text[2] == '.') && IsSeparator(text[3])) {
            if (text[2] == '.')
                return kErrorBadPathname;
            if (StartsWithNoCase(text, 4, "UNC\\"))
                return ParseNetwork(text, 8, anchor);
            if (text.size() >= 6 && IsLetter(text[4]) && text[5] == ':')
                return ParseDrive(text, 4, anchor);
            return kErrorBadPathname;
        }
        return ParseNetwork(text, 2, anchor);
    }
    if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':')
        return ParseDrive(text, 0, anchor);
    if (!text.empty() && IsSeparator(text[0])) {
        anchor.kind = AnchorKind::kRoot;
        anchor.root = "/";
        anchor.length = SkipSeparators(text, 0);
    }
    return kErrorSuccess;
}

uint32_t Resolve(const std::string& text, const std::string& base, std::string& out, bool* network)
{
    Anchor anchor;
    uint32_t err = ParseAnchor(text, anchor);
    if (err != kErrorSuccess)
        return err;
    std::string root = anchor.root;
    if (anchor.kind == AnchorKind::kRelative) {
        if (base.empty() || base[0] != '/' || base.find('\0') != std::string::npos)
            return kErrorInvalidParameter;
        root = Trimmed(base);
    }
    std::vector<std::string> parts;
    size_t pos = anchor.length;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        std::string part = text.substr(pos, end - pos);
        pos = SkipSeparators(text, end);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return kErrorBadPathname;
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string result = root;
    for (const std::string& part : parts)
        result = Join(result, part);
    out = result;
    if (network)
        *network = anchor.kind == AnchorKind::kNetwork;
    return kErrorSuccess;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string WindowsDirectory()
{
    std::string dir = StateDirectory() + "/windows";
    CreateDirectories(dir);
    return dir;
}

}  // namespace PathMap
}  // namespace Platform
