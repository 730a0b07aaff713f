// The policy helpers: the volume test of a space, and work run on a thread under the token
// of the thread that started it.
#include "logs/policy_helpers.h"

#include "common/testing/identity_rights.h"
#include "common/testing/recording_sink.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace {

using PolicyManagement::TokenThreadRecord;

// The shape of a disk-layout space: the volume it holds, if any.
struct Space {
    boost::shared_ptr<int> SpaceVolume;
};

TEST(PolicyHelpers, HasNoVolume)
{
    Space space;
    EXPECT_TRUE(PolicyManagement::HasNoVolume(space));
    space.SpaceVolume = boost::make_shared<int>(1);
    EXPECT_FALSE(PolicyManagement::HasNoVolume(space));
}

// A token of an identity nobody uses, which root may take on.
Windows::TokenHandle Stranger() { return CommonTesting::StrangerToken(4000000002u); }

struct Seen {
    Windows::TokenHandle token;
    bool ran = false;
};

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
    const Windows::TokenHandle token = record->token;
    std::unique_ptr<Common::ThreadAccessor> thread =
        Common::ThreadAccessor::CreatePoolThread(PolicyManagement::RunUnderTokenThread, record.release(), 0);
    ASSERT_TRUE(thread->TimedWait(20000));
    EXPECT_EQ(thread->ExitCode(), 7u);
    EXPECT_TRUE(seen.ran);
    EXPECT_EQ(seen.token, token);
}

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
        std::thread worker([&] {
            if (c.dropRights && !CommonTesting::DropIdentityRights())
                return;
            std::unique_ptr<TokenThreadRecord> record(new TokenThreadRecord);
            record->function = Work;
            record->argument = &seen;
            record->token = c.token;
            result = PolicyManagement::RunUnderTokenThread(record.release());
        });
        worker.join();
        EXPECT_EQ(result, 0xB70011u) << c.name;
        EXPECT_FALSE(seen.ran) << c.name;
        EXPECT_EQ(sink->Count(4, 0xB70011), static_cast<size_t>(&c - cases + 1)) << c.name;
    }
}

}  // namespace
