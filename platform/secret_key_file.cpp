/*
 * Reads a key into the caller's buffer after checking the opened file, and makes the file first
 * when asked to and none exists. ReadOrCreateKeyFile tries ReadKeyFile, turns to MakeKey on
 * kMissing alone, then calls ReadKeyFile again, so a fresh key passes the same checks as an old
 * one. The caller gets the key bytes through that second read, not from MakeKey. Failures leave
 * both public functions through Refused, which wipes the buffer.
 */
#include "platform/secret_key_file.h"

#include "platform/random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string.h>

namespace Platform {

namespace {

KeyFileResult Outcome(KeyFileStatus status, int err, const std::string& detail)
{
    KeyFileResult result;
    result.status = status;
    result.err = err;
    result.detail = detail;
    return result;
}

KeyFileResult Refused(uint8_t* key, size_t size, KeyFileStatus status, int err, const std::string& detail)
{
    ::explicit_bzero(key, size);
    return Outcome(status, err, detail);
}

// "/etc/agent/key" gives "/etc/agent", "/key" gives "/" and a bare "key" gives ".".
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder and its missing parents, each 0700.
bool MakeFolders(const std::string& folder)
{
    // Starting at 1 keeps a leading slash from yielding an empty part: "/a/b" makes "/a" at pos 2
    // and "/a/b" at pos 4.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        std::string part = folder.substr(0, pos);
        // EEXIST lets existing parents pass with the mode they already have, and covers another
        // process making the same folder meanwhile.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string Describe(const struct stat& st)
{
    char text[96];
    std::snprintf(text, sizeof text, "owner %u, mode %04o, %lld bytes", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777), static_cast<long long>(st.st_size));
    return text;
}

// End of file before `size` bytes counts as a failure. Bytes read up to then stay in the buffer,
// so the caller has to wipe it.
bool ReadAll(int fd, uint8_t* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Syncing the file does not cover its directory entry, so the folder is synced too. This is best
// effort: the key is already in place, and a failure is not reported.
void SyncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes a fresh key to a temporary file beside `path` and links it there. EEXIST in the
// result's err means another key got there first.
KeyFileResult MakeKey(const std::string& path, size_t size)
{
    const std::string folder = FolderOf(path);
    if (!MakeFolders(folder))
        return Outcome(KeyFileStatus::kFailed, errno, "the key folder " + folder + " cannot be made");
    uint8_t tag[8];
    if (!RandomBytes(tag, sizeof tag))
        return Outcome(KeyFileStatus::kFailed, errno, "the kernel gives no random bytes");
    char name[32];
    // The name takes 6 + 16 + 4 characters and a terminator, 27 of the 32 bytes.
    std::snprintf(name, sizeof name, "/.~key%02x%02x%02x%02x%02x%02x%02x%02x.tmp", tag[0], tag[1], tag[2], tag[3],
                  tag[4], tag[5], tag[6], tag[7]);
    const std::string temp = folder + name;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Outcome(KeyFileStatus::kFailed, errno, "the key file " + temp + " cannot be made");
    uint8_t fresh[64];
    // A size over 64 leaves `bytes` null: nothing is written, err becomes EINVAL and the temporary
    // file is removed below.
    uint8_t* bytes = size <= sizeof fresh ? fresh : nullptr;
    // fchmod gives exactly 0600 whatever the umask took away at open. The fsync must come before
    // the link, or a crash could leave `path` naming a file whose bytes never reached the disk.
    bool written = bytes && RandomBytes(bytes, size) && ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes, size) &&
                   ::fsync(fd) == 0;
    // Saved now because the close and unlink below may overwrite errno.
    int err = written ? 0 : (bytes ? errno : EINVAL);
    ::explicit_bzero(fresh, sizeof fresh);
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        return Outcome(KeyFileStatus::kFailed, err, "the key cannot be written to " + temp);
    }
    // link fails with EEXIST when `path` exists, where rename would replace it. On success the
    // file has two names, so dropping the temporary one leaves the key at `path`.
    if (::link(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return Outcome(KeyFileStatus::kFailed, err, "the key cannot be linked to " + path);
    }
    ::unlink(temp.c_str());
    SyncFolder(folder);
    return Outcome(KeyFileStatus::kOk, 0, std::string());
}

}  // namespace

KeyFileResult ReadKeyFile(const std::string& path, uint8_t* key, size_t size)
{
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP. O_NONBLOCK keeps the
    // open from waiting for a writer when the path is a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT)
            return Refused(key, size, KeyFileStatus::kMissing, err, "there is no key file " + path);
        if (err == ELOOP)
            return Refused(key, size, KeyFileStatus::kUnsafe, 0, "the key file " + path + " is a link");
        return Refused(key, size, KeyFileStatus::kFailed, err, "the key file " + path + " cannot be opened");
    }
    struct stat st;
    // Examining the descriptor and not the path ties the checks to the file that is read, even if
    // the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Refused(key, size, KeyFileStatus::kFailed, err, "the key file " + path + " cannot be examined");
    }
    // The first check that fails gives the reason. For the mode, 0640 & 077 is 040 and is refused,
    // while 0600 and 0400 give 0 and pass.
    std::string why;
    if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_uid != ::geteuid())
        why = "belongs to another user";
    else if ((st.st_mode & 077) != 0)
        why = "may be used by other users";
    else if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) != size)
        why = "does not hold a key of " + std::to_string(size) + " bytes";
    if (!why.empty()) {
        ::close(fd);
        return Refused(key, size, KeyFileStatus::kUnsafe, 0, "the key file " + path + " " + why + " (" + Describe(st) + ")");
    }
    bool read = ReadAll(fd, key, size);
    int err = errno;
    ::close(fd);
    if (!read)
        return Refused(key, size, KeyFileStatus::kFailed, err, "the key file " + path + " cannot be read");
    return Outcome(KeyFileStatus::kOk, 0, std::string());
}

KeyFileResult ReadOrCreateKeyFile(const std::string& path, uint8_t* key, size_t size)
{
    KeyFileResult result = ReadKeyFile(path, key, size);
    if (result.status != KeyFileStatus::kMissing)
        return result;
    KeyFileResult made = MakeKey(path, size);
    if (made.status != KeyFileStatus::kOk && made.err != EEXIST)
        return Refused(key, size, made.status, made.err, made.detail);
    // Read back what is in place now: our key, or the one another process linked first.
    result = ReadKeyFile(path, key, size);
    // When another process linked first, `made` holds kFailed with EEXIST, so created stays false
    // although the key was read.
    result.created = result.status == KeyFileStatus::kOk && made.status == KeyFileStatus::kOk;
    return result;
}

}  // namespace Platform
