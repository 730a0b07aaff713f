/*
 * Runs the loader against the system's C library, against paths that must fail, and against the
 * test program itself. Failures are caught as Errors and taken apart: the code, the "$module"
 * parameter, and the system error held in the reason. Load failures must also carry their
 * catalogue number.
 */
#include "common/shared_library.h"

#include "common/error.h"
#include "common/text.h"
#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using Common::Error;
using Common::SharedLibrary;

const char kLibc[] = "/lib/x86_64-linux-gnu/libc.so.6";

TEST(SharedLibrary, LoadsByAbsolutePathAndFindsExports)
{
    // The path is specific to one architecture and distribution layout, so the test is skipped
    // where the file is absent.
    if (!std::filesystem::exists(kLibc))
        GTEST_SKIP() << kLibc << " is not on this machine";
    boost::shared_ptr<SharedLibrary> library = SharedLibrary::Load(Common::WidenAscii(kLibc));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->Path(), Common::WidenAscii(kLibc));

    auto getpidFunction = library->FindFunction<int (*)()>("getpid");
    ASSERT_NE(getpidFunction, nullptr);
    // Calling through the address shows that it really is getpid, not merely some non-null
    // pointer.
    EXPECT_EQ(static_cast<uint32_t>(getpidFunction()), Platform::CurrentProcessId());
    EXPECT_EQ(library->GetExport("getpid"), reinterpret_cast<void*>(getpidFunction));

    EXPECT_EQ(library->FindExport("no_such_export_here"), nullptr);
    // A null name is answered with null, like a missing export.
    EXPECT_EQ(library->FindExport(nullptr), nullptr);
    try {
        library->GetExport("no_such_export_here");
        // Reached only if GetExport returned instead of throwing.
        FAIL() << "found";
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), Common::ErrorCode::kLibraryLoad);
        std::u16string value;
        ASSERT_TRUE(e.GetStringParameter("export", value));
        EXPECT_EQ(value, u"no_such_export_here");
        ASSERT_TRUE(e.GetStringParameter("$module", value));
        EXPECT_EQ(value, Common::WidenAscii(kLibc));
        int64_t code = 0;
        ASSERT_TRUE(e.Reason().GetIntParameter("code", code));
        // 127 is ERROR_PROC_NOT_FOUND, which as an HRESULT is 0x8007007F.
        EXPECT_EQ(code, int64_t(Common::HResultFromWin32(127)));
    }
}

TEST(SharedLibrary, LoadFailuresCarryTheModuleAndTheSystemError)
{
    struct Case {
        std::u16string path;
        uint32_t win32;  // the system error attached
    } cases[] = {
        {u"/nonexistent/libnothing.so", 126},  // ERROR_MOD_NOT_FOUND
        {u"libc.so.6", 87},                    // relative: refused, not searched for
        {u"./libc.so.6", 87},
        {u"", 87},
    };
    // Each path must come back unchanged as "$module", the empty one included. The reason tells
    // the cases apart: 126 for an absolute path with no file, 87 for a path that is not absolute.
    for (const Case& c : cases) {
        SCOPED_TRACE(Common::WideToUtf8(c.path));
        try {
            SharedLibrary::Load(c.path);
            FAIL() << "loaded";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), Common::ErrorCode::kLibraryLoad);
            uint32_t text = 0;
            ASSERT_TRUE(e.CatalogueNumber(text));
            EXPECT_EQ(text, 266u);
            std::u16string module;
            ASSERT_TRUE(e.GetStringParameter("$module", module));
            EXPECT_EQ(module, c.path);
            EXPECT_EQ(e.Reason().Code(), Common::ErrorCode::kSystem);
            int64_t code = 0;
            ASSERT_TRUE(e.Reason().GetIntParameter("code", code));
            EXPECT_EQ(code, int64_t(Common::HResultFromWin32(c.win32)));
        }
    }
}

TEST(Module, FileNameNamesTheTestProgram)
{
    // /proc/self/exe is a link to the running program, and canonical resolves it. The code under
    // test is linked into that program, so both calls must name the same file.
    const std::u16string expected = Common::Utf8ToWide(std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(Common::Module::FileName(), expected);
    EXPECT_EQ(Common::GetThisModulePath(), expected);
}

}  // namespace
