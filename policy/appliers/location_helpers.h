#pragma once
// Helpers of the appliers that do not depend on the backup scheme: the default port of a
// backup location, the expansion of the tokens of source rules, the colon of a drive
// letter, and the two views of a location that the appliers take: its components (the path
// of a "vrl:" location) and a location with one more path segment.
//
// None of them fails except where said: an unknown location gives port 0, a failed
// expansion keeps its text. The default-port table and the profiles folder are made once
// per process, safely under concurrent first use, and never change afterwards.
#include "fs/uri/uri.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PolicyManagement {

// The port a location is reached on when it names none: a UNC path ("\" first) 139; a
// "bsp" location the agent's configured server port ("ServerTCPPort", 9876 unless set);
// otherwise by the text before the first "//", in any case: "ftp:" 21, "ssh:" and "sftp:"
// 22, "http:" 80, "smb:" 139, "https:" 443, anything else (or no "//") 0. A port written in
// the location is not looked at.
uint32_t GetDefaultPort(const std::u16string& location);

// A source rule with "[All Files]" removed, "[All Profiles Folder]" replaced by the
// profiles folder, then environment variables ("%NAME%") expanded.
std::u16string ExpandSourcePath(const std::u16string& text);

// The machine's folder of user profiles, decoded from UTF-8; empty when it cannot be had.
std::u16string GetProfilesDirectory();

// "%NAME%" replaced by the environment variable's value; names that are not set stay as
// written; the text unchanged when the expansion fails.
std::u16string ExpandEnvironment(const std::u16string& text);

// Every occurrence of the token replaced by the value, scanning from the left; the search
// goes on after each inserted value, so a value is never searched again for the same token.
// An empty token changes nothing.
void ReplaceEvery(std::u16string& text, const std::u16string& token, const std::u16string& value);

// Appends ":" unless the text already ends with one ("" becomes ":").
void AppendColon(std::u16string& text);

// A location seen as its components: only a "vrl:" location has any. Its path, less one
// leading "/", splits at "/" into at most five components, the fifth taking the rest with
// its "/"s; an empty piece between two "/" is an empty component, an empty rest at the end
// none. The query is split into names and values (other schemes: none).
struct LocationPath {
    static constexpr size_t kMaxComponents = 5;

    std::vector<std::u16string> components;
    Network::QueryParameters query;

    // The number of components, 1 to 5, or 0.
    uint32_t Count() const;
    // "vrl:" followed by "/" and each of the first n components ("vrl:/a/b" for n = 2);
    // empty when there are fewer than n.
    std::u16string Prefix(size_t n) const;
};

// A location that does not parse has no components.
LocationPath ParseLocationPath(const std::u16string& location);

// The location with the segment added as the last step of its path ("vrl:/" followed by
// the segment for an empty location). Throws the parser's Common::Error for a location that
// does not parse.
std::u16string AppendPathSegment(const std::u16string& location, const std::u16string& segment);

}  // namespace PolicyManagement
