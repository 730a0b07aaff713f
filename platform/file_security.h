#pragma once
// Who may use a file or a socket: its owner, its group and its permission bits.
//
// An access entry for one subject is merged into those three: the entry of "everyone"
// changes the bits of others; the entry of the owning user or group changes that class's
// bits; an entry that grants or sets rights for another user or group makes it the owner
// or the group of the object, with exactly those rights. Entries that deny or revoke
// rights of a user or group that neither owns the object nor is its group change nothing.
#include <cstdint>
#include <string>

namespace Platform {

enum class AccessSubject { kEveryone, kUser, kGroup };
enum class AccessChange { kGrant, kSet, kDeny, kRevoke };

// Rights as permission bits of one class.
enum : uint32_t { kAccessRead = 4, kAccessWrite = 2, kAccessExecute = 1 };

// On an open descriptor of a file (the descriptor of a socket changes the socket's own
// inode, not a name it is bound to: use the path for those).
uint32_t ChangeFileAccess(int fd, AccessSubject who, uint32_t id, uint32_t rights, AccessChange change);
uint32_t ChangeFileAccess(const std::string& path, AccessSubject who, uint32_t id, uint32_t rights,
                          AccessChange change);

}  // namespace Platform
