#include "platform/path_map.h"

#include "common/testing/temp_dir.h"
#include "platform/directory.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace {

using Platform::PathMap::Resolve;

class EnvironmentScope {
public:
    EnvironmentScope(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentScope()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

struct Case {
    const char* text;
    uint32_t error;
    const char* path;  // expected when error is 0
    bool network;
};

TEST(PathMap, WindowsAndLinuxFormsMapToLinuxPaths)
{
    EnvironmentScope drive("AGENT_DRIVE_D", "/srv/d/");
    EnvironmentScope noDrive("AGENT_DRIVE_E", nullptr);
    EnvironmentScope noC("AGENT_DRIVE_C", nullptr);
    EnvironmentScope net("AGENT_NETWORK_ROOT", "/mnt/net");
    const Case cases[] = {
        {"/var/lib/x", 0, "/var/lib/x", false},
        {"/var//lib/./x/", 0, "/var/lib/x", false},
        {"/", 0, "/", false},
        {"//etc/hosts", 0, "/etc/hosts", false},  // two solidi: still a Linux path
        {"C:\\Data\\x.txt", 0, "/Data/x.txt", false},
        {"c:/Data/x.txt", 0, "/Data/x.txt", false},
        {"C:", 0, "/", false},
        {"C:\\", 0, "/", false},
        {"C:file", 0, "/file", false},
        {"D:\\backup", 0, "/srv/d/backup", false},
        {"E:\\backup", Platform::kErrorPathNotFound, nullptr, false},
        {"\\\\server\\share\\dir\\f", 0, "/mnt/net/server/share/dir/f", true},
        {"\\\\server/share", 0, "/mnt/net/server/share", true},
        {"\\/server\\share", 0, "/mnt/net/server/share", true},
        {"\\\\?\\C:\\Long\\path", 0, "/Long/path", false},
        {"\\\\?\\UNC\\server\\share\\x", 0, "/mnt/net/server/share/x", true},
        {"\\\\.\\pipe\\name", Platform::kErrorBadPathname, nullptr, false},
        {"\\\\?\\Volume{1}\\x", Platform::kErrorBadPathname, nullptr, false},
        {"\\\\server", Platform::kErrorBadPathname, nullptr, false},
        {"\\\\server\\..", Platform::kErrorBadPathname, nullptr, false},
        {"\\\\..\\share", Platform::kErrorBadPathname, nullptr, false},
        {"\\\\srv:1\\share", Platform::kErrorBadPathname, nullptr, false},
        // Relative paths, from the base folder.
        {"sub\\file", 0, "/base/dir/sub/file", false},
        {"a/../b", 0, "/base/dir/b", false},
        {"", 0, "/base/dir", false},
        {".", 0, "/base/dir", false},
        // ".." may not climb above the anchor or the base folder.
        {"..", Platform::kErrorBadPathname, nullptr, false},
        {"a/../../etc/passwd", Platform::kErrorBadPathname, nullptr, false},
        {"..\\dir\\x", Platform::kErrorBadPathname, nullptr, false},
        {"/../etc", Platform::kErrorBadPathname, nullptr, false},
        {"C:\\..\\etc", Platform::kErrorBadPathname, nullptr, false},
        {"D:\\x\\..\\..\\etc", Platform::kErrorBadPathname, nullptr, false},
        {"\\\\server\\share\\..\\other", Platform::kErrorBadPathname, nullptr, false},
        {"\\\\server\\share\\a\\..\\b", 0, "/mnt/net/server/share/b", true},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        bool network = !c.network;
        uint32_t err = Resolve(c.text, "/base/dir", out, &network);
        EXPECT_EQ(err, c.error) << c.text;
        if (c.error == 0 && err == 0) {
            EXPECT_EQ(out, c.path) << c.text;
            EXPECT_EQ(network, c.network) << c.text;
        } else {
            EXPECT_EQ(out, "unchanged") << c.text;
        }
    }
}

TEST(PathMap, DriveCanBeMovedAndNetworkRootDefaultsToNet)
{
    EnvironmentScope c("AGENT_DRIVE_C", "/srv/c");
    EnvironmentScope net("AGENT_NETWORK_ROOT", nullptr);
    std::string out;
    ASSERT_EQ(Resolve("C:\\x", "/", out), 0u);
    EXPECT_EQ(out, "/srv/c/x");
    ASSERT_EQ(Resolve("\\\\h\\s", "/", out), 0u);
    EXPECT_EQ(out, "/net/h/s");
    // A setting that is no absolute path maps nothing.
    EnvironmentScope bad("AGENT_DRIVE_F", "relative/dir");
    EXPECT_EQ(Resolve("F:\\x", "/", out), Platform::kErrorPathNotFound);
}

TEST(PathMap, RefusesZeroBytesAndRelativeBases)
{
    std::string out;
    EXPECT_EQ(Resolve(std::string("a\0b", 3), "/base", out), Platform::kErrorBadPathname);
    EXPECT_EQ(Resolve("a", "relative", out), Platform::kErrorInvalidParameter);
    EXPECT_EQ(Resolve("a", "", out), Platform::kErrorInvalidParameter);
}

TEST(PathMap, AnchorLengthCoversTheSeparatorsAfterIt)
{
    Platform::PathMap::Anchor a;
    ASSERT_EQ(Platform::PathMap::ParseAnchor("C:\\\\x", a), 0u);
    EXPECT_EQ(a.kind, Platform::PathMap::AnchorKind::kDrive);
    EXPECT_EQ(a.length, 4u);
    ASSERT_EQ(Platform::PathMap::ParseAnchor("\\\\srv\\sh\\x", a), 0u);
    EXPECT_EQ(a.kind, Platform::PathMap::AnchorKind::kNetwork);
    EXPECT_EQ(a.length, 9u);
    ASSERT_EQ(Platform::PathMap::ParseAnchor("rel\\x", a), 0u);
    EXPECT_EQ(a.kind, Platform::PathMap::AnchorKind::kRelative);
    EXPECT_EQ(a.length, 0u);
}

TEST(PathMap, WindowsDirectoryIsInTheStateDirectory)
{
    CommonTesting::StateDir made("agent_pathmap_");
    ASSERT_TRUE(made.Made());
    std::string state = made.Path();
    std::string dir = Platform::PathMap::WindowsDirectory();
    EXPECT_EQ(dir, state + "/windows");
    EXPECT_TRUE(Platform::IsDirectory(dir));
    EXPECT_TRUE(Platform::RemoveTree(state, false));
}

}  // namespace
