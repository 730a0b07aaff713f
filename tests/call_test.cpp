// Calls through the real host with the call test module, on a fresh state directory: 990
// Echo and 198 GetConnectedUserInfo by every transport a client uses, who the call ran as,
// the service schema of 221, and the local access rule.
#include "common/computer_name.h"
#include "common/test_account.h"
#include "common/text.h"
#include "binding/service_manager.h"
#include "connectivity/security_token.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/echo_component.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using EndToEnd::CallClient;
using EndToEnd::UserName;
using EndToEnd::CallHost;

// Wraps the platform token of an account in the connectivity token that a client presents, so one
// test process can call as itself or as another account by uid alone.
Connectivity::SecurityTokenPtr TokenOf(uint32_t uid)
{
    return Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
}

// Fills byte i with seed + i * 7, cut to eight bits: seed 1 gives 1, 8, 15, and at i = 37 the sum
// 260 wraps to 4. As 7 is odd, no value repeats within 256 bytes, so a shifted or reordered reply
// of 100 bytes can't compare equal.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// The name GetConnectedUserInfo gives an account of this computer.
std::u16string AccountOfThisComputer(const std::string& user)
{
    return Common::Utf8ToWide(user) + u"@" + Network::GetComputerName();
}

// SetUp only prepares the host; each test starts it itself, which leaves room to change its
// settings first.
class Calls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_host.Prepare()); }
    void TearDown() override
    {
        // The flag is set only after a successful start, so a test that skipped or failed earlier
        // doesn't stop a host that never ran.
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        // Read after the stop, so that reports written while the host shuts down count too.
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    void Start()
    {
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
    }
    // Echo and 198 as the given account (its uid; the client presents its token), checked.
    void CallsAs(CallClient& client, uint32_t uid, const char* what)
    {
        // The reply overwrites `data`, hence the copy in `sent`. The seed is the low byte of the
        // uid (1000 gives 232), so accounts usually send different bytes.
        std::vector<uint8_t> data = Bytes(100, static_cast<uint8_t>(uid)), sent = data;
        std::u16string ranAs;
        Common::Error e = EndToEnd::CallEcho(client, data, ranAs);
        ASSERT_TRUE(e.IsSuccess()) << what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
        EXPECT_EQ(data, sent) << what;
        EXPECT_EQ(Common::WideToUtf8(ranAs), UserName(uid)) << what;
        std::u16string name, sid;
        e = EndToEnd::CallConnectedUser(client, name, sid);
        ASSERT_TRUE(e.IsSuccess()) << what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
        EXPECT_EQ(name, AccountOfThisComputer(UserName(uid))) << what;
        // The uid is the last part of the SID: 1000 gives S-1-22-1-1000.
        EXPECT_EQ(sid, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(uid))) << what;
    }

    CallHost m_host;
    bool m_started = false;
};

TEST_F(Calls, OverTheLocalSocketTheCallRunsAsTheCaller)
{
    Start();
    const uint32_t self = ::geteuid();
    // The rows run in order against one host. The caller's own identity comes again last, to show
    // that the test user's call left nothing behind in the service.
    struct Row {
        const char* what;
        bool asTestUser;
    } rows[] = {
        {"the caller's own identity", false},
        {"a test user (as root)", true},
        {"the service's own identity again", false},
    };
    // Declared outside the loop, so the account outlives its row and still exists during the last
    // one.
    std::unique_ptr<TestSupport::TestAccount> account;
    for (const Row& r : rows) {
        uint32_t uid = self;
        if (r.asTestUser) {
            // Without root only this row is dropped; the other two still run.
            if (self != 0) {
                std::cout << "not root: no test user row\n";
                continue;
            }
            account.reset(new TestSupport::TestAccount("call"));
            ASSERT_TRUE(account->made);
            ASSERT_TRUE(Platform::LookupUserId(account->user, uid));
        }
        Common::Error why;
        // A fresh connection for each row, because the token is given when the client connects.
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, TokenOf(uid));
        ASSERT_TRUE(client) << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(why));
        CallsAs(*client, uid, r.what);
    }
}

TEST_F(Calls, TheServiceSchemaListsEveryServedComponent)
{
    Start();
    Common::Error why;
    std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why);
    ASSERT_TRUE(client) << Common::WideToUtf8(Common::ErrorLongText(why));
    std::vector<ServiceManagement::InterfaceInfo> schema;
    Common::Error e = EndToEnd::CallServiceSchema(*client, schema);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));

    struct Expected {
        // In ascending order of id; the schema is compared index by index, so its order is checked
        // as well.
        uint32_t id, version, minVersion;
    } expected[] = {{162, 3, 1}, {198, 1, 1}, {221, 2, 1}, {990, 1, 1}};
    // Must end the test on a mismatch: the loop runs to schema.size(), and a fifth entry would
    // index past `expected`.
    ASSERT_EQ(schema.size(), 4u);
    for (size_t i = 0; i < schema.size(); ++i) {
        EXPECT_EQ(schema[i].ID, expected[i].id);
        EXPECT_EQ(schema[i].Version, expected[i].version) << schema[i].ID;
        EXPECT_EQ(schema[i].MinVersion, expected[i].minVersion) << schema[i].ID;
        // The test component takes cancels gracefully.
        EXPECT_EQ(schema[i].Features, schema[i].ID == 990 ? 1u : 0u) << schema[i].ID;
    }
}

TEST_F(Calls, ALocalCallerOutsideTheCentralizedAdminsIsRefusedWhenTheRuleIsOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the caller is a test user";
    // Set before the start, so the host runs with the rule from its first call.
    ASSERT_TRUE(m_host.UseResourceValues({{"local_access_centralized_admins_only", "1"}}));
    Start();
    TestSupport::TestAccount account("rule");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    Common::Error why;
    std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, TokenOf(uid));
    // The connection itself opens even under the rule; the refusal comes as the error of each
    // call.
    ASSERT_TRUE(client) << Common::WideToUtf8(Common::ErrorLongText(why));
    std::vector<uint8_t> data = Bytes(100, 1);
    std::u16string ranAs;
    EXPECT_EQ(EndToEnd::CallEcho(*client, data, ranAs).Code(), 0xAF0006u);
    // The echo reports the account it ran as, so an empty name shows that the method was never
    // reached.
    EXPECT_TRUE(ranAs.empty()) << "the call ran";
    std::u16string name, sid;
    // The same client calls again: a refusal leaves the connection usable, and the rule holds for
    // a second component too.
    EXPECT_EQ(EndToEnd::CallConnectedUser(*client, name, sid).Code(), 0xAF0006u);
}

}  // namespace
