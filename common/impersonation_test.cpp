#include "common/impersonation.h"

#include "common/registry.h"
#include "common/test_account.h"
#include "common/testing/identity_rights.h"
#include "common/testing/temp_dir.h"
#include "common/thread.h"
#include "platform/impersonation.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using Common::Error;
using Windows::TokenHandle;

using CommonTesting::DropIdentityRights;
using CommonTesting::RaiseIdentityRights;

TokenHandle Stranger() { return CommonTesting::StrangerToken(); }

class ProviderReset : public ::testing::Test {
protected:
    void TearDown() override { Common::SetImpersonationTokenProvider(Common::ImpersonationTokenProvider()); }
};

TEST_F(ProviderReset, GuardAsksTheProviderAndRestoresTheSavedToken)
{
    TokenHandle self = Windows::OpenProcessToken();
    TokenHandle other = Windows::OpenProcessToken();  // another handle on the same identity
    ASSERT_NE(self, other);

    // The default provider yields nothing: the guard changes nothing.
    {
        Common::ImpersonationGuard guard(true);
        EXPECT_FALSE(guard.IsActive());
        EXPECT_FALSE(Windows::OpenThreadToken());
    }
    Common::ImpersonationTokenProvider previous = Common::SetImpersonationTokenProvider([other] { return other; });
    EXPECT_FALSE(previous);
    {
        Common::TokenImpersonationScope outer(self);
        {
            Common::ImpersonationGuard guard(true);
            EXPECT_TRUE(guard.IsActive());
            EXPECT_EQ(Windows::OpenThreadToken(), other);
            {
                // No token: the service's own identity for the scope.
                Common::ImpersonationGuard service((TokenHandle()));
                EXPECT_FALSE(Windows::OpenThreadToken());
            }
            EXPECT_EQ(Windows::OpenThreadToken(), other);
        }
        EXPECT_EQ(Windows::OpenThreadToken(), self);
        Common::ImpersonationGuard unused(false);
        EXPECT_EQ(Windows::OpenThreadToken(), self);
    }
    EXPECT_FALSE(Windows::OpenThreadToken());

    // Installing an empty provider puts the default back and yields the one before.
    EXPECT_TRUE(Common::SetImpersonationTokenProvider(Common::ImpersonationTokenProvider()));
    EXPECT_FALSE(Common::ProvideImpersonationToken());
}

// A token of another user cannot be impersonated without those rights: that is an error
// for the caller, and the thread keeps the token it had.
TEST(Impersonation, FailureIsAnErrorAndKeepsTheSavedToken)
{
    std::thread worker([] {
        ASSERT_TRUE(DropIdentityRights());
        TokenHandle self = Windows::OpenProcessToken();
        Common::TokenImpersonationScope scope(self);
        try {
            Common::ImpersonationGuard guard(Stranger());
            ADD_FAILURE() << "impersonated without the right to";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), Common::ErrorCode::kImpersonationFailed);
            int64_t hr = 0;
            EXPECT_TRUE(e.Reason().GetIntParameter("code", hr));
            EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070000u | Platform::kErrorPrivilegeNotHeld);
        }
        EXPECT_EQ(Windows::OpenThreadToken(), self);
    });
    worker.join();
}

uint32_t DoNothing(void*) { return 0; }

void StartAThread()
{
    Common::Thread thread(&DoNothing, nullptr);
    thread.Wait();
}

// A thread that starts while the process exits (a session's report thread, a worker that
// ends late) adopts and leaves through the hook after static destruction has begun.
TEST(ImpersonationThreadHookDeathTest, ThreadStartedDuringExitStillPassesThroughTheHook)
{
    // A process of its own: the hook must not exist yet when the exit handler is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the hook is made, so it runs after the hook's destructor would.
            std::atexit(&StartAThread);
            Common::EnsureImpersonationThreadHook();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

uint32_t MustNotRun(void* ran)
{
    *static_cast<bool*>(ran) = true;
    return 0;
}

TEST(Impersonation, ThreadThatCannotTakeOverItsCreatorsTokenDoesNotRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to impersonate another identity at all";
    bool ran = false;
    bool threw = false;
    std::thread creator([&] {
        Common::ImpersonationGuard guard(Stranger());
        // The new thread starts with its creator's rights, which no longer allow taking on
        // another identity.
        ASSERT_TRUE(DropIdentityRights());
        try {
            Common::Thread child(&MustNotRun, &ran);
            child.Wait();
        } catch (const Error& e) {
            threw = true;
            EXPECT_EQ(e.Code(), Common::ErrorCode::kImpersonationFailed);
        }
        ASSERT_TRUE(RaiseIdentityRights());
    });
    creator.join();
    EXPECT_TRUE(threw);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(Common::ImpersonationThreadHook::Instance().Capture());  // this thread has no token
}

// Root: a thread under a user's token writes files as that user; the other threads stay
// root; a thread started under the token takes it over.
class AsUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        m_account.reset(new TestSupport::TestAccount("i"));
        ASSERT_TRUE(m_account->made);
        uint32_t uid = 0;
        ASSERT_TRUE(Platform::LookupUserId(m_account->user, uid));
        m_token = Platform::AccountToken(uid);
        ASSERT_TRUE(m_token);

        ASSERT_TRUE(m_temp.Make("imp-"));
        m_dir = m_temp.Path();
        // The user may write here; "private" only root may.
        ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
        ASSERT_EQ(::mkdir((m_dir + "/private").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        m_temp.Remove();
        m_account.reset();
    }

public:
    // Creates a file; its owner and group, or errno on failure.
    static int Create(const std::string& path, uid_t& uid, gid_t& gid)
    {
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno;
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        uid = st.st_uid;
        gid = st.st_gid;
        return 0;
    }

protected:
    std::unique_ptr<TestSupport::TestAccount> m_account;
    TokenHandle m_token;
    CommonTesting::TempDir m_temp;
    std::string m_dir;
};

TEST_F(AsUser, ThreadWritesFilesAsTheUser)
{
    std::promise<void> impersonating, checked;
    std::future<void> checkedFuture = checked.get_future();
    std::thread worker([&] {
        Common::ImpersonationGuard guard(m_token);
        uid_t uid = 0;
        gid_t gid = 0;
        EXPECT_EQ(Create(m_dir + "/by-user", uid, gid), 0);
        EXPECT_EQ(uid, m_token->uid);
        EXPECT_EQ(gid, m_token->gid);
        EXPECT_EQ(Create(m_dir + "/private/by-user", uid, gid), EACCES);
        impersonating.set_value();
        // Stay impersonating while the main thread checks that it is still root.
        EXPECT_EQ(checkedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);

        // A thread this one starts without handing its token over acts as the process.
        std::thread plain([&] {
            EXPECT_FALSE(Windows::OpenThreadToken());
            uid_t u = 1;
            gid_t g = 1;
            EXPECT_EQ(Create(m_dir + "/private/by-plain-thread", u, g), 0);
            EXPECT_EQ(u, 0u);
        });
        plain.join();
    });
    ASSERT_EQ(impersonating.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    uid_t uid = 1;
    gid_t gid = 1;
    EXPECT_EQ(Create(m_dir + "/private/by-root", uid, gid), 0);
    EXPECT_EQ(uid, 0u);
    checked.set_value();
    worker.join();

    // After the guard the thread is root again.
    std::thread after([&] {
        {
            Common::ImpersonationGuard guard(m_token);
        }
        uid_t u = 1;
        gid_t g = 1;
        EXPECT_EQ(Create(m_dir + "/private/after", u, g), 0);
        EXPECT_EQ(u, 0u);
    });
    after.join();
}

TEST_F(AsUser, RegistryUnderTheUsersToken)
{
    // The state directory is the service's alone.
    std::string state = m_dir + "/private/state";
    Platform::SetStateDirectory(state);
    std::thread worker([&] {
        Common::ImpersonationGuard guard(m_token);
        EXPECT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\T", 0, u"v",
                                          Common::RegVariant(uint32_t(3)))
                        .IsSuccess());
        Common::RegVariant v;
        EXPECT_TRUE(Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\T", 0, u"v", v).IsSuccess());
        EXPECT_TRUE(v == Common::RegVariant(uint32_t(3)));
        // The thread still acts for the user afterwards.
        EXPECT_EQ(Windows::OpenThreadToken(), m_token);
        uid_t uid = 0;
        gid_t gid = 0;
        EXPECT_EQ(Create(m_dir + "/after-registry", uid, gid), 0);
        EXPECT_EQ(uid, m_token->uid);
        EXPECT_EQ(Create(state + "/intruder", uid, gid), EACCES);
    });
    worker.join();
    struct stat st {};
    ASSERT_EQ(::stat((state + "/registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What a thread of the test finds: its token, and who owns the files it makes.
struct Probe {
    std::string dir;
    const char* name = "";
    TokenHandle token;
    uid_t uid = 1;
    int openHere = -1;
    int openPrivate = -1;
};

uint32_t RunProbe(void* argument)
{
    Probe& p = *static_cast<Probe*>(argument);
    p.token = Windows::OpenThreadToken();
    gid_t gid = 0;
    uid_t ignored = 0;
    p.openHere = AsUser::Create(p.dir + "/" + p.name, p.uid, gid);
    p.openPrivate = AsUser::Create(p.dir + "/private/" + p.name, ignored, gid);
    return 0;
}

TEST_F(AsUser, ThreadStartedUnderTheTokenTakesItOver)
{
    Probe child, pool, plain;
    child.dir = pool.dir = plain.dir = m_dir;
    child.name = "child";
    pool.name = "pool";
    plain.name = "plain";
    std::thread creator([&] {
        Common::ImpersonationGuard guard(m_token);
        Common::Thread thread(&RunProbe, &child);
        thread.Wait();
        Common::ThreadAccessor::CreatePoolThread(&RunProbe, &pool, Common::ThreadAccessor::kImpersonated)->Wait();
        // A pool thread that is not to take over the identity acts as the process.
        Common::ThreadAccessor::CreatePoolThread(&RunProbe, &plain, 0)->Wait();
    });
    creator.join();

    for (Probe* p : {&child, &pool}) {
        EXPECT_EQ(p->token, m_token) << p->name;
        EXPECT_EQ(p->openHere, 0) << p->name;
        EXPECT_EQ(p->uid, m_token->uid) << p->name;
        EXPECT_EQ(p->openPrivate, EACCES) << p->name;
    }
    EXPECT_FALSE(plain.token);
    EXPECT_EQ(plain.openHere, 0);
    EXPECT_EQ(plain.uid, 0u);
    EXPECT_EQ(plain.openPrivate, 0);
}

}  // namespace
