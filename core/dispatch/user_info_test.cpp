// The caller on the serving side: what Core::UserInfoImpl and component 198 answer, and,
// as root with users of the test's own, whose identity a thread has before, during and
// after an impersonating routine or a service impersonation context.
#include "core/dispatch/user_info.h"

#include "common/resource.h"
#include "common/security.h"
#include "common/test_account.h"
#include "common/text.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/service_calls_manager.h"
#include "core/dispatch/testing/fake_context.h"
#include "platform/impersonation.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

using namespace Core;

// An identity from elsewhere with an account the test chooses.
class NamedToken : public Connectivity::SecurityToken {
public:
    NamedToken(const std::u16string& domain, const std::u16string& name, bool impersonates = true)
        : m_domain(domain), m_name(name), m_impersonates(impersonates)
    {
    }
    void GetAccount(Connectivity::AccountName& account) const override
    {
        account.domain = m_domain;
        account.name = m_name;
    }
    std::u16string GetSidString() const override { return u"S-1-5-21-7"; }
    bool IsMemberOf(const Connectivity::AccountName&) const override { return false; }
    Connectivity::SecurityTokenPtr Clone() const override
    {
        return Connectivity::SecurityTokenPtr(new NamedToken(m_domain, m_name, m_impersonates));
    }
    bool Impersonate() override
    {
        Platform::SetLastError(Platform::kErrorPrivilegeNotHeld);
        return m_impersonates;
    }
    bool Revert() override { return true; }

private:
    std::u16string m_domain, m_name;
    bool m_impersonates;
};

Connectivity::ConnectionInfo Caller(Connectivity::SecurityToken* token, uint8_t tls = 0, uint8_t clientFlag = 0)
{
    Connectivity::ConnectionInfo info;
    info.token.reset(token);
    info.peerHost = u"localhost";
    info.tls = tls;
    info.clientFlag = clientFlag;
    return info;
}

void LoadResource(const std::string& values)
{
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><resource>" + values + "</resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
}

TEST(UserInfo, AnswersFromTheCallersTokenAndFlags)
{
    LoadResource("<value key=\"components_behavior\">QRV</value>");
    UserInfoImpl none(Caller(nullptr));
    std::u16string text;
    bool flag = true;
    EXPECT_EQ(none.GetUserSid(text).Code(), DispatchErrorCode::kNoUserToken);
    EXPECT_EQ(none.GetUserName(text).Code(), DispatchErrorCode::kNoUserToken);
    EXPECT_EQ(none.IsRemoteUser(flag).Code(), DispatchErrorCode::kNoUserToken);
    EXPECT_EQ(none.IsAdministrator(flag).Code(), DispatchErrorCode::kNoUserToken);
    EXPECT_TRUE(none.GetPeerFlag(flag).IsSuccess());
    EXPECT_FALSE(flag);

    // A peer whose certificate the listening checks accepted needs no token.
    UserInfoImpl certified(Caller(nullptr, 1, 1));
    flag = false;
    EXPECT_TRUE(certified.IsAdministrator(flag).IsSuccess());
    EXPECT_TRUE(flag);
    flag = false;
    EXPECT_TRUE(certified.HasServiceRights(flag).IsSuccess());
    EXPECT_TRUE(flag);
    EXPECT_TRUE(certified.GetPeerFlag(flag).IsSuccess());
    EXPECT_TRUE(flag);

    struct Case {
        std::u16string domain, name, expected;
    } cases[] = {{u"", u"alice", u"alice"}, {u"HOST", u"alice", u"alice@HOST"}};
    for (const Case& c : cases)
        EXPECT_EQ(AccountText(NamedToken(c.domain, c.name)), c.expected);
    // Whether a caller is the service's own account must be told, or no rights are answered.
    UserInfoImpl foreign(Caller(new NamedToken(u"", u"alice")));
    EXPECT_EQ(foreign.HasServiceRights(flag).Code(), 0xAF0002u);
    EXPECT_TRUE(foreign.GetUserName(text).IsSuccess());
    EXPECT_EQ(text, u"alice");

    // The service's own account holds service rights; another account of this kind of
    // module does not.
    UserInfoImpl self(Caller(new Connectivity::WindowsToken(Platform::ProcessToken())));
    EXPECT_TRUE(self.GetUserSid(text).IsSuccess());
    EXPECT_EQ(text, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
    EXPECT_TRUE(self.GetUserName(text).IsSuccess());
    EXPECT_NE(text.find(u"@"), std::u16string::npos);
    flag = false;
    EXPECT_TRUE(self.HasServiceRights(flag).IsSuccess());
    EXPECT_TRUE(flag);
    Platform::TokenRef nobody = Platform::AccountToken(65534);
    if (nobody && ::geteuid() != 65534) {
        UserInfoImpl other(Caller(new Connectivity::WindowsToken(nobody)));
        flag = true;
        EXPECT_TRUE(other.HasServiceRights(flag).IsSuccess());
        EXPECT_FALSE(flag);
        EXPECT_TRUE(other.IsAdministrator(flag).IsSuccess());
        EXPECT_FALSE(flag);
    }
    Common::Resource::Reset();
}

TEST(ServiceCallsManager, AnswersTheCallerOrSaysThereIsNone)
{
    User user;
    user.Name = u"kept";
    EXPECT_EQ(ServiceCallsManagerImpl(nullptr).GetConnectedUserInfo(user).Code(), DispatchErrorCode::kNoCallerToken);
    EXPECT_EQ(user.Name, u"kept");

    boost::shared_ptr<Connectivity::SecurityToken> token(new NamedToken(u"", u"bob"));
    EXPECT_TRUE(ServiceCallsManagerImpl(token).GetConnectedUserInfo(user).IsSuccess());
    EXPECT_EQ(user.Name, u"bob");
    EXPECT_EQ(user.UID, u"S-1-5-21-7");

    std::string name;
    ASSERT_TRUE(Platform::LookupUserName(::geteuid(), name));
    boost::shared_ptr<Connectivity::SecurityToken> mine(new Connectivity::WindowsToken(Platform::ProcessToken()));
    EXPECT_TRUE(ServiceCallsManagerImpl(mine).GetConnectedUserInfo(user).IsSuccess());
    EXPECT_EQ(Common::WideToUtf8(user.Name).substr(0, name.size() + 1), name + "@");
    EXPECT_EQ(user.UID, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
}

// The user id the calling thread acts as, -1 when it acts as the process.
int64_t ThreadUser()
{
    Platform::TokenRef t = Platform::ThreadToken();
    return t ? int64_t(t->uid) : -1;
}

class AsTestUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        m_a.reset(new TestSupport::TestAccount("ua"));
        m_b.reset(new TestSupport::TestAccount("ub"));
        ASSERT_TRUE(m_a->made && m_b->made);
        ASSERT_TRUE(Platform::LookupUserId(m_a->user, m_uidA));
        ASSERT_TRUE(Platform::LookupUserId(m_b->user, m_uidB));
    }
    void TearDown() override
    {
        Windows::RevertToSelf();
        m_b.reset();
        m_a.reset();
    }
    Connectivity::SecurityTokenPtr TokenOf(uint32_t uid)
    {
        return Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
    }

    std::unique_ptr<TestSupport::TestAccount> m_a, m_b;
    uint32_t m_uidA = 0, m_uidB = 0;
};

TEST_F(AsTestUsers, AnImpersonatingRoutineRunsAsTheCallerAndGivesTheThreadItsIdentityBack)
{
    struct Case {
        const char* what;
        bool startAsA;
        bool throws;
    } cases[] = {
        {"a thread acting for A", true, false},
        {"a thread acting for A, the routine throws", true, true},
        {"a thread acting as the process", false, false},
        {"a thread acting as the process, the routine throws", false, true},
    };
    for (const Case& c : cases) {
        if (c.startAsA)
            ASSERT_TRUE(Windows::ImpersonateLoggedOnUser(Platform::AccountToken(m_uidA)));
        else
            ASSERT_TRUE(Windows::RevertToSelf());
        int64_t inside = -2;
        std::unique_ptr<Routine> routine = MakeImpersonatingRoutine(
            std::unique_ptr<Routine>(new DispatchTesting::FunctionRoutine([&](Common::Error&) {
                inside = ThreadUser();
                if (c.throws)
                    throw std::runtime_error("thrown");
            })),
            TokenOf(m_uidB));
        Common::Error result;
        if (c.throws)
            EXPECT_THROW(routine->Run(result), std::runtime_error) << c.what;
        else
            routine->Run(result);
        EXPECT_EQ(inside, int64_t(m_uidB)) << c.what;
        EXPECT_EQ(ThreadUser(), c.startAsA ? int64_t(m_uidA) : -1) << c.what;
        EXPECT_TRUE(TakeIdentityRestoreFailure().IsSuccess()) << c.what;
    }
}

TEST_F(AsTestUsers, ACallerThatCannotBeTakenOnRunsNothing)
{
    ASSERT_TRUE(Windows::ImpersonateLoggedOnUser(Platform::AccountToken(m_uidA)));
    bool ran = false;
    for (Connectivity::SecurityToken* caller : {static_cast<Connectivity::SecurityToken*>(nullptr),
                                                static_cast<Connectivity::SecurityToken*>(new NamedToken(u"", u"x", false))}) {
        std::unique_ptr<Routine> routine = MakeImpersonatingRoutine(
            std::unique_ptr<Routine>(new DispatchTesting::FunctionRoutine([&](Common::Error&) { ran = true; })),
            Connectivity::SecurityTokenPtr(caller));
        Common::Error result;
        routine->Run(result);
        EXPECT_EQ(result.Code(), AccessErrorCode::kAccessDenied);
        EXPECT_FALSE(ran);
        EXPECT_EQ(ThreadUser(), int64_t(m_uidA));
    }
}

TEST_F(AsTestUsers, AServiceContextActsAsTheServiceUntilItGoes)
{
    ASSERT_TRUE(Windows::RevertToSelf());
    {
        std::unique_ptr<ImpersonationContext> context = ServiceImpersonationContextImpl::Create();
        EXPECT_EQ(ThreadUser(), -1);
    }
    EXPECT_EQ(ThreadUser(), -1) << "a context made without a token changed the thread";

    ASSERT_TRUE(Windows::ImpersonateLoggedOnUser(Platform::AccountToken(m_uidA)));
    {
        std::unique_ptr<ImpersonationContext> context = ServiceImpersonationContextImpl::Create();
        EXPECT_EQ(ThreadUser(), -1);
    }
    EXPECT_EQ(ThreadUser(), int64_t(m_uidA));
    EXPECT_TRUE(TakeIdentityRestoreFailure().IsSuccess());
}

}  // namespace
