#pragma once
// Named pipes of the platform layer: a pipe "\\.\pipe\NAME" is a Unix domain stream socket
// at STATE/pipe/NAME. Descriptors travel between processes with SCM_RIGHTS, and the peer
// of a connection is known by its credentials (SO_PEERCRED, or SCM_CREDENTIALS on the bytes
// it sends), never by what it says.
//
// Listening sockets and socket pairs pass credentials (SO_PASSCRED), so the kernel attaches
// the sender's identity to every byte they receive; a reader then never gets bytes of two
// identities in one read.
#include "platform/descriptor.h"
#include "platform/token.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

enum : uint32_t {
    kErrorBadPipe = 230,
    kErrorPipeBusy = 231,
    kErrorInvalidName = 123,
    // The pipe folder is no folder of this process's own that only it may change.
    kErrorUnsafePipeFolder = 1338,
};

// The socket path of a pipe name (the part after "\\.\pipe\"); empty for a name that
// cannot be a file name here (empty, ".", "..", or holding "/" or a zero byte).
std::string PipePath(const std::string& name);

// The identity of the socket file a listener bound (device and inode).
struct PipeFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The folder that holds the pipes' sockets (STATE/pipe).
std::string PipeFolder();

// The longest queue of connections not yet accepted that a listener can ask for
// (SOMAXCONN; the system may cap it lower).
extern const int kMostPendingConnections;

// Binds and listens on the pipe's socket. A socket file left behind by a listener that is
// gone is replaced; a live listener on the same name gives ERROR_PIPE_BUSY.
//
// The socket file gets `socketMode` (0600 owner, 0660 the owner's group, 0666 every local
// user) before anyone can connect, whatever the umask. With `onlyUser` (not -1) it is made
// that user's instead, with mode 0600, so that only that user (and root) reach the
// listener. The pipe folder is made 0700, with the search bit for the group and others
// whom the socket lets in (0710, 0711), so that they reach a socket by its name but neither
// list nor change the folder. A folder that is a link or no folder, belongs to another
// user, or that the group or others may write to is refused with kErrorUnsafePipeFolder,
// never used.
uint32_t ListenPipe(const std::string& name, int backlog, Descriptor& out, PipeFileId& id, int64_t onlyUser = -1,
                    uint32_t socketMode = 0600);
// Removes the socket file of a listener that stops, unless another listener has replaced it.
void RemovePipeSocket(const std::string& name, const PipeFileId& id);
// Connects to a pipe's socket; ERROR_FILE_NOT_FOUND when nobody listens.
uint32_t ConnectPipe(const std::string& name, Descriptor& out);

// A connected pair of local stream sockets (for tests and in-process peers).
uint32_t CreateSocketPair(Descriptor& a, Descriptor& b);

// Writes all `size` bytes (at least one) with `passFd` attached to the first of them.
// Blocking; woken by `wake` (kErrorOperationAborted).
uint32_t SendWithDescriptor(int fd, const void* data, size_t size, int passFd, const WakeEvent* wake);
// Reads exactly `size` bytes (fewer only on end of stream or failure: `got` tells) and
// takes a descriptor sent with them into `received` (close-on-exec). Extra descriptors are
// closed and give ERROR_INVALID_PARAMETER.
uint32_t ReceiveWithDescriptor(int fd, void* data, size_t size, size_t& got, Descriptor& received,
                               const WakeEvent* wake);

// The peer's identity when it connected (SO_PEERCRED).
uint32_t GetPeerCredentials(int fd, PeerCredentials& out);

// Writes all `size` bytes (at least one) with the identity `claim` attached to every piece
// (SCM_CREDENTIALS). The kernel checks the claim: a process presents only its own process
// id and a user and group id it holds (real, effective or saved), unless it has
// CAP_SYS_ADMIN, CAP_SETUID and CAP_SETGID. A refused claim gives ERROR_ACCESS_DENIED.
uint32_t SendWithCredentials(int fd, const void* data, size_t size, const PeerCredentials& claim,
                             const WakeEvent* wake);
// Reads exactly `size` bytes (fewer only on end of stream or failure: `got` tells) and the
// identity the kernel attached to them. Bytes that came without credentials (the socket
// does not pass them) or with two different ones give ERROR_ACCESS_DENIED; descriptors sent
// with them are closed and give ERROR_INVALID_PARAMETER.
uint32_t ReceiveWithCredentials(int fd, void* data, size_t size, size_t& got, PeerCredentials& sender,
                                const WakeEvent* wake);

}  // namespace Platform
