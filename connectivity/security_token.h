#pragma once
// Security tokens: the identity on whose behalf a request is made, the functions that take
// it (the calling thread's, the process's, a logon's) and the checks made on it.
//
// A Connectivity::SecurityToken has one owner (SecurityTokenPtr) unless several holders need
// it (connection information, caches), which then share it. Its kinds are WindowsToken,
// backed by a token of the platform layer (a Unix identity: user, primary group, groups,
// SID "S-1-22-1-UID"), and ExternalToken (connectivity/external_token.h), which wraps an
// identity from elsewhere. A token is used by one thread at a time; impersonation acts on
// the calling thread only.
//
// The functions below that return a Common::Error give the shared no-error value on
// success and write their other results to out-parameters. Codes: 0xAF0002 a token failure
// (with the system error as cause, or catalogue text 910 for a token of a kind the check
// cannot use, 698 for an empty one), 0xAF000F no elevated token, 0xAF0011 a logon refused.
//
// Group checks go by the Unix groups that stand for the system's groups
// (connectivity/identity_settings.h): an administrator is user 0 or a member of the group
// of "Administrators" ("sudo" unless set), a backup operator holds both backup privileges
// or is a member of the group of "Backup Operators" ("backup" unless set).
#include "common/error.h"
#include "network/pipe.h"
#include "platform/token.h"

#include <memory>
#include <string>

namespace Connectivity {

struct AccountName {
    std::u16string domain;
    std::u16string name;

    // The domain, a backslash and the name; the backslash also when the domain is empty.
    std::u16string Text() const { return domain + u"\\" + name; }
};

class SecurityToken;
typedef std::unique_ptr<SecurityToken> SecurityTokenPtr;

class SecurityToken {
public:
    // The account of the token's user; `account` is left as it was when it is unknown.
    virtual void GetAccount(AccountName& account) const = 0;
    // The SID text of the token's user; empty when it could not be worked out.
    virtual std::u16string GetSidString() const = 0;
    // Whether the token is the named account or a member of the named group.
    virtual bool IsMemberOf(const AccountName& account) const = 0;
    // A separately owned token for the same identity; null when none can be made.
    virtual SecurityTokenPtr Clone() const = 0;
    // The calling thread acts as the token's user; false when it cannot.
    virtual bool Impersonate() = 0;
    // The calling thread acts as the process again.
    virtual bool Revert() = 0;
    virtual ~SecurityToken() = default;
};

// The tokens backed by a token of the operating system.
class SystemToken : public SecurityToken {};

class WindowsToken : public SystemToken {
public:
    // Takes the handle (null: an empty token) and works out its SID text.
    explicit WindowsToken(Platform::TokenRef handle);

    const Platform::TokenRef& Handle() const { return m_handle; }
    // Replaces the handle and works the SID text out again (an empty text stays as it was
    // when that fails).
    void SetHandle(Platform::TokenRef handle);

    void GetAccount(AccountName& account) const override;
    std::u16string GetSidString() const override { return m_sid; }
    bool IsMemberOf(const AccountName& account) const override;
    // A token on a copy of the handle; null for an empty token.
    SecurityTokenPtr Clone() const override;
    bool Impersonate() override;
    bool Revert() override;

private:
    Platform::TokenRef m_handle;
    std::u16string m_sid;
};

// An empty WindowsToken, to be filled by ReceiveSystemToken.
std::unique_ptr<WindowsToken> CreateEmptyWindowsToken();

// The calling thread's identity: its external token (a clone of the identity it
// impersonates), else its own token, else the process's (the elevated process token once
// EnsureElevatedToken has kept one). Null when none can be had.
SecurityTokenPtr GetCurrentToken();
// Makes sure that neither the process's nor the thread's token is a limited one.
Common::Error EnsureElevatedToken();
// EnsureElevatedToken, then GetCurrentToken into `token`.
Common::Error GetCurrentElevatedToken(SecurityTokenPtr& token);

// Splits a user text when the domain is empty: "domain\user" at the first backslash, else
// "user@domain" at the first at-sign. A non-empty domain leaves both as they are.
void SplitAccountName(std::u16string& domain, std::u16string& user);
// Checks the password of a user of this computer (the domain empty, ".", "BUILTIN" or the
// computer's name) with PAM and puts a token of that account into `token`. A thread that
// impersonates logs on as the process and impersonates again afterwards. A wrong password,
// an unknown user or another domain give 0xAF0011 with ERROR_LOGON_FAILURE as cause.
Common::Error LogonAccount(const std::u16string& domain, const std::u16string& user, const std::u16string& password,
                           SecurityTokenPtr& token);
// LogonAccount, checked on every call; an elevated token taken for a limited logon is
// kept per account (the key ignores letter case; the oldest goes beyond the cache limit).
// No token is limited here, so this gives what LogonAccount gives.
Common::Error LogonAccountElevated(const std::u16string& domain, const std::u16string& user,
                                   const std::u16string& password, SecurityTokenPtr& token);

Common::Error IsThreadImpersonating(bool& impersonating);
// Whether the token is the limited half of a split administrator token (never here).
Common::Error IsLimitedToken(const Platform::TokenRef& handle, bool& limited);
Common::Error IsAdministrator(const SecurityToken* token, bool& administrator);
// Whether the token's user is this process's user.
Common::Error IsProcessAccount(const SecurityToken* token, bool& processAccount);
Common::Error HasBackupPrivileges(const SecurityToken* token, bool& privileged);

// Whether the token is a member of the Unix group (by name); an unknown group gives false.
bool IsInUnixGroup(const Platform::Token& token, const std::u16string& group);

// Presents a WindowsToken's identity to the peer (Network::SendIdentity): the kernel lets
// the process present only ids it holds unless it may change its ids. Throws 0xAF0002
// (text 698) for another kind of token or an empty one, and the pipe layer's error when
// the identity cannot be sent.
void SendSystemToken(Network::Pipe& pipe, const SecurityToken& token);
// Takes the identity the peer presented into a WindowsToken (replacing its handle). Throws
// 0xAF0002: text 698 for another kind of token, or with the pipe layer's error as cause
// when no identity the kernel vouches for arrived.
void ReceiveSystemToken(Network::Pipe& pipe, SecurityToken& token);

// Lets peers take handles from this process: nothing needs granting here, since handles
// pass over sockets. Done once per process.
Common::Error GrantHandleDuplication();

}  // namespace Connectivity
