/*
 * Runs tables of written paths through ResolveLocalPath and IsAnchoredPath and compares the
 * results with the expected Linux paths, error codes and answers. The tests that resolve paths
 * first unset an environment variable of the path map, so that the expected values do not depend
 * on the caller's environment. Each failed expectation prints the path it was about.
 */
#include "fs/local_path.h"

#include "common/file_object.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace {

using Common::FileError::kInvalidArgument;
using Common::FileError::kNotFound;

TEST(LocalPath, BothFormsGiveTheLinuxPath)
{
    ::unsetenv("AGENT_NETWORK_ROOT");
    const struct {
        const char16_t* text;
        const char* base;
        const char* path;
    } cases[] = {
        {u"/opt/collect/run", "/", "/opt/collect/run"},
        {u"C:\\opt\\collect\\run", "/", "/opt/collect/run"},
        {u"c:/opt/collect/run", "/", "/opt/collect/run"},
        {u"\\\\?\\C:\\opt\\run", "/", "/opt/run"},
        {u"C:\\", "/", "/"},
        {u"\\\\server\\share\\x", "/", "/net/server/share/x"},
        {u"tools\\run.sh", "/srv/agent", "/srv/agent/tools/run.sh"},
        {u"C:\\opt\\a\\..\\b", "/", "/opt/b"},
    };
    for (const auto& c : cases) {
        // A value that no case expects, so a success that forgot to write the result would show.
        std::string path = "untouched";
        const Common::Error e = FileSystem::ResolveLocalPath(c.text, c.base, path);
        EXPECT_TRUE(e.IsSuccess()) << Common::WideToUtf8(c.text);
        EXPECT_EQ(path, c.path) << Common::WideToUtf8(c.text);
    }
}

TEST(LocalPath, APathThatCannotBeUsedFailsNamingItAndLeavesTheResult)
{
    ::unsetenv("AGENT_DRIVE_E");
    const struct {
        const char16_t* text;
        uint32_t code;
    } cases[] = {
        {u"E:\\data", kNotFound},              // a drive that maps to no folder
        {u"\\\\.\\pipe\\x", kInvalidArgument},  // a device
        {u"C:\\..\\etc", kInvalidArgument},     // above its anchor
        {u"..\\up", kInvalidArgument},          // out of the base
        {u"", kNotFound},
    };
    for (const auto& c : cases) {
        std::string path = "untouched";
        const Common::Error e = FileSystem::ResolveLocalPath(c.text, "/srv/agent", path);
        EXPECT_EQ(e.Code(), c.code) << Common::WideToUtf8(c.text);
        // Stays empty when the error has no "path" parameter, which is what the empty text expects
        // in the two checks below.
        std::u16string named;
        EXPECT_EQ(e.GetStringParameter("path", named), *c.text != 0) << Common::WideToUtf8(c.text);
        EXPECT_EQ(named, c.text) << Common::WideToUtf8(c.text);
        EXPECT_EQ(path, "untouched") << Common::WideToUtf8(c.text);
    }
}

TEST(LocalPath, AnchoredPathsNameTheirPlaceByThemselves)
{
    // "C:x" counts although no separator follows the drive, and the device path counts although
    // resolving it fails.
    for (const char16_t* text : {u"/usr/bin/x", u"C:\\x", u"C:x", u"\\\\server\\share", u"\\\\.\\pipe\\x"})
        EXPECT_TRUE(FileSystem::IsAnchoredPath(text)) << Common::WideToUtf8(text);
    for (const char16_t* text : {u"collect", u"tools\\run.sh", u"./run", u""})
        EXPECT_FALSE(FileSystem::IsAnchoredPath(text)) << Common::WideToUtf8(text);
}

}  // namespace
