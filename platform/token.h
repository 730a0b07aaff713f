#pragma once
// Security tokens of the platform layer: the identity on whose behalf work is done.
//
// A token is an immutable snapshot of a Unix identity (user id, primary group, supplementary
// groups, names and the permitted capabilities). It is handed around as a shared pointer,
// which plays the part of a token handle: copying the pointer duplicates the handle.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// Win32 error numbers of the identity functions.
enum : uint32_t {
    kErrorNoSuchPrivilege = 1313,
    kErrorPrivilegeNotHeld = 1314,
    kErrorNoneMapped = 1332,
};

struct Token {
    uint32_t uid = 0;
    uint32_t gid = 0;
    // Supplementary groups, ascending, without duplicates; may hold gid too.
    std::vector<uint32_t> groups;
    // Names from the account database; empty when it does not know the id.
    std::string userName;
    std::string groupName;
    // Permitted capabilities, bit N standing for capability N (CAP_CHOWN is bit 0).
    uint64_t capabilities = 0;
    // The process the token was taken from, 0 when it comes from the account database.
    int32_t pid = 0;

    bool HasGroup(uint32_t id) const;
    bool HasCapability(int capability) const;
};

typedef std::shared_ptr<const Token> TokenRef;

// What the kernel vouches for about a local peer: its process, user and group.
struct PeerCredentials {
    uint32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// A group list in the form Token::groups keeps it: ascending, without repeats.
std::vector<uint32_t> SortedGroups(std::vector<uint32_t> groups);

// The process's own identity: effective user and group, the process's supplementary
// groups and permitted capabilities. Also correct on a thread that impersonates.
TokenRef ProcessToken();

// A token for an account of the account database: its primary group and the groups it is
// a member of. Null with ERROR_NONE_MAPPED when the user id is unknown. The capabilities
// are all of them for user 0 and none for any other user.
TokenRef AccountToken(uint32_t uid);

// The identity of the process at the other end of a connected Unix socket (SO_PEERCRED,
// its supplementary groups from SO_PEERGROUPS). Null with the error set on failure.
TokenRef PeerToken(int socketFd);

// A token for an identity that the kernel checked on bytes it carried (SCM_CREDENTIALS):
// the user and primary group as given, the groups of the account database (the kernel
// passes none), the capabilities as AccountToken gives them (all for user 0), and the
// sender's process id. The names are empty for ids the account database does not know.
TokenRef CredentialsToken(const PeerCredentials& credentials);

// Privileges are held as Linux capabilities. Looks the privilege name up (for example
// "SeBackupPrivilege") and tells whether the token holds it. ERROR_NO_SUCH_PRIVILEGE for a
// name that stands for no privilege here.
uint32_t TokenHasPrivilege(const Token& token, const std::string& privilegeName, bool& held);
// The names of all privileges the token holds, in a fixed order.
std::vector<std::string> TokenPrivilegeNames(const Token& token);

// The account database (getpwnam_r and its kin). False when the entry does not exist.
bool LookupUserName(uint32_t uid, std::string& name);
bool LookupGroupName(uint32_t gid, std::string& name);
bool LookupUserId(const std::string& name, uint32_t& uid);
bool LookupGroupId(const std::string& name, uint32_t& gid);

}  // namespace Platform
