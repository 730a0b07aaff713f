// Owner access and the caller's identity over test operational contexts: the installed
// source gives each thread the context the test set for it.
#include "core/zul/owner_access.h"

#include "common/error.h"
#include "common/testing/recording_sink.h"
#include "common/trace.h"
#include "core/zul/zul_error.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

struct TestContext {
    std::u16string user;
    // A default Common::Error counts as success, so a context tells its user unless a test sets
    // this.
    Common::Error userError;  // a failure: the context cannot tell its user
    bool privileged = false;
    Common::Error privilegeError;
};

// Each thread has its own pointer, starting at null; a thread that sets no ScopedContext therefore
// has no context.
thread_local TestContext* t_context = nullptr;

// Sets the calling thread's context for its life.
class ScopedContext {
public:
    // Keeps the address and copies nothing, so the TestContext must outlive this scope. The
    // destructor sets null and not the earlier pointer, so scopes on one thread are not to be
    // nested.
    explicit ScopedContext(TestContext& context) { t_context = &context; }
    ~ScopedContext() { t_context = nullptr; }
};

// Answers from t_context of whichever thread calls. Both queries return an error before they touch
// the output argument, which lets tests check that a failure leaves the caller's value alone.
class ThreadContexts : public ZUL::OperationalContextSource {
public:
    bool HasContext() override { return t_context != nullptr; }
    Common::Error GetUserId(std::u16string& id) override
    {
        if (!t_context)
            return Common::Error(1, ZUL::ErrorCode::kNoOperationalContext);
        if (t_context->userError.IsFailure())
            return t_context->userError;
        id = t_context->user;
        return Common::Error();
    }
    Common::Error QueryPrivilege(bool& privileged) override
    {
        // Counted before the checks, so a query that fails counts as well.
        ++queries;
        if (!t_context)
            return Common::Error(1, ZUL::ErrorCode::kNoOperationalContext);
        if (t_context->privilegeError.IsFailure())
            return t_context->privilegeError;
        privileged = t_context->privileged;
        return Common::Error();
    }
    // A plain int, though a second thread also queries in one test; starting and joining that
    // thread keep the increments from overlapping.
    int queries = 0;
};

class OwnerAccess : public ::testing::Test {
protected:
    void SetUp() override { ZUL::SetOperationalContextSource(m_contexts); }
    // Removes the source after each test, so it does not stay installed for tests outside this
    // fixture.
    void TearDown() override { ZUL::SetOperationalContextSource(boost::shared_ptr<ZUL::OperationalContextSource>()); }

    boost::shared_ptr<ThreadContexts> m_contexts = boost::make_shared<ThreadContexts>();
};

// Stands in the table for both a failed user lookup and a failed privilege query, so the log count
// there shows that a failed user lookup alone is not logged.
const uint32_t kPrivilegeUnknown = 0xB7000F;

TEST_F(OwnerAccess, DecisionTable)
{
    struct Case {
        const char* name;
        bool hasContext;
        std::u16string user;
        bool userKnown;
        bool privileged;
        bool privilegeFails;
        std::u16string owner;
        bool allowed;
        // Whether the decision gets as far as the privilege query; false where the missing context
        // or the matching owner settles it earlier.
        bool asksPrivilege;
    } cases[] = {
        {"no context", false, u"", true, false, false, u"u1", true, false},
        {"the owner is the user", true, u"u1", true, false, false, u"u1", true, false},
        {"the owner differs by case", true, u"u1", true, false, false, u"U1", false, true},
        {"privilege unknown", true, u"u1", true, true, true, u"u2", false, true},
        {"privileged", true, u"u1", true, true, false, u"u2", true, true},
        {"not privileged", true, u"u1", true, false, false, u"u2", false, true},
        {"an empty owner is no match", true, u"u1", true, false, false, u"", false, true},
        {"user unknown, privileged", true, u"u1", false, true, false, u"u1", true, true},
        {"user unknown, not privileged", true, u"u1", false, false, false, u"u1", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case, so its counts start from zero.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        TestContext context;
        context.user = c.user;
        if (!c.userKnown)
            context.userError = Common::Error(2, kPrivilegeUnknown, "No token.");
        // In "privilege unknown" this is true but privilegeError is set too: the source returns
        // the error without writing the flag, and the result is a denial.
        context.privileged = c.privileged;
        if (c.privilegeFails)
            context.privilegeError = Common::Error(3, kPrivilegeUnknown, "No token.");
        // The source is shared by all cases of the loop, so the count is cleared before each.
        m_contexts->queries = 0;
        bool allowed;
        if (c.hasContext) {
            // Ends with this block, so the next case starts without a context. For "the owner
            // differs by case", u1 is compared with U1, does not match, and the one privilege
            // query gives false: denied.
            ScopedContext current(context);
            allowed = ZUL::CheckOwnerAccess(c.owner);
        } else {
            allowed = ZUL::CheckOwnerAccess(c.owner);
        }
        EXPECT_EQ(c.allowed, allowed);
        EXPECT_EQ(c.asksPrivilege ? 1 : 0, m_contexts->queries);
        // Only a privilege that cannot be learnt is logged, at level 3 with its own error.
        EXPECT_EQ(c.privilegeFails ? 1u : 0u, sink->Errors().size());
        EXPECT_EQ(c.privilegeFails ? 1u : 0u, sink->Count(Common::Trace::kWarning, kPrivilegeUnknown));
    }
}

TEST_F(OwnerAccess, WithoutAnySourceEveryCallerIsTheMachine)
{
    // Takes out the source SetUp installed. The context set below then has no effect, since
    // nothing reads t_context.
    ZUL::SetOperationalContextSource(boost::shared_ptr<ZUL::OperationalContextSource>());
    TestContext context;
    ScopedContext current(context);
    EXPECT_FALSE(ZUL::HasOperationalContext());
    EXPECT_TRUE(ZUL::CheckOwnerAccess(u"someone else"));
    bool privileged = true;
    EXPECT_EQ(ZUL::ErrorCode::kNoOperationalContext, ZUL::QueryCurrentUserPrivilege(privileged).Code());
    // A marker value: it must still be there after the throw.
    std::u16string id = u"unchanged";
    try {
        ZUL::GetCurrentUserId(id);
        ADD_FAILURE() << "no error thrown";
    } catch (const Common::Error& e) {
        EXPECT_EQ(ZUL::ErrorCode::kNoOperationalContext, e.Code());
    }
    EXPECT_EQ(u"unchanged", id);
}

TEST_F(OwnerAccess, TheCallerIsThatOfTheCallingThread)
{
    TestContext context;
    context.user = u"S-1-22-1-1000";
    context.privileged = true;
    ScopedContext current(context);

    EXPECT_TRUE(ZUL::HasOperationalContext());
    std::u16string id;
    ZUL::GetCurrentUserId(id);
    EXPECT_EQ(u"S-1-22-1-1000", id);
    bool privileged = false;
    EXPECT_TRUE(ZUL::QueryCurrentUserPrivilege(privileged).IsSuccess());
    EXPECT_TRUE(privileged);

    // Another thread runs in no context, though this one does.
    bool otherHas = true;
    Common::Error otherQuery;
    // Zero means nothing was thrown, so a missing exception shows up in the comparison with the
    // expected code.
    uint32_t otherThrown = 0;
    std::thread other([&] {
        otherHas = ZUL::HasOperationalContext();
        bool flag = false;
        otherQuery = ZUL::QueryCurrentUserPrivilege(flag);
        std::u16string otherId;
        // Caught inside the thread, because an exception that leaves a thread's function ends the
        // process; the code is carried out in a local instead.
        try {
            ZUL::GetCurrentUserId(otherId);
        } catch (const Common::Error& e) {
            otherThrown = e.Code();
        }
    });
    // The results are plain locals written by the other thread, so they may be read only after the
    // join.
    other.join();
    EXPECT_FALSE(otherHas);
    EXPECT_EQ(ZUL::ErrorCode::kNoOperationalContext, otherQuery.Code());
    EXPECT_EQ(ZUL::ErrorCode::kNoOperationalContext, otherThrown);
}

TEST_F(OwnerAccess, AUserTheContextCannotTellIsThrown)
{
    TestContext context;
    // The context exists but its user lookup fails; GetCurrentUserId must throw this very error
    // and not replace it with kNoOperationalContext.
    context.userError = Common::Error(4, kPrivilegeUnknown, "No token.");
    ScopedContext current(context);
    std::u16string id = u"unchanged";
    try {
        ZUL::GetCurrentUserId(id);
        ADD_FAILURE() << "no error thrown";
    } catch (const Common::Error& e) {
        EXPECT_EQ(kPrivilegeUnknown, e.Code());
    }
    EXPECT_EQ(u"unchanged", id);
}

TEST_F(OwnerAccess, InstallingGivesBackThePreviousSource)
{
    boost::shared_ptr<ZUL::OperationalContextSource> other = boost::make_shared<ThreadContexts>();
    EXPECT_EQ(m_contexts, ZUL::SetOperationalContextSource(other));
    // Checks the exchange in the other direction and also puts the fixture's source back. The
    // comparison is by pointer, so it must be the same object, not an equal one.
    EXPECT_EQ(other, ZUL::SetOperationalContextSource(m_contexts));
}

}  // namespace
