#include "common/layer_nt.h"

#include "platform/environment.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using Windows::LayerNT;

TEST(Environment, Expansion)
{
    ASSERT_EQ(::setenv("AGENT_TEST_A", "alpha", 1), 0);
    ASSERT_EQ(::setenv("AGENT_TEST_W", "\xd0\x96", 1), 0);  // "Ж" in UTF-8
    ::unsetenv("AGENT_TEST_UNSET");
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"%AGENT_TEST_A%", u"alpha"},
        {u"x%AGENT_TEST_A%y%AGENT_TEST_A%z", u"xalphayalphaz"},
        {u"%AGENT_TEST_W%", u"Ж"},
        {u"%AGENT_TEST_UNSET%", u"%AGENT_TEST_UNSET%"},
        {u"%AGENT_TEST_UNSET%AGENT_TEST_A%", u"%AGENT_TEST_UNSETalpha"},  // the closing "%" opens the next
        {u"%agent_test_a%", u"%agent_test_a%"},  // names are as the environment spells them
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"%", u"%"},
        {u"", u""},
        {u"no references", u"no references"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Windows::ExpandEnvironmentStrings(c.in) == c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(Environment, ExpansionIntoBuffers)
{
    ASSERT_EQ(::setenv("AGENT_TEST_A", "alpha", 1), 0);
    const char16_t* source = u"<%AGENT_TEST_A%>";
    EXPECT_EQ(LayerNT::ExpandEnvironmentStringsW(source, nullptr, 0), 8u);  // "<alpha>" and the zero
    char16_t small[7];
    EXPECT_EQ(LayerNT::ExpandEnvironmentStringsW(source, small, 7), 8u);
    char16_t buffer[8];
    ASSERT_EQ(LayerNT::ExpandEnvironmentStringsW(source, buffer, 8), 8u);
    EXPECT_TRUE(std::u16string(buffer) == u"<alpha>");
    EXPECT_EQ(LayerNT::ExpandEnvironmentStringsW(nullptr, buffer, 8), 0u);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidParameter);
}

TEST(Environment, ProfilesDirectory)
{
    char tmpl[] = "/tmp/useradd-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct Case {
        const char* content;
        const char* dir;
    } cases[] = {
        {"", "/home"},
        {"# HOME=/srv/commented\nSHELL=/bin/sh\n", "/home"},
        {"HOME=/srv/users\n", "/srv/users"},
        {"  HOME=\"/export/home/\"  \n", "/export/home"},
        {"HOME=relative\n", "/home"},
    };
    for (const Case& c : cases) {
        std::ofstream(tmpl) << c.content;
        EXPECT_EQ(Platform::ProfilesDirectoryFrom(tmpl), c.dir) << c.content;
    }
    std::remove(tmpl);
    EXPECT_EQ(Platform::ProfilesDirectoryFrom("/nonexistent/useradd"), "/home");

    std::string dir = Platform::ProfilesDirectory();
    uint32_t size = 0;
    EXPECT_FALSE(Windows::GetProfilesDirectoryA(nullptr, &size));
    EXPECT_EQ(size, dir.size() + 1);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInsufficientBuffer);
    char small[2];
    size = sizeof small;
    EXPECT_FALSE(Windows::GetProfilesDirectoryA(small, &size));
    char buffer[256];
    size = sizeof buffer;
    ASSERT_TRUE(Windows::GetProfilesDirectoryA(buffer, &size));
    EXPECT_EQ(std::string(buffer), dir);
    EXPECT_EQ(size, dir.size() + 1);
}

}  // namespace
