// The owner checks over the dispatcher's own context accessor: what a routine's thread sees
// of its caller, and that a thread that runs no request sees none.
#include "core/zul/dispatcher_context_source.h"

#include "common/testing/recording_sink.h"
#include "core/dispatch/operational_context.h"
#include "core/dispatch/testing/fake_context.h"
#include "core/dispatch/user_info.h"
#include "core/zul/owner_access.h"
#include "core/zul/zul_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

const std::u16string kCaller = u"S-1-22-1-1000";
const std::u16string kOther = u"S-1-22-1-1001";

using DispatchTesting::CallerContext;
using DispatchTesting::RunningFor;

// The caller of the tests: kCaller, an administrator or not.
class TestCaller : public DispatchTesting::FakeCaller {
public:
    explicit TestCaller(bool administrator) : FakeCaller(administrator, kCaller) {}
};

class DispatcherContextSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The source found here is kept, and TearDown puts it back, so the one Install sets does
        // not stay behind for later tests in the process.
        m_previous = ZUL::SetOperationalContextSource(nullptr);
        ZUL::Install();
    }
    void TearDown() override { ZUL::SetOperationalContextSource(m_previous); }

private:
    boost::shared_ptr<ZUL::OperationalContextSource> m_previous;
};

TEST_F(DispatcherContextSource, AThreadThatRunsNoRequestHasNoCallerAndPassesOwnerChecks)
{
    EXPECT_FALSE(ZUL::HasOperationalContext());
    bool privileged = true;
    EXPECT_EQ(ZUL::QueryCurrentUserPrivilege(privileged).Code(), ZUL::ErrorCode::kNoOperationalContext);
    // With no context CheckOwnerAccess returns true before it compares ids or asks for the
    // privilege, so an owner other than kCaller passes too.
    EXPECT_TRUE(ZUL::CheckOwnerAccess(kOther));
}

TEST_F(DispatcherContextSource, OwnerChecksFollowTheRunningRequestsCaller)
{
    struct Case {
        const char* name;
        bool administrator;
        // A reference, bound to kCaller or kOther; both are namespace constants and outlive the
        // table.
        const std::u16string& owner;
        bool allowed;
    };
    const Case cases[] = {
        {"own object", false, kCaller, true},
        {"another's object", false, kOther, false},
        {"another's object, administrator", true, kOther, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context takes a pointer to the caller and the running scope a pointer to the
        // context, so they are declared in this order and destroyed in reverse at the end of each
        // pass.
        TestCaller caller(c.administrator);
        CallerContext context(&caller);
        RunningFor running(&context);
        ASSERT_TRUE(ZUL::HasOperationalContext());
        std::u16string id;
        ZUL::GetCurrentUserId(id);
        EXPECT_EQ(id, kCaller);
        // Starts as the opposite of the expected flag: for an administrator it is false, so the
        // comparison below passes only if the query wrote true.
        bool privileged = !c.administrator;
        EXPECT_TRUE(ZUL::QueryCurrentUserPrivilege(privileged).IsSuccess());
        EXPECT_EQ(privileged, c.administrator);
        EXPECT_EQ(ZUL::CheckOwnerAccess(c.owner), c.allowed);
    }
}

TEST_F(DispatcherContextSource, AContextIsTheRunningThreadsOnly)
{
    TestCaller caller(false);
    CallerContext context(&caller);
    RunningFor running(&context);
    // Starts true, so a thread that wrote nothing would fail the expectation.
    bool seenElsewhere = true;
    std::thread other([&] { seenElsewhere = ZUL::HasOperationalContext(); });
    // The join comes before the read: it ends the other thread's use of this local and makes its
    // write visible here.
    other.join();
    EXPECT_FALSE(seenElsewhere);
    EXPECT_TRUE(ZUL::HasOperationalContext());
}

TEST_F(DispatcherContextSource, AContextThatNamesNoCallerIsRefusedAnotherOwnersObject)
{
    // Set up before the owner check, whose log entry it has to count.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    CallerContext context(nullptr);
    RunningFor running(&context);
    EXPECT_TRUE(ZUL::HasOperationalContext());
    std::u16string id;
    try {
        ZUL::GetCurrentUserId(id);
        ADD_FAILURE() << "a context without a caller gave a user id";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), ZUL::ErrorCode::kNoOperationalContext);
    }
    // Even kCaller is refused: no id can be read to match it, and the privilege query then fails
    // too. That second failure is the one logged, hence the count of one below; the failed id
    // lookup leaves no entry.
    EXPECT_FALSE(ZUL::CheckOwnerAccess(kCaller));
    EXPECT_EQ(1u, sink->Count(Common::Trace::kWarning, ZUL::ErrorCode::kNoOperationalContext));
}

}  // namespace
