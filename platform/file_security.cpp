#include "platform/file_security.h"

#include "platform/system_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

namespace {

struct Ownership {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

// Works out the new owner, group and mode; false when nothing changes.
bool Merge(Ownership& o, AccessSubject who, uint32_t id, uint32_t rights, AccessChange change)
{
    rights &= 7;
    int shift = 0;
    switch (who) {
    case AccessSubject::kEveryone: shift = 0; break;
    case AccessSubject::kUser:
        shift = 6;
        if (o.uid != id) {
            if (change == AccessChange::kDeny || change == AccessChange::kRevoke)
                return false;
            o.uid = id;
            // A new owner never inherits set-user-id rights meant for the old one.
            o.mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
            change = AccessChange::kSet;
        }
        break;
    case AccessSubject::kGroup:
        shift = 3;
        if (o.gid != id) {
            if (change == AccessChange::kDeny || change == AccessChange::kRevoke)
                return false;
            o.gid = id;
            o.mode &= static_cast<mode_t>(~S_ISGID);
            change = AccessChange::kSet;
        }
        break;
    }
    mode_t bits = static_cast<mode_t>(rights) << shift;
    mode_t mask = static_cast<mode_t>(7) << shift;
    switch (change) {
    case AccessChange::kGrant: o.mode |= bits; break;
    case AccessChange::kSet: o.mode = (o.mode & ~mask) | bits; break;
    case AccessChange::kDeny: o.mode &= ~bits; break;
    case AccessChange::kRevoke: o.mode &= ~mask; break;
    }
    return true;
}

}  // namespace

uint32_t ChangeFileAccess(int fd, AccessSubject who, uint32_t id, uint32_t rights, AccessChange change)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Win32FromErrno(errno);
    Ownership o{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
    if (!Merge(o, who, id, rights, change))
        return kErrorSuccess;
    if ((o.uid != st.st_uid || o.gid != st.st_gid) &&
        ::fchown(fd, o.uid != st.st_uid ? o.uid : static_cast<uid_t>(-1),
                 o.gid != st.st_gid ? o.gid : static_cast<gid_t>(-1)) != 0)
        return Win32FromErrno(errno);
    if (::fchmod(fd, o.mode) != 0)
        return Win32FromErrno(errno);
    return kErrorSuccess;
}

uint32_t ChangeFileAccess(const std::string& path, AccessSubject who, uint32_t id, uint32_t rights,
                          AccessChange change)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Win32FromErrno(errno);
    Ownership o{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
    if (!Merge(o, who, id, rights, change))
        return kErrorSuccess;
    if ((o.uid != st.st_uid || o.gid != st.st_gid) &&
        ::chown(path.c_str(), o.uid != st.st_uid ? o.uid : static_cast<uid_t>(-1),
                o.gid != st.st_gid ? o.gid : static_cast<gid_t>(-1)) != 0)
        return Win32FromErrno(errno);
    if (::chmod(path.c_str(), o.mode) != 0)
        return Win32FromErrno(errno);
    return kErrorSuccess;
}

}  // namespace Platform
