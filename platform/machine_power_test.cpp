#include "platform/machine_power.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// With AGENT_MACHINE_POWER_LOG set the default request writes a line and asks nobody.
TEST(MachinePower, RecordedWhenTheLogIsNamed)
{
    char tmpl[] = "/tmp/power-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::setenv("AGENT_MACHINE_POWER_LOG", tmpl, 1), 0);
    // Never go on without the variable: the request would reach the init system.
    const char* set = ::getenv("AGENT_MACHINE_POWER_LOG");
    ASSERT_TRUE(set && std::string(set) == tmpl);

    EXPECT_EQ(Platform::RequestMachinePower(Platform::PowerAction::kRestart, false), 0u);
    EXPECT_EQ(Platform::RequestMachinePower(Platform::PowerAction::kShutdown, true), 0u);
    ::unsetenv("AGENT_MACHINE_POWER_LOG");

    std::ifstream in(tmpl);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "restart force=0\nshutdown force=1\n");
    std::remove(tmpl);
}

}  // namespace
