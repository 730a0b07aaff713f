#pragma once
// Files and folders that only the agent's own user may use, kept as an SSH server keeps its
// host keys: a private key file of mode 0600 in a folder of mode 0700, both the effective
// user's. KeepPrivate looks at one entry without following a last link; an entry of the
// effective user whose permission bits are not the wanted ones gets them set back, and any
// other entry (of another user, a link, a FIFO, a folder where a file belongs) is reported
// for the caller to set aside: it is never opened, so a FIFO cannot make the caller wait.
//
// The check of a file is only as good as its folder: check the folder first, so that no
// one else can swap the file between the check and its use. Nothing here throws.
#include <cstdint>
#include <string>

namespace Platform {

enum class PrivateEntryStatus {
    kMissing,    // nothing at the path
    kSafe,       // the effective user's, of the kind asked, with exactly the bits asked
    kMadeSafe,   // as kSafe, after its bits were set back (from `modeFound`)
    kWrongKind,  // a link, or another kind than the one asked (`kind` says which)
    kNotOwned,   // of the kind asked, but another user's (`ownerFound`)
    kFailed,     // it could not be looked at or its bits not set (`err`)
};

struct PrivateEntryResult {
    PrivateEntryStatus status = PrivateEntryStatus::kMissing;
    // What was found, for messages: "a folder", "a link", "a FIFO", ...
    std::string kind;
    uint32_t ownerFound = 0;
    uint32_t modeFound = 0;  // permission bits, 07777
    uint32_t owner = 0;      // the effective user
    int err = 0;             // the errno value of the failing call
};

// `folder` asks for a folder, else a regular file; `mode` is the permission bits wanted.
PrivateEntryResult KeepPrivate(const std::string& path, bool folder, uint32_t mode);

// "0644": permission bits as an operator reads them.
std::string ModeText(uint32_t mode);

}  // namespace Platform
