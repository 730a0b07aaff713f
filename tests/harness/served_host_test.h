#pragma once
// A test fixture over the real host (tests/harness/call_host.h): a fresh state directory and
// the host started with a module before each test, stopped after it (its exit status 0 and
// no sanitizer report checked), and clients over the host's local pipe. Tests only.
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace EndToEnd {

class ServedHostTest : public ::testing::Test {
protected:
    // The module the host loads; the call test module unless a test suite says otherwise.
    virtual std::string Module() const { return CallModule(); }

    // What the host loads, once the state directory is made.
    virtual void Install() { m_host.UseModule(Module()); }

    // Variables set in the host's environment beside the test process's own.
    virtual std::map<std::string, std::string> Environment() const { return {}; }

    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        Install();
        ASSERT_TRUE(m_host.Start(Environment())) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(SanitizerReport(m_host.host.Errors()), "");
    }
    // A client over the local pipe presenting `token` (null: the process's own).
    std::unique_ptr<CallClient> Client(Connectivity::SecurityTokenPtr token = nullptr)
    {
        Common::Error why;
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, std::move(token));
        EXPECT_TRUE(client) << Common::WideToUtf8(Common::ErrorLongText(why));
        return client;
    }

    CallHost m_host;
    // Cleared by a test that stops the host itself.
    bool m_started = false;
};

}  // namespace EndToEnd
