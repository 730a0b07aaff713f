/*
 * Checks the location helpers, mostly by tables: a loop calls the helper for each row and compares
 * the result with the expected value written beside it. Some tests also change state that belongs
 * to the process. The test of "bsp" ports sets the configured port and puts 9876 back at the end,
 * and the tests of source rules set environment variables that stay set afterwards.
 */
#include "policy/appliers/location_helpers.h"

#include "common/text.h"
#include "fs/uri/uri_components.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace PolicyManagement {
namespace {

struct PortCase {
    const char16_t* location;
    uint32_t port;
};

TEST(DefaultPortTest, PortOfEachKindOfLocation)
{
    const PortCase cases[] = {
        {u"ftp://host/dir", 21},
        {u"FTP://HOST/DIR", 21},
        {u"SMB://server/share", 139},
        {u"sftp://host/x", 22},
        {u"ssh://host/x", 22},
        {u"http://host/x", 80},
        {u"https://host:8443/x", 443},  // the written port is not looked at
        {u"\\\\server\\share", 139},
        {u"C:\\Backups", 0},
        {u"file:///C:/Backups", 0},
        {u"nfs://host/x", 0},
        {u"no location at all", 0},
        {u"", 0},
    };
    // The location is streamed as UTF-8 because a failing row would otherwise show two port
    // numbers and not which location gave them.
    for (const PortCase& c : cases)
        EXPECT_EQ(GetDefaultPort(c.location), c.port) << Common::WideToUtf8(c.location);
}

TEST(DefaultPortTest, BspLocationTakesTheConfiguredServerPort)
{
    Network::SetBspDefaultPort(9876);
    EXPECT_EQ(GetDefaultPort(u"bsp://storage/vault"), 9876u);
    // A second value shows that the port is looked up at each call: a result kept from the first
    // call would still be 9876 here.
    Network::SetBspDefaultPort(12345);
    EXPECT_EQ(GetDefaultPort(u"bsp://storage/vault"), 12345u);
    EXPECT_EQ(GetDefaultPort(u"BSP://storage/vault"), 12345u);
    // Put back for tests that run later in the same process. A failed EXPECT above does not skip
    // this line, since EXPECT lets the test go on.
    Network::SetBspDefaultPort(9876);
}

TEST(SourcePathTest, TokensThenEnvironment)
{
    ASSERT_EQ(setenv("APPLIER_TEST_DATA_DIR", "/srv/data", 1), 0);
    // The folder differs from machine to machine, so the expected text of the profiles row is
    // built from it at run time.
    const std::u16string profiles = GetProfilesDirectory();
    EXPECT_EQ(profiles, Common::Utf8ToWide(Platform::ProfilesDirectory()));
    EXPECT_FALSE(profiles.empty());

    // In "[All Files[All Files]]" the token is found at index 10. Its removal leaves "[All
    // Files]", but the search goes on from index 10, where only "]" remains, so the newly formed
    // token stays.
    struct Case {
        std::u16string rule;
        std::u16string expanded;
    } cases[] = {
        {u"C:\\[All Files]", u"C:\\"},
        {u"[All Files]C:\\[All Files]x[All Files]", u"C:\\x"},
        {u"[All Profiles Folder]\\Documents", profiles + u"\\Documents"},
        {u"%APPLIER_TEST_DATA_DIR%/[All Files]", u"/srv/data/"},
        {u"%APPLIER_TEST_NOT_SET_ANYWHERE%/x", u"%APPLIER_TEST_NOT_SET_ANYWHERE%/x"},
        // The token's value is not searched again for the same token.
        {u"[All Files[All Files]]", u"[All Files]"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandSourcePath(c.rule), c.expanded);
}

TEST(SourcePathTest, LongExpansionIsNotCut)
{
    const std::string longValue(700, 'v');
    ASSERT_EQ(setenv("APPLIER_TEST_LONG", longValue.c_str(), 1), 0);
    EXPECT_EQ(ExpandEnvironment(u"<%APPLIER_TEST_LONG%>"), u"<" + std::u16string(700, u'v') + u">");
}

TEST(AppendColonTest, DriveLetters)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C", u"C:"}, {u"C:", u"C:"}, {u"", u":"}, {u"::", u"::"}};
    for (const auto& c : cases) {
        std::u16string text = c.first;
        AppendColon(text);
        EXPECT_EQ(text, c.second);
    }
}

TEST(LocationPathTest, ComponentsOfVrlLocations)
{
    // PrepareArchive chooses its branch by whether Prefix(2) is empty, hence prefix2. For
    // "vrl:/a//b" the first two components are "a" and "", which give "vrl:" + "/a" + "/" =
    // "vrl:/a/".
    struct Case {
        std::u16string location;
        std::vector<std::u16string> components;
        uint32_t count;
        std::u16string prefix2;
    } cases[] = {
        {u"vrl:/a/b", {u"a", u"b"}, 2, u"vrl:/a/b"},
        {u"vrl:/a", {u"a"}, 1, u""},
        {u"vrl:/a/b/", {u"a", u"b"}, 2, u"vrl:/a/b"},
        {u"vrl:/a//b", {u"a", u"", u"b"}, 3, u"vrl:/a/"},
        {u"vrl:/1/2/3/4/5/6/7", {u"1", u"2", u"3", u"4", u"5/6/7"}, 5, u"vrl:/1/2"},
        {u"vrl:/", {}, 0, u""},
        {u"smb://server/a/b", {}, 0, u""},
        {u"C:\\a\\b", {}, 0, u""},
    };
    for (const Case& c : cases) {
        const LocationPath path = ParseLocationPath(c.location);
        EXPECT_EQ(path.components, c.components);
        EXPECT_EQ(path.Count(), c.count);
        EXPECT_EQ(path.Prefix(2), c.prefix2);
    }
    // "%41" is the escape of "A", so the query values arrive decoded, and the last component ends
    // before the "?".
    const LocationPath withQuery = ParseLocationPath(u"vrl:/a/b?node=n1&x=%41");
    EXPECT_EQ(withQuery.components, (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(withQuery.query, (Network::QueryParameters{{u"node", u"n1"}, {u"x", u"A"}}));
}

TEST(LocationPathTest, AppendedSegment)
{
    // A "/" at the end is not doubled, and a query stays behind the longer path.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u"vrl:/S"},
        {u"vrl:/a/b", u"vrl:/a/b/S"},
        {u"vrl:/a/b/", u"vrl:/a/b/S"},
        {u"smb://server/share", u"smb://server/share/S"},
        {u"smb://server", u"smb://server/S"},
        {u"ftp://host/dir?x=1", u"ftp://host/dir/S?x=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppendPathSegment(c.first, u"S"), c.second);
}

}  // namespace
}  // namespace PolicyManagement
