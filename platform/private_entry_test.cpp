/*
 * Runs KeepPrivate against real entries in a temporary folder and compares its result with what
 * lstat sees afterwards. A table drives the entries that need a single path; a link and another
 * user's file follow separately, since they need a target or root. The value 0xFFFFFFFF stands for
 * "no mode", both in ModeOf and in the table.
 */
#include "platform/private_entry.h"

#include "common/testing/files.h"
#include "common/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using Platform::PrivateEntryStatus;

uint32_t ModeOf(const std::string& path)
{
    struct stat st {};
    // The failure value lies outside 07777, so a path that cannot be looked at never equals a real
    // mode.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

// One entry of every kind in a fresh folder, looked at as a private file (0600) or folder
// (0700): bits of the agent's own entry are set back, anything else is reported as found,
// and nothing is opened (a FIFO would keep the check waiting for a writer).
TEST(PrivateEntry, OwnEntriesAreSetBackAndOthersReported)
{
    CommonTesting::TempDir dir;
    ASSERT_TRUE(dir.Make("private-entry-"));
    const bool root = ::geteuid() == 0;
    // `modeFound` and `modeAfter` are the bits before and after the call: 0644 and 0600 for a file
    // that is set back, the same value twice for an entry of the wrong kind, which must stay
    // untouched.
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;
        bool folder;
        PrivateEntryStatus status;
        const char* kind;
        uint32_t modeFound;
        uint32_t modeAfter;
    } cases[] = {
        {"nothing", [](const std::string&) { return true; }, false, PrivateEntryStatus::kMissing, "", 0, 0xFFFFFFFFu},
        {"a private file",
         [](const std::string& p) {
             // The explicit chmod after the write fixes the bits whatever the umask left on the
             // new file.
             CommonTesting::WriteFile(p, "key");
             return ::chmod(p.c_str(), 0600) == 0;
         },
         false, PrivateEntryStatus::kSafe, "a file", 0600, 0600},
        {"a file readable by others",
         [](const std::string& p) {
             CommonTesting::WriteFile(p, "key");
             return ::chmod(p.c_str(), 0644) == 0;
         },
         false, PrivateEntryStatus::kMadeSafe, "a file", 0644, 0600},
        {"a file no one may read",
         [](const std::string& p) {
             // Mode 0 is no obstacle even without root: lstat and chmod need search permission on
             // the folder and, for chmod, ownership of the file, but no read permission on it.
             CommonTesting::WriteFile(p, "key");
             return ::chmod(p.c_str(), 0) == 0;
         },
         false, PrivateEntryStatus::kMadeSafe, "a file", 0, 0600},
        {"a folder open to all", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0777) == 0; },
         true, PrivateEntryStatus::kMadeSafe, "a folder", 0777, 0700},
        {"a folder where a file belongs", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, false,
         PrivateEntryStatus::kWrongKind, "a folder", 0700, 0700},
        {"a file where a folder belongs",
         [](const std::string& p) {
             CommonTesting::WriteFile(p, "x");
             return ::chmod(p.c_str(), 0644) == 0;
         },
         true, PrivateEntryStatus::kWrongKind, "a file", 0644, 0644},
        {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, false,
         PrivateEntryStatus::kWrongKind, "a FIFO", 0644, 0644},
        {"a socket",
         [](const std::string& p) {
             // The bits of a bound socket depend on the umask, so this case leaves out both mode
             // comparisons.
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             // The zeroed struct and the byte held back keep the path null-terminated.
             p.copy(a.sun_path, sizeof a.sun_path - 1);
             // It is bind that makes the entry in the folder, and the entry stays there after the
             // descriptor is closed.
             const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             ::close(fd);
             return ok;
         },
         false, PrivateEntryStatus::kWrongKind, "a socket", 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    // Numbered names (e0, e1, ...) keep the cases apart, so no entry has to be removed before the
    // next one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Path() + "/e" + std::to_string(n++);
        ASSERT_TRUE(c.make(path));
        const Platform::PrivateEntryResult r = Platform::KeepPrivate(path, c.folder, c.folder ? 0700 : 0600);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.owner, static_cast<uint32_t>(::geteuid()));
        if (c.modeFound != 0xFFFFFFFFu) {
            EXPECT_EQ(r.modeFound, c.modeFound);
        }
        if (c.modeAfter != 0xFFFFFFFFu) {
            EXPECT_EQ(ModeOf(path), c.modeAfter);
        }
    }

    // A link is reported as one, whatever it points to, and what it points to is untouched.
    const std::string target = dir.Path() + "/target";
    CommonTesting::WriteFile(target, "key");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::string link = dir.Path() + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(Platform::KeepPrivate(link, false, 0600).status, PrivateEntryStatus::kWrongKind);
    EXPECT_EQ(Platform::KeepPrivate(link, false, 0600).kind, "a link");
    // A chmod through the link would reach the target, so a KeepPrivate that went on to set the
    // bits would show here as 0600.
    EXPECT_EQ(ModeOf(target), 0644u);

    // Giving a file to another user takes root's privilege, so an ordinary run ends here.
    if (!root)
        return;
    // Another user's entry is reported, its bits left as they are.
    const std::string foreign = dir.Path() + "/foreign";
    CommonTesting::WriteFile(foreign, "key");
    ASSERT_EQ(::chmod(foreign.c_str(), 0644), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
    const Platform::PrivateEntryResult r = Platform::KeepPrivate(foreign, false, 0600);
    EXPECT_EQ(r.status, PrivateEntryStatus::kNotOwned);
    EXPECT_EQ(r.ownerFound, 4321u);
    EXPECT_EQ(r.modeFound, 0644u);
    EXPECT_EQ(ModeOf(foreign), 0644u);
}

}  // namespace
