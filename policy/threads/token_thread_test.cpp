// Work run on a pool thread under the token of the thread that started it.
#include "policy/threads/token_thread.h"

#include "common/impersonation.h"
#include "common/testing/identity_rights.h"
#include "common/testing/recording_sink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace {

using PolicyManagement::TokenThreadRecord;

// A token of an identity nobody uses, which root may take on.
Windows::TokenHandle Stranger() { return CommonTesting::StrangerToken(4000000002u); }

// What Work leaves behind for the checks. It lives on the test's stack, so the thread must have
// ended before it goes out of scope.
struct Seen {
    Windows::TokenHandle token;
    bool ran = false;
};

// The result 7 differs from both 0 and 0xB70011, so an exit code of 7 shows that the function's
// own result came through.
uint32_t Work(void* argument)
{
    Seen* seen = static_cast<Seen*>(argument);
    seen->ran = true;
    seen->token = Windows::OpenThreadToken();
    return 7;
}

TEST(TokenThread, RunsTheFunctionUnderTheRecordsToken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking on another identity needs root";
    Seen seen;
    std::unique_ptr<TokenThreadRecord> record(new TokenThreadRecord);
    record->function = Work;
    record->argument = &seen;
    record->token = Stranger();
    // Copied now, because the thread body frees the record and it cannot be read after the release
    // below.
    const Windows::TokenHandle token = record->token;
    std::unique_ptr<Common::ThreadAccessor> thread =
        Common::ThreadAccessor::CreatePoolThread(PolicyManagement::RunUnderTokenThread, record.release(), 0);
    ASSERT_TRUE(thread->TimedWait(20000));
    EXPECT_EQ(thread->ExitCode(), 7u);
    EXPECT_TRUE(seen.ran);
    EXPECT_EQ(seen.token, token);
}

// Needs no root: the test thread impersonates nobody, so the captured token carries the process's
// effective user.
TEST(TokenThread, ARecordTakesTheStartingThreadsToken)
{
    std::unique_ptr<TokenThreadRecord> record = PolicyManagement::MakeTokenThreadRecord(Work, nullptr);
    ASSERT_TRUE(record->token);
    EXPECT_EQ(record->token->uid, static_cast<uint32_t>(::geteuid()));
    PolicyManagement::DeleteTokenThreadRecord(std::move(record));
}

// Without the token the work does not run at all, not even with the service's rights.
TEST(TokenThread, ATokenThatCannotBeTakenOnRunsNothing)
{
    // One sink serves both cases, so its count of logged refusals adds up over the loop.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    struct Case {
        const char* name;
        Windows::TokenHandle token;
        bool dropRights;
    };
    const Case cases[] = {
        {"no token", Windows::TokenHandle(), false},
        {"another user's token without the rights", Stranger(), true},
    };
    for (const Case& c : cases) {
        Seen seen;
        uint32_t result = 0;
        // If the rights cannot be dropped, the worker returns early and result stays 0, which
        // fails the check against 0xB70011 instead of passing unnoticed.
        std::thread worker([&] {
            if (c.dropRights && !CommonTesting::DropIdentityRights())
                return;
            std::unique_ptr<TokenThreadRecord> record(new TokenThreadRecord);
            record->function = Work;
            record->argument = &seen;
            record->token = c.token;
            // Calls the thread body directly on the worker, without the pool, so its return value
            // can be checked as it is.
            result = PolicyManagement::RunUnderTokenThread(record.release());
        });
        worker.join();
        EXPECT_EQ(result, 0xB70011u) << c.name;
        EXPECT_FALSE(seen.ran) << c.name;
        // The index of the case plus one: 1 after the first case, 2 after the second, so each
        // refusal must log exactly once.
        EXPECT_EQ(sink->Count(4, 0xB70011), static_cast<size_t>(&c - cases + 1)) << c.name;
    }
}

// The pool thread takes the token of the thread that starts it, or the one the source
// gives; without a token nothing starts and the argument stays the caller's.
TEST(RunOnPoolThread, TheWorkRunsUnderTheStartersToken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking on another identity needs root";
    const Windows::TokenHandle stranger = Stranger();
    struct Case {
        const char* name;
        bool impersonate;
        PolicyManagement::CallerTokenSource source;
        bool starts;
    };
    // The second case does not impersonate, so the stranger's identity can only come from the
    // source. The third impersonates a valid token while its source gives none, which shows that
    // there is no fallback to the starter's token.
    const Case cases[] = {
        {"the starter's own token", true, PolicyManagement::CallerTokenSource(), true},
        {"the source's token", false, [&] { return stranger; }, true},
        {"no token", true, [] { return Windows::TokenHandle(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        std::unique_ptr<Common::ThreadAccessor> thread;
        {
            // The scope closes before the wait below, so the starter may already have reverted
            // while the work still runs; the work has to depend on the token in its record, not on
            // the starter's current identity.
            std::unique_ptr<Common::TokenImpersonationScope> as;
            if (c.impersonate)
                as.reset(new Common::TokenImpersonationScope(stranger));
            thread = PolicyManagement::RunOnPoolThread(Work, &seen, Common::ThreadAccessor::kImpersonated, c.source);
        }
        ASSERT_EQ(static_cast<bool>(thread), c.starts);
        // Without a thread the pointer is null, so the loop must move on before the wait.
        if (!c.starts) {
            EXPECT_FALSE(seen.ran);
            continue;
        }
        ASSERT_TRUE(thread->TimedWait(20000));
        EXPECT_EQ(thread->ExitCode(), 7u);
        EXPECT_TRUE(seen.ran);
        // Stops the test on a missing token, which the next line would otherwise dereference.
        ASSERT_TRUE(seen.token);
        EXPECT_EQ(seen.token->uid, stranger->uid);
    }
}

}  // namespace
