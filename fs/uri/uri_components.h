#pragma once
// Network::UriComponents: a location split into its decoded parts, which can be changed and
// composed into text again with the escapes the parts need.
#include "fs/uri/location_parser.h"

#include <cstdint>
#include <string>

namespace Network {

class UriComponents {
public:
    // Parses any location form; a text without a scheme ("arl", "C:\x") is read as the local
    // path "file:" followed by the text. Escapes in the parts are decoded. Throws the
    // parser's Common::Error.
    explicit UriComponents(const std::u16string& text);

    const std::u16string& GetScheme() const { return m_scheme; }
    const std::u16string& GetUserInfo() const { return m_userInfo; }
    // Without the brackets of an IPv6 literal.
    const std::u16string& GetHost() const { return m_host; }
    // kNoPort (0xFFFFFFFF) when the location has none.
    uint32_t GetPort() const { return m_port; }
    const std::u16string& GetPath() const { return m_path; }
    const std::u16string& GetQuery() const { return m_query; }
    const std::u16string& GetFragment() const { return m_fragment; }
    // Set by the setters, cleared by ToString.
    bool IsChanged() const { return m_changed; }

    void SetScheme(const std::u16string& scheme);
    void SetPath(const std::u16string& path);

    // The composed text (docs/formats.md, "Locations"). Without a host, a path that begins
    // with two separators raises 0x260004. After a change the text is parsed once more, and
    // a text the parser refuses raises the parser's error.
    std::u16string ToString();

    // The port that applies: the location's own, else the default port of its scheme.
    uint32_t GetEffectivePort() const;

private:
    std::u16string m_scheme;
    std::u16string m_userInfo;
    std::u16string m_host;
    uint32_t m_port = kNoPort;
    std::u16string m_path;
    std::u16string m_query;
    std::u16string m_fragment;
    bool m_changed = false;
};

// The default port of a scheme: for "bsp" (in any case) the port of the agent's own
// service, as installed with SetBspDefaultPort (9876 until the network settings install the
// configured one); kNoPort for other schemes.
uint32_t DefaultPortOf(const std::u16string& scheme);
void SetBspDefaultPort(uint32_t port);

}  // namespace Network
