/*
 * Checks one file or folder with lstat and resets its permission bits where that is enough.
 * KeepPrivate fills the result as it learns more and returns at the first verdict, in the order
 * missing, kind, owner, bits, so the mode change is reached only for an entry of the right kind
 * and owner. ModeText stands apart and formats bits for messages.
 */
#include "platform/private_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Platform {

namespace {

const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISREG(mode))
        return "a file";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a device";
}

}  // namespace

PrivateEntryResult KeepPrivate(const std::string& path, bool folder, uint32_t mode)
{
    PrivateEntryResult r;
    r.owner = static_cast<uint32_t>(::geteuid());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        r.err = errno;
        r.status = r.err == ENOENT ? PrivateEntryStatus::kMissing : PrivateEntryStatus::kFailed;
        return r;
    }
    r.kind = KindOf(st.st_mode);
    r.ownerFound = static_cast<uint32_t>(st.st_uid);
    r.modeFound = static_cast<uint32_t>(st.st_mode & 07777);
    // Kind is judged before owner: another user's link is reported as kWrongKind, not kNotOwned.
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        r.status = PrivateEntryStatus::kWrongKind;
        return r;
    }
    if (r.ownerFound != r.owner) {
        r.status = PrivateEntryStatus::kNotOwned;
        return r;
    }
    // The bits must be equal, not merely no wider: with 0600 wanted, 0400 and 04600 are both set
    // to 0600.
    if (r.modeFound == mode) {
        r.status = PrivateEntryStatus::kSafe;
        return r;
    }
    // The entry was no link when looked at; only its folder's owner could have made it one
    // since, and the caller checked that folder first.
    if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), 0) != 0) {
        r.err = errno;
        r.status = PrivateEntryStatus::kFailed;
        return r;
    }
    r.status = PrivateEntryStatus::kMadeSafe;
    return r;
}

std::string ModeText(uint32_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace Platform
