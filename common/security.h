#pragma once
// Security identifiers, tokens and accounts in the terms the rest of the agent uses.
//
// Unix users and groups have the SIDs "S-1-22-1-UID" and "S-1-22-2-GID". Besides them the
// agent knows "S-1-1-0" (Everyone: every token) and "S-1-5-32-544" (Administrators: the
// tokens of user 0). A token is the platform layer's (platform/token.h); a null token
// handle is no token. Functions that answer bool leave the Win32 error of a failure in
// Platform::GetLastError().
#include "platform/token.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Windows {

typedef Platform::TokenRef TokenHandle;

struct Sid {
    static const size_t kMaxSubAuthorities = 15;

    uint8_t revision = 1;
    uint8_t authority[6] = {0, 0, 0, 0, 0, 0};  // big-endian, as in the binary form
    std::vector<uint32_t> subAuthorities;

    Sid() = default;
    Sid(uint64_t authorityValue, std::initializer_list<uint32_t> subs);

    uint64_t Authority() const;
    void SetAuthority(uint64_t value);
    // Revision 1, an authority and 0 to 15 sub-authorities.
    bool IsValid() const;

    friend bool operator==(const Sid& a, const Sid& b);
    friend bool operator!=(const Sid& a, const Sid& b) { return !(a == b); }
};
typedef boost::shared_ptr<Sid> SidHandle;

// The SIDs of Unix accounts, and the ids back from them.
Sid UserSid(uint32_t uid);
Sid GroupSid(uint32_t gid);
bool SidToUid(const Sid& sid, uint32_t& uid);
bool SidToGid(const Sid& sid, uint32_t& gid);
Sid EveryoneSid();
Sid AdministratorsSid();

// "S-" revision "-" authority ("%lu" when its two high bytes are zero, else
// "0x%02hx%02hx%02hx%02hx%02hx%02hx") then "-%lu" per sub-authority. False with
// ERROR_INVALID_PARAMETER for a null or invalid SID.
bool SidToString(std::u16string& out, const Sid* sid);

// Reads "S-1-" authority and 1 to 15 sub-authorities, each decimal or "0x" hexadecimal.
// Null for anything else: another revision, signs, blanks, empty fields, trailing text, an
// authority above 48 bits or a sub-authority above 32 bits (refused, never truncated).
SidHandle StringToSid(const std::u16string& text);
SidHandle StringToSid(const char* text);

// The calling thread's token: null with ERROR_NO_TOKEN when it does not impersonate.
TokenHandle OpenThreadToken();
TokenHandle OpenProcessToken();
// The thread's token, else the process's.
TokenHandle OpenEffectiveToken();

// The calling thread acts for the token (Platform::ImpersonateToken; the thread identity
// hook is installed first, see common/impersonation.h). False with the error set on
// failure; the thread then acts as the process.
bool ImpersonateLoggedOnUser(const TokenHandle& token);
// The calling thread acts as the process again.
bool RevertToSelf();

// The SID text of the calling thread's user (its token, or the process's).
bool CurrentUserSidText(std::u16string& out);

enum TokenInformationClass : uint32_t {
    TokenUser = 1,
    TokenGroups = 2,
    TokenPrivileges = 3,
    TokenPrimaryGroup = 5,
    TokenElevationType = 18,
};

enum : uint32_t {
    TokenElevationTypeDefault = 1,
    TokenElevationTypeFull = 2,
    TokenElevationTypeLimited = 3,
};

// One class of information about a token; the fields of that class are filled.
struct TokenInformation {
    TokenInformationClass infoClass = TokenUser;
    Sid user;                             // TokenUser
    Sid primaryGroup;                     // TokenPrimaryGroup
    std::vector<Sid> groups;              // TokenGroups: the primary group, then the others
    std::vector<std::string> privileges;  // TokenPrivileges: the names of those held
    uint32_t elevationType = TokenElevationTypeDefault;  // TokenElevationType
};

// Null with the error set for a null token (ERROR_INVALID_HANDLE) or an unknown class
// (ERROR_INVALID_PARAMETER).
boost::shared_ptr<TokenInformation> GetTokenInformationAlloc(TokenInformationClass infoClass,
                                                             const TokenHandle& token);

bool TokenUserSidText(std::u16string& out, const TokenHandle& token);
// The account of the token's user: the computer's name as domain, the user's name.
bool GetTokenUser(std::u16string& domain, std::u16string& name, const TokenHandle& token);
bool LookupAccountSid(const Sid& sid, std::u16string& domain, std::u16string& name);

// The SID of an account text "name" or "domain\name", where the domain is empty, ".", the
// computer's name or "BUILTIN" (letter case ignored). Users are found before groups; a
// name not found as written is tried in lower case. The system name must be empty or
// this computer's. Null with ERROR_NONE_MAPPED when there is no such account.
SidHandle LookupAccountName(const std::u16string& account, const std::u16string& systemName = std::u16string());
// Joins domain, a backslash and user (either may be empty) and looks the text up.
SidHandle AccountFromString(const std::u16string& domain, const std::u16string& user);

// There are no split (limited) tokens here: false, with the last error 0, for every token.
// A null token stands for the thread's token, else the process's.
bool IsLimitedTokenType(const TokenHandle& token);

// Whether the token holds the privilege (platform/token.h maps privileges to
// capabilities). `found` is 1 when the token's privilege list could be read; an unknown
// privilege name gives false, found 0 and ERROR_NO_SUCH_PRIVILEGE. A null token stands for
// the thread's token, else the process's.
bool HasPrivilege(const char* privilegeName, const TokenHandle& token, int& found);

// Whether the SID is the token's user, one of its groups, Everyone, or Administrators for
// a token of user 0.
bool CheckTokenMembership(const TokenHandle& token, const Sid& sid, bool& isMember);

namespace KernelObjectSecurity {

enum : uint32_t {
    GRANT_ACCESS = 1,
    SET_ACCESS = 2,
    DENY_ACCESS = 3,
    REVOKE_ACCESS = 4,
};

// What SetDacl changes: a file or socket by path, an open file, or this process.
class KernelObject {
public:
    static KernelObject CurrentProcess();
    static KernelObject File(int fd);
    static KernelObject Path(const std::string& path);

    enum Kind { kProcess, kFile, kPath };
    Kind GetKind() const { return m_kind; }
    int Fd() const { return m_fd; }
    const std::string& GetPath() const { return m_path; }

private:
    KernelObject(Kind kind, int fd, const std::string& path) : m_kind(kind), m_fd(fd), m_path(path) {}
    Kind m_kind;
    int m_fd;
    std::string m_path;
};

// Merges one access entry for the SID into the object's owner, group and mode
// (platform/file_security.h). Read rights (GENERIC_READ, FILE_READ_DATA) give "r", write
// rights (GENERIC_WRITE, FILE_WRITE_DATA, FILE_APPEND_DATA) "w", execute rights "x",
// GENERIC_ALL all three; inheritance does not apply to these objects. On this process
// nothing changes: descriptors pass between processes over sockets, so nobody needs a
// right to take them from the agent. Returns 0 or the Win32 error: ERROR_NONE_MAPPED for
// a SID that stands for no Unix user or group, ERROR_INVALID_PARAMETER for another mode.
uint32_t SetDacl(const KernelObject& object, const Sid& sid, uint32_t accessMask, uint32_t accessMode,
                 uint32_t inheritance);

}  // namespace KernelObjectSecurity

}  // namespace Windows
