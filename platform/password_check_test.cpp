// The watch of the password checks: it sees each check that reaches PAM before and after,
// with the user and never the password, and a watch that says no keeps PAM from being
// asked at all.
#include "platform/password_check.h"

#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <new>
#include <string>
#include <vector>

namespace {

class RecordingWatch : public Platform::PasswordCheckWatch {
public:
    explicit RecordingWatch(bool allow) : m_allow(allow) {}
    bool Before(const std::string& user) override
    {
        before.push_back(user);
        return m_allow;
    }
    void After(const std::string& user, uint32_t error, int pamResult) override
    {
        after.push_back(user);
        errors.push_back(error);
        pamResults.push_back(pamResult);
    }
    std::vector<std::string> before, after;
    std::vector<uint32_t> errors;
    std::vector<int> pamResults;

private:
    bool m_allow;
};

// Installs a watch for one test and puts back what was there.
class Watched : public ::testing::Test {
protected:
    void Install(bool allow)
    {
        m_watch = std::make_shared<RecordingWatch>(allow);
        m_previous = Platform::SetPasswordCheckWatch(m_watch);
    }
    void TearDown() override
    {
        EXPECT_EQ(Platform::SetPasswordCheckWatch(m_previous), m_watch);
    }
    std::shared_ptr<RecordingWatch> m_watch;
    std::shared_ptr<Platform::PasswordCheckWatch> m_previous;
};

TEST_F(Watched, WatchThatSaysNoRefusesWithoutAskingPam)
{
    Install(false);
    int pam = PAM_SUCCESS;
    EXPECT_EQ(Platform::CheckPassword("agent", "alice", "secret", &pam), Platform::kErrorLogonFailure);
    EXPECT_EQ(pam, PAM_ABORT);
    EXPECT_EQ(m_watch->before, std::vector<std::string>{"alice"});
    EXPECT_TRUE(m_watch->after.empty()) << "nothing was decided by PAM";
}

TEST_F(Watched, NamesPamNeverTakesAreRefusedBeforeTheWatch)
{
    Install(true);
    const struct {
        std::string service, user, password;
    } rows[] = {
        {"agent", "", "secret"},
        {"agent", std::string("al\0ice", 6), "secret"},
        {"agent", "alice", std::string("sec\0ret", 7)},
        {"", "alice", "secret"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Platform::CheckPassword(r.service, r.user, r.password), Platform::kErrorLogonFailure) << r.user;
    EXPECT_TRUE(m_watch->before.empty());
    EXPECT_TRUE(m_watch->after.empty());
}

// Whatever this machine's PAM says of a service that does not exist, the watch hears the
// same verdict as the caller.
TEST_F(Watched, WatchHearsWhatPamDecided)
{
    Install(true);
    int pam = PAM_SUCCESS;
    const uint32_t error =
        Platform::CheckPassword("agent-no-such-service", "no-such-user-of-the-watch-test", "guess", &pam);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(m_watch->before, std::vector<std::string>{"no-such-user-of-the-watch-test"});
    EXPECT_EQ(m_watch->after, m_watch->before);
    EXPECT_EQ(m_watch->errors, std::vector<uint32_t>{error});
    EXPECT_EQ(m_watch->pamResults, std::vector<int>{pam});
}

// A PAM step that throws (a module that fails in a way PAM does not catch) still ends
// what the watch began, and the caller gets the exception.
TEST_F(Watched, WatchHearsTheEndOfACheckThatThrows)
{
    Install(true);
    const Platform::PamStep previous =
        Platform::SetPamStepForTests([](const std::string&, const std::string&, const std::string&, int&) -> uint32_t {
            throw std::bad_alloc();
        });
    EXPECT_THROW(Platform::CheckPassword("agent", "alice", "secret"), std::bad_alloc);
    Platform::SetPamStepForTests(previous);
    EXPECT_EQ(m_watch->before, std::vector<std::string>{"alice"});
    EXPECT_EQ(m_watch->after, m_watch->before);
    EXPECT_EQ(m_watch->errors, std::vector<uint32_t>{Platform::kErrorGenFailure});
    EXPECT_EQ(m_watch->pamResults, std::vector<int>{PAM_SYSTEM_ERR});

    // The step put back is PAM's: it decides again.
    EXPECT_NE(Platform::CheckPassword("agent-no-such-service", "alice", "secret"), 0u);
    EXPECT_EQ(m_watch->after.size(), 2u);
}

}  // namespace
