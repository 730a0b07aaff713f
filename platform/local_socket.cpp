#include "platform/local_socket.h"

#include "platform/socket.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

// A socket address for a path of any length: a path longer than sun_path is reached
// through its folder opened as /proc/self/fd/N, which `dir` then holds.
bool MakeUnixAddress(const std::string& path, sockaddr_un& sun, socklen_t& len, Descriptor& dir)
{
    std::memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    std::string use = path;
    if (use.size() >= sizeof sun.sun_path) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return false;
        dir.Reset(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.Valid())
            return false;
        use = "/proc/self/fd/" + std::to_string(dir.Get()) + path.substr(slash);
        if (use.size() >= sizeof sun.sun_path)
            return false;
    }
    std::memcpy(sun.sun_path, use.data(), use.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + use.size() + 1);
    return true;
}

// A new local stream socket and the address of `path` for it (`dir` as MakeUnixAddress
// leaves it, to be kept until the address is used).
uint32_t SocketForPath(const std::string& path, sockaddr_un& sun, socklen_t& len, Descriptor& dir, Descriptor& s)
{
    if (!MakeUnixAddress(path, sun, len, dir))
        return kErrorInvalidName;
    s.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid())
        return Win32FromErrno(errno);
    return kErrorSuccess;
}

uint32_t ConnectPath(const std::string& path, Descriptor& out)
{
    sockaddr_un sun;
    socklen_t len;
    Descriptor dir, s;
    if (uint32_t err = SocketForPath(path, sun, len, dir, s))
        return err;
    int rc;
    do {
        rc = ::connect(s.Get(), reinterpret_cast<sockaddr*>(&sun), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        // Nobody listening looks like a missing pipe to the callers.
        if (err == ECONNREFUSED || err == ENOENT)
            return kErrorFileNotFound;
        if (err == EAGAIN)
            return kErrorPipeBusy;
        return Win32FromErrno(err);
    }
    out = std::move(s);
    return kErrorSuccess;
}

// After a send or receive without waiting failed with `errno`: waits, when the socket
// was not ready, until it is ready or `wake` is set. 0 when the call should be made again,
// else the error to answer.
uint32_t AwaitRetry(int fd, bool forWrite, const WakeEvent* wake)
{
    if (errno == EINTR)
        return kErrorSuccess;
    if (errno != EAGAIN)
        return Win32FromSocketErrno(errno);
    WaitResult w = WaitDescriptor(fd, forWrite, wake, -1);
    if (w == WaitResult::kWoken)
        return kErrorOperationAborted;
    if (w == WaitResult::kFailed)
        return GetLastError();
    return kErrorSuccess;
}

// Makes the kernel attach the sender's credentials to what the socket receives (and to
// what sockets accepted from it receive).
uint32_t PassCredentials(int fd)
{
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return Win32FromErrno(errno);
    return kErrorSuccess;
}

// Room for the credentials and a few descriptors of one received piece.
const size_t kControlSpace = CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(sizeof(int) * 4);

// Closes the descriptors of an SCM_RIGHTS message; true when there were any.
bool CloseDescriptors(struct cmsghdr* c)
{
    size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
        int passed;
        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
        ::close(passed);
    }
    return n > 0;
}

// Writes all `size` bytes piece by piece with the control message `type` holding
// `length` bytes of `payload` attached to the first piece, or to every piece. A control
// message the kernel refuses (a claim of ids the process does not hold) gives
// ERROR_ACCESS_DENIED.
uint32_t SendPieces(int fd, const uint8_t* p, size_t size, int type, const void* payload, size_t length,
                    bool everyPiece, const WakeEvent* wake)
{
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    if (CMSG_SPACE(length) > sizeof control)
        return kErrorInvalidParameter;
    size_t done = 0;
    bool attached = false;
    while (done < size) {
        struct iovec iov{const_cast<uint8_t*>(p + done), size - done};
        struct msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (everyPiece || !attached) {
            std::memset(control, 0, sizeof control);
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(length);
            struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = type;
            c->cmsg_len = CMSG_LEN(length);
            std::memcpy(CMSG_DATA(c), payload, length);
        }
        ssize_t rc = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (rc < 0) {
            if (errno == EPERM)
                return kErrorAccessDenied;
            if (uint32_t err = AwaitRetry(fd, true, wake))
                return err;
            continue;
        }
        attached = true;
        done += static_cast<size_t>(rc);
    }
    return kErrorSuccess;
}

// Reads exactly `size` bytes piece by piece (fewer at the end of the stream: `got` tells),
// handing each piece's message and length (0 at the end of the stream) to `inspect`, which
// looks at its control messages.
template <class Inspect>
uint32_t ReceivePieces(int fd, uint8_t* p, size_t size, size_t& got, const WakeEvent* wake, Inspect inspect)
{
    got = 0;
    while (got < size) {
        struct iovec iov{p + got, size - got};
        struct msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // Credentials may come with descriptors: room for both.
        alignas(struct cmsghdr) char control[kControlSpace];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t rc = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (rc < 0) {
            if (uint32_t err = AwaitRetry(fd, false, wake))
                return err;
            continue;
        }
        inspect(msg, static_cast<size_t>(rc));
        if (rc == 0)
            break;
        got += static_cast<size_t>(rc);
    }
    return kErrorSuccess;
}

// The folder mode that lets in whom the socket lets in: the owner, and the search bit for
// the group and for others when the socket is meant for them (a socket made another
// user's is meant for one of the others).
mode_t FolderModeFor(uint32_t socketMode, bool anotherUser)
{
    mode_t mode = 0700;
    if (socketMode & 0070)
        mode |= 0010;
    if ((socketMode & 0007) || anotherUser)
        mode |= 0001;
    return mode;
}

// Opens the pipe folder (made when missing) and checks that it is this process's own and
// that nobody else may change it; it gets the search bits `socketMode` needs. The open
// folder is what the socket's mode is then set through, so that the checked folder is
// the one used.
uint32_t OpenPipeFolder(const std::string& folder, uint32_t socketMode, bool anotherUser, Descriptor& out)
{
    bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        return Win32FromErrno(errno);
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid())
        return errno == ELOOP || errno == ENOTDIR ? kErrorUnsafePipeFolder : Win32FromErrno(errno);
    struct stat st{};
    if (::fstat(dir.Get(), &st) != 0)
        return Win32FromErrno(errno);
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return kErrorUnsafePipeFolder;
    // A new folder gets exactly its mode, whatever the umask took off; one that exists
    // keeps what it has and gains the search bits the socket needs.
    const mode_t needed = FolderModeFor(socketMode, anotherUser);
    mode_t mode = made ? needed : ((st.st_mode & 07777) | needed);
    if ((st.st_mode & 07777) != mode && ::fchmod(dir.Get(), mode) != 0)
        return Win32FromErrno(errno);
    out = std::move(dir);
    return kErrorSuccess;
}

}  // namespace

std::string PipeFolder() { return StateDirectory() + "/pipe"; }

std::string PipePath(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::string();
    return StatePath("pipe/" + name);
}

const int kMostPendingConnections = SOMAXCONN;

uint32_t ListenPipe(const std::string& name, int backlog, Descriptor& out, PipeFileId& id, int64_t onlyUser,
                    uint32_t socketMode)
{
    std::string path = PipePath(name);
    if (path.empty())
        return kErrorInvalidName;
    const mode_t mode = onlyUser >= 0 ? 0600 : static_cast<mode_t>(socketMode & 0777);
    const bool anotherUser = onlyUser >= 0 && static_cast<uid_t>(onlyUser) != ::geteuid();
    Descriptor folder;
    if (uint32_t err = OpenPipeFolder(PipeFolder(), mode, anotherUser, folder))
        return err;
    sockaddr_un sun;
    socklen_t len;
    Descriptor dir, s;
    if (uint32_t err = SocketForPath(path, sun, len, dir, s))
        return err;
    for (int attempt = 0;; ++attempt) {
        if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&sun), len) == 0)
            break;
        if (errno != EADDRINUSE || attempt > 0)
            return Win32FromErrno(errno);
        // Something is there: a live listener keeps its name; a stale socket file goes.
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return kErrorAlreadyExists;
        Descriptor probe;
        if (ConnectPath(path, probe) == kErrorSuccess)
            return kErrorPipeBusy;
        ::unlink(path.c_str());
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        id.device = static_cast<uint64_t>(st.st_dev);
        id.inode = static_cast<uint64_t>(st.st_ino);
    }
    // Before listen, while nobody can connect yet: the umask gave the file its mode so far.
    uint32_t err = PassCredentials(s.Get());
    if (err == kErrorSuccess && ::fchmodat(folder.Get(), name.c_str(), mode, 0) != 0)
        err = Win32FromErrno(errno);
    if (err == kErrorSuccess && onlyUser >= 0 &&
        ::fchownat(folder.Get(), name.c_str(), static_cast<uid_t>(onlyUser), static_cast<gid_t>(-1),
                   AT_SYMLINK_NOFOLLOW) != 0)
        err = Win32FromErrno(errno);
    if (err == kErrorSuccess && ::listen(s.Get(), backlog) != 0)
        err = Win32FromErrno(errno);
    if (err != kErrorSuccess) {
        RemovePipeSocket(name, id);
        return err;
    }
    out = std::move(s);
    return kErrorSuccess;
}

void RemovePipeSocket(const std::string& name, const PipeFileId& id)
{
    std::string path = PipePath(name);
    struct stat st{};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    if (static_cast<uint64_t>(st.st_dev) == id.device && static_cast<uint64_t>(st.st_ino) == id.inode)
        ::unlink(path.c_str());
}

uint32_t ConnectPipe(const std::string& name, Descriptor& out)
{
    std::string path = PipePath(name);
    if (path.empty())
        return kErrorInvalidName;
    return ConnectPath(path, out);
}

uint32_t CreateSocketPair(Descriptor& a, Descriptor& b)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return Win32FromErrno(errno);
    a.Reset(fds[0]);
    b.Reset(fds[1]);
    if (uint32_t err = PassCredentials(fds[0]))
        return err;
    return PassCredentials(fds[1]);
}

uint32_t SendWithDescriptor(int fd, const void* data, size_t size, int passFd, const WakeEvent* wake)
{
    if (size == 0 || passFd < 0)
        return kErrorInvalidParameter;
    return SendPieces(fd, static_cast<const uint8_t*>(data), size, SCM_RIGHTS, &passFd, sizeof passFd, false, wake);
}

uint32_t ReceiveWithDescriptor(int fd, void* data, size_t size, size_t& got, Descriptor& received,
                               const WakeEvent* wake)
{
    received.Reset();
    bool extra = false;
    uint32_t err = ReceivePieces(fd, static_cast<uint8_t*>(data), size, got, wake, [&](struct msghdr& msg, size_t) {
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t k = 0; k < n; ++k) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + k * sizeof(int), sizeof passed);
                if (!received.Valid() && !extra) {
                    received.Reset(passed);
                } else {
                    ::close(passed);
                    extra = true;
                }
            }
        }
        if (msg.msg_flags & MSG_CTRUNC)
            extra = true;
    });
    if (err != kErrorSuccess)
        return err;
    if (extra) {
        received.Reset();
        return kErrorInvalidParameter;
    }
    return kErrorSuccess;
}

uint32_t GetPeerCredentials(int fd, PeerCredentials& out)
{
    struct ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return Win32FromErrno(errno);
    out.pid = static_cast<uint32_t>(cred.pid);
    out.uid = cred.uid;
    out.gid = cred.gid;
    return kErrorSuccess;
}

}  // namespace Platform

namespace Platform {

uint32_t SendWithCredentials(int fd, const void* data, size_t size, const PeerCredentials& claim,
                             const WakeEvent* wake)
{
    if (size == 0)
        return kErrorInvalidParameter;
    struct ucred cred{};
    cred.pid = static_cast<pid_t>(claim.pid);
    cred.uid = claim.uid;
    cred.gid = claim.gid;
    // Every piece carries the claim: a piece without it would carry the process's own ids,
    // and the receiver refuses bytes of two identities.
    return SendPieces(fd, static_cast<const uint8_t*>(data), size, SCM_CREDENTIALS, &cred, sizeof cred, true, wake);
}

uint32_t ReceiveWithCredentials(int fd, void* data, size_t size, size_t& got, PeerCredentials& sender,
                                const WakeEvent* wake)
{
    sender = PeerCredentials();
    bool haveSender = false;
    uint32_t refused = kErrorSuccess;
    uint32_t err = ReceivePieces(fd, static_cast<uint8_t*>(data), size, got, wake, [&](struct msghdr& msg, size_t n) {
        bool credited = false;
        PeerCredentials piece;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            if (c->cmsg_type == SCM_RIGHTS) {
                if (CloseDescriptors(c))
                    refused = kErrorInvalidParameter;
            } else if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
                struct ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                piece.pid = static_cast<uint32_t>(cred.pid);
                piece.uid = cred.uid;
                piece.gid = cred.gid;
                // A piece sent while nobody passed credentials has no process.
                credited = cred.pid > 0;
            }
        }
        if (msg.msg_flags & MSG_CTRUNC)
            refused = kErrorInvalidParameter;
        if (n == 0 || refused != kErrorSuccess)
            return;
        if (!credited) {
            refused = kErrorAccessDenied;
        } else if (!haveSender) {
            sender = piece;
            haveSender = true;
        } else if (piece.pid != sender.pid || piece.uid != sender.uid || piece.gid != sender.gid) {
            refused = kErrorAccessDenied;
        }
    });
    if (err == kErrorSuccess)
        err = refused;
    if (err != kErrorSuccess)
        sender = PeerCredentials();
    return err;
}

}  // namespace Platform
