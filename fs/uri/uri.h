#pragma once
// Network::Uri: a location as its text stands, split into its parts without decoding them.
//
// A text whose first ":" is missing or is its second character (a drive letter, "C:\x") is
// a local path: a "file" location whose path is the whole text. Otherwise the text is
// "scheme:" and the rest, recognized by the location grammar (location.g). The parts keep
// their escapes as written, so that the location reads back as the same text.
#include "fs/uri/location_parser.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Network {

typedef std::map<std::u16string, std::u16string> QueryParameters;

class Uri {
public:
    // Takes any location form, "vrl:/disk" included. Throws the parser's Common::Error.
    explicit Uri(const std::u16string& text);
    virtual ~Uri();
    Uri(const Uri&) = default;
    Uri& operator=(const Uri&) = default;

    // The strict form: after a scheme "//" must follow, else Common::Error 0x30406.
    static std::unique_ptr<Uri> Create(const std::u16string& text);
    std::unique_ptr<Uri> Clone() const;

    const std::u16string& GetScheme() const { return m_scheme; }
    // With an authority, the text after the authority's "/" up to "?" or "#"; without one,
    // the whole path (of a local path, the whole text).
    std::u16string GetPath() const;
    const std::u16string& GetQuery() const { return m_query; }
    const std::u16string& GetFragment() const { return m_fragment; }
    // The whole text that was parsed, as changed since.
    const std::u16string& GetFullText() const { return m_text; }

    bool HasAuthority() const { return m_hasAuthority; }
    // The authority as written, without the "//".
    const std::u16string& GetAuthority() const { return m_authority; }
    // The path as written: after an authority with its leading "/".
    const std::u16string& GetPathAsWritten() const { return m_path; }
    const std::u16string& GetUserInfo() const { return m_userInfo; }
    // Without the brackets of an IPv6 literal.
    const std::u16string& GetHost() const { return m_host; }
    uint32_t GetPort() const { return m_port; }
    // Whether the location was written as a local path, without a scheme.
    bool IsLocalPathText() const { return m_bare; }

    // Clears the fragment and removes it, from "#" on, from the full text.
    void DropFragment();
    // Replaces the path (in the form GetPath gives) and composes the text again.
    void SetPath(const std::u16string& path);
    // Replaces the query and composes the text again.
    void SetQuery(const std::u16string& query);
    void SetQuery(const QueryParameters& parameters);
    // The query split into names and values (SplitQuery).
    QueryParameters GetQueryParameters() const;

    // The parts composed into text: scheme ":", "//" and the authority when there is one,
    // the path, "?" and the query when set, "#" and the fragment when set.
    std::u16string ToString() const;

private:
    void Compose();

    std::u16string m_text;
    std::u16string m_scheme;
    bool m_bare = false;
    bool m_hasAuthority = false;
    std::u16string m_authority;
    std::u16string m_userInfo;
    std::u16string m_host;
    uint32_t m_port = kNoPort;
    std::u16string m_path;  // as written, with its leading "/" after an authority
    bool m_hasQuery = false;
    std::u16string m_query;
    bool m_hasFragment = false;
    std::u16string m_fragment;
};

// The query splitter: "name=value" pairs separated by "&"; a pair without "=" has an empty
// value, empty pairs are passed over, and of two pairs with one name the first counts.
// Escapes ("%" and two hexadecimal digits) in names and values are decoded.
QueryParameters SplitQuery(const std::u16string& query);
// The reverse: "name=value" pairs in name order joined by "&". "%", "&", "=" and "#" in a
// name or value are escaped, so that the query splits into the same map again.
std::u16string JoinQuery(const QueryParameters& parameters);

// The file-system path that a location names: a local path as written; "file" locations
// ("file:///C:/x" gives "C:/x", "file:///etc/x" gives "/etc/x", "file://server/share/x"
// gives "\\server\share\x"); "smb://server/share/x" gives "\\server\share\x". Other schemes
// (ftp, ...) name no local file: 0x30406. Escapes are kept as written.
Common::Error LocationToFilePath(const Uri& location, std::u16string& path);

}  // namespace Network
