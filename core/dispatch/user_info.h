#pragma once
// The caller of a request on the serving side: who it is (Core::UserInfo), the wrapper that
// runs a request's routine as the caller (MakeImpersonatingRoutine), and the scope in which
// a thread that acts for a caller acts as the service itself (Core::ImpersonationContext).
//
// Impersonation belongs to the calling thread: a wrapper or a scope acts on the thread that
// runs it and must end there. When a thread's identity cannot be given back at the end,
// the thread must not go on with the wrong rights: the failure is recorded for the thread
// (TakeIdentityRestoreFailure), the request that ran there ends with an error, and the
// worker's thread ends instead of serving another request.
#include "binding/routine.h"
#include "common/error.h"
#include "connectivity/connection.h"
#include "connectivity/security_token.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Core {

class UserInfo {
public:
    // The SID text of the caller's account.
    virtual Common::Error GetUserSid(std::u16string& sid) = 0;
    // The account's name, then "@" and its domain when the domain is not empty.
    virtual Common::Error GetUserName(std::u16string& name) = 0;
    // Membership of "Vornite Remote Users".
    virtual Common::Error IsRemoteUser(bool& remote) = 0;
    virtual Common::Error IsAdministrator(bool& administrator) = 0;
    // The connection's client flag.
    virtual Common::Error GetPeerFlag(bool& flag) = 0;
    virtual Common::Error HasServiceRights(bool& rights) = 0;
    virtual ~UserInfo() = default;
};

// The caller as its connection describes it. Its four peer flags are the connection's
// TLS flag (the peer's certificate was accepted by the listening side's checks), client
// flag, client version and message version; the TLS flag makes the caller an
// administrator with service rights, as management peers sign in so.
class UserInfoImpl : public UserInfo {
public:
    // No token: every query that needs one answers 0xB7000F. Whether the caller's token is
    // the service's own account is worked out when HasServiceRights first asks (it reads the
    // account database, which no other query needs), once.
    explicit UserInfoImpl(const Connectivity::ConnectionInfo& caller);

    Common::Error GetUserSid(std::u16string& sid) override;
    Common::Error GetUserName(std::u16string& name) override;
    Common::Error IsRemoteUser(bool& remote) override;
    Common::Error IsAdministrator(bool& administrator) override;
    Common::Error GetPeerFlag(bool& flag) override;
    Common::Error HasServiceRights(bool& rights) override;

    const std::u16string& CallerName() const { return m_name; }
    // The connection's access state as the caller record gave it.
    uint32_t State() const { return m_state; }

private:
    boost::shared_ptr<Connectivity::SecurityToken> m_token;
    std::u16string m_name;
    uint32_t m_state;
    std::array<uint8_t, 4> m_flags;
    std::mutex m_lock;
    bool m_sameAccountKnown = false;
    bool m_sameAccount = false;
};

// The account text of a token: the name, then "@" and the domain unless it is empty.
std::u16string AccountText(const Connectivity::SecurityToken& token);

// Runs `routine` while the thread acts for `caller` (a duplicate made for this request),
// and gives the thread the identity it had before afterwards, also when the routine
// throws. A caller that cannot be impersonated runs nothing: the run's result is
// 0x40014 with the system error attached. A thread whose token cannot be tested answers
// 0xAF0002 and runs nothing.
std::unique_ptr<Routine> MakeImpersonatingRoutine(std::unique_ptr<Routine> routine,
                                                  Connectivity::SecurityTokenPtr caller);

// While it lives, the thread acts as the service itself. Made on a thread that does not
// impersonate, it does nothing at either end.
class ImpersonationContext {
public:
    virtual ~ImpersonationContext() = default;
};

class ServiceImpersonationContextImpl : public ImpersonationContext {
public:
    // Throws 0xB70013 with the system error when the thread's token cannot be read.
    static std::unique_ptr<ImpersonationContext> Create();
    // Acts for the saved token again. When that fails the failure is logged (level 1) and
    // recorded for the thread (0xB70013): the request that runs there ends with it.
    ~ServiceImpersonationContextImpl() override;

private:
    explicit ServiceImpersonationContextImpl(Platform::TokenRef saved) : m_saved(std::move(saved)) {}
    Platform::TokenRef m_saved;
};

// The identity failure recorded on the calling thread since the last call (0xB70013 or
// 0xAF0002), or success; the record is cleared.
Common::Error TakeIdentityRestoreFailure();
// The same without clearing it.
Common::Error IdentityRestoreFailure();

}  // namespace Core
