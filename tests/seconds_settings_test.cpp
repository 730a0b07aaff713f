// Settings in seconds that the agent waits by in milliseconds: every reader gives a deadline
// that does not wrap, whatever the DWORD holds, and a host with each of them set far beyond
// a day still answers its local callers (a wrapped ConnectionExchangeTimeout of 2^29 s was
// no time at all: every local connection ended at once).
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "connectivity/acceptor_settings.h"
#include "connectivity/agent_server.h"
#include "connectivity/body_budget.h"
#include "connectivity/connector_settings.h"
#include "connectivity/identity_settings.h"
#include "core/dispatch/server_dispatcher.h"
#include "logs/pipe_logging_server.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// 4294967 is the last count of seconds whose milliseconds fit in 32 bits (4294967000); 4294968
// would wrap to 704 there, 2^29 to exactly 0, since 2^29 * 1000 is 125 * 2^32, and 0xFFFFFFFF to
// 4294966296, which looks like a plausible deadline.
const std::array<uint32_t, 7> kValues = {0, 1, 86400, 4294967, 4294968, 1u << 29, 0xFFFFFFFFu};
const uint64_t kDay = 86400000;

// One setting with the function that reads it back. The entries of expected pair with kValues by
// index, so a value added there needs one in every row here.
struct Reader {
    const char16_t* key;
    const char16_t* name;
    // Called after each write, so a row tests what the reader makes of the value stored at that
    // moment.
    std::function<uint64_t()> deadlineMs;
    // The deadline for each of kValues.
    std::array<uint64_t, 7> expected;
};

// Both tests share this table: the first checks each reader against it, the second uses only key
// and name to set all of them for a host. The rows show three shapes: at least a second and at
// most a day; a delay that may be 0 and stops at an hour; and an int that stops at 2147483 whole
// seconds.
const std::vector<Reader>& Readers()
{
    using namespace Connectivity;
    static const std::vector<Reader> readers = {
        {kIdentitySettingsKey, u"ConnectionExchangeTimeout", [] { return ConnectionExchangeTimeoutMs(); },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {kIdentitySettingsKey, u"LocalOpeningTimeout", [] { return LocalOpeningTimeoutMs(); },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {kIdentitySettingsKey, u"ElevationTimeout", [] { return ElevationTimeoutMs(); },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {Core::kDispatcherSettingsKey, u"ConversationOpenTimeout", [] { return Core::ConversationOpenTimeoutMs(); },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {kIdentitySettingsKey, u"ConnectTimeout", [] { return ConnectTimeoutMs(); },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {kIdentitySettingsKey, u"AcceptorConnectTimeout", [] { return AcceptorConnectTimeoutMs(); },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {kIdentitySettingsKey, u"BodyStallTimeout", [] { return ReadUnfinishedBodyLimits().stallMs; },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {kIdentitySettingsKey, u"LogonFailureWindow",
         [] { return static_cast<uint64_t>(ReadLogonThrottleSettings().window.count()); },
         {1000, 1000, kDay, kDay, kDay, kDay, kDay}},
        {kIdentitySettingsKey, u"LogonFailureDelay",
         [] { return static_cast<uint64_t>(ReadLogonThrottleSettings().step.count()); },
         {0, 1000, 3600000, 3600000, 3600000, 3600000, 3600000}},
        {kIdentitySettingsKey, u"LogonFailureMaxDelay",
         [] { return static_cast<uint64_t>(ReadLogonThrottleSettings().longest.count()); },
         {0, 1000, 3600000, 3600000, 3600000, 3600000, 3600000}},
        // An int of milliseconds: saturated at the longest it holds.
        {Core::kDispatcherSettingsKey, u"LoggingPipeIdleTimeout",
         [] { return static_cast<uint64_t>(LoggingPipeIdleTimeoutMs()); },
         {1000, 1000, kDay, 2147483000, 2147483000, 2147483000, 2147483000}},
    };
    return readers;
}

TEST(SecondsSettings, EveryReaderGivesADeadlineThatDoesNotWrap)
{
    CommonTesting::StateDir state("seconds-settings-");
    ASSERT_TRUE(state.Made());
    for (const Reader& r : Readers())
        for (size_t i = 0; i < kValues.size(); ++i) {
            // A failed write must end the test, because the reader would otherwise answer for the
            // value of the round before.
            ASSERT_TRUE(
                Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, r.key, 0, r.name, Common::RegVariant(kValues[i]))
                    .IsSuccess());
            EXPECT_EQ(r.deadlineMs(), r.expected[i]) << Common::WideToUtf8(r.name) << " = " << kValues[i];
        }
}

class SecondsSettingsServed : public EndToEnd::ServedHostTest {
protected:
    // The values are stored before the base class installs its module. A failed assert returns
    // from this function at once, so the base installation is then left out.
    void Install() override
    {
        for (const Reader& r : Readers())
            ASSERT_TRUE(
                Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, r.key, 0, r.name, Common::RegVariant(1u << 29))
                    .IsSuccess());
        EndToEnd::ServedHostTest::Install();
    }
};

TEST_F(SecondsSettingsServed, AHostWithEachSetTo2To29StillAnswersLocalCallers)
{
    // Counts full successes only. A client that could not connect is skipped and so lowers the
    // count, which lets one run show how many of the 40 failed.
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
        std::unique_ptr<EndToEnd::CallClient> client = Client();
        if (!client)
            continue;
        // Each round sends 32 bytes of its own number, so an answer that belongs to another round
        // does not match.
        std::vector<uint8_t> data(32, static_cast<uint8_t>(i));
        std::u16string user;
        // The data is compared after the call with a newly built copy, and only if the call
        // succeeded; the result adds 0 or 1.
        answered += EndToEnd::CallEcho(*client, data, user).IsSuccess() && data == std::vector<uint8_t>(32, static_cast<uint8_t>(i));
    }
    EXPECT_EQ(answered, 40);
}

}  // namespace
