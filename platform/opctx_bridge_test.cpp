#include "platform/opctx_bridge.h"
#include "platform/token_handle.h"

#include "platform/shared_library.h"
#include "platform/system_error.h"
#include "platform/trusted_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace {

TEST(OperationalContextBridge, IsLoadedFromBesideTheProgram)
{
    void* context = &context;
    ASSERT_TRUE(Platform::GetThreadOperationalContext(context)) << Platform::OperationalContextBridgeLoadFailure();
    std::string path = Platform::OperationalContextBridgePath();
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "libopctx_bridge.so");
    EXPECT_EQ(path[0], '/');
}

TEST(OperationalContextBridge, EachThreadSeesOnlyWhatItSet)
{
    int mine = 0;
    ASSERT_TRUE(Platform::SetThreadOperationalContext(&mine));
    ASSERT_TRUE(Platform::SetThreadSubstitutionToken(0x1122334455667788ull));

    void* otherContext = &mine;
    uint64_t otherToken = 1;
    bool read = false;
    std::thread other([&] {
        read = Platform::GetThreadOperationalContext(otherContext) && Platform::GetThreadSubstitutionToken(otherToken);
        int theirs = 0;
        Platform::SetThreadOperationalContext(&theirs);
        Platform::SetThreadSubstitutionToken(7);
    });
    other.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(otherContext, nullptr);
    EXPECT_EQ(otherToken, 0u);

    void* context = nullptr;
    uint64_t token = 0;
    ASSERT_TRUE(Platform::GetThreadOperationalContext(context));
    ASSERT_TRUE(Platform::GetThreadSubstitutionToken(token));
    EXPECT_EQ(context, &mine);
    EXPECT_EQ(token, 0x1122334455667788ull);

    ASSERT_TRUE(Platform::SetThreadOperationalContext(nullptr));
    ASSERT_TRUE(Platform::SetThreadSubstitutionToken(0));
    ASSERT_TRUE(Platform::GetThreadOperationalContext(context));
    EXPECT_EQ(context, nullptr);
}

// Component plugins are opened first and loaded through their descriptor, so the loader
// knows them only as /proc/self/fd/N and there is no folder beside them to look in: they
// must find the bridge the process has already loaded, and see the same values.
TEST(OperationalContextBridge, ALibraryLoadedThroughItsDescriptorSharesTheProcesssBridge)
{
    int mine = 0;
    ASSERT_TRUE(Platform::SetThreadOperationalContext(&mine)) << Platform::OperationalContextBridgeLoadFailure();

    int fd = ::open(AGENT_OPCTX_PROBE, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << AGENT_OPCTX_PROBE;
    std::string detail;
    void* probe = Platform::LoadSharedLibrary(Platform::DescriptorPath(fd), &detail);
    ::close(fd);
    ASSERT_NE(probe, nullptr) << detail;
    auto read = reinterpret_cast<int (*)(void**)>(Platform::FindExport(probe, "ProbeOperationalContext"));
    ASSERT_NE(read, nullptr);

    void* seen = nullptr;
    EXPECT_EQ(read(&seen), 1);
    EXPECT_EQ(seen, &mine);
    ASSERT_TRUE(Platform::SetThreadOperationalContext(nullptr));
    EXPECT_EQ(read(&seen), 1);
    EXPECT_EQ(seen, nullptr);
    // Left loaded: the probe keeps what it found of the bridge for the life of the process.
}

TEST(LoadedLibraries, AreFoundByNameOnlyWhenAlreadyLoaded)
{
    void* context = nullptr;
    ASSERT_TRUE(Platform::GetThreadOperationalContext(context));
    void* bridge = Platform::FindLoadedLibrary("libopctx_bridge.so");
    ASSERT_NE(bridge, nullptr);
    EXPECT_NE(Platform::FindExport(bridge, "GetOperationalContext"), nullptr);
    Platform::FreeSharedLibrary(bridge);

    EXPECT_EQ(Platform::FindLoadedLibrary("libnot_loaded_here.so"), nullptr);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorModNotFound);
    EXPECT_EQ(Platform::FindLoadedLibrary("/usr/lib/libc.so.6"), nullptr);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidParameter);
}

TEST(TokenHandles, StandForTheirTokenUntilClosed)
{
    Platform::TokenRef token = Platform::ProcessToken();
    uint64_t a = Platform::OpenTokenHandle(token);
    uint64_t b = Platform::OpenTokenHandle(token);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, Platform::kInvalidTokenHandle);
    EXPECT_NE(a, b);
    EXPECT_EQ(Platform::TokenFromHandle(a), token);
    EXPECT_TRUE(Platform::CloseTokenHandle(a));
    EXPECT_EQ(Platform::TokenFromHandle(a), nullptr);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidHandle);
    EXPECT_FALSE(Platform::CloseTokenHandle(a));
    EXPECT_EQ(Platform::TokenFromHandle(b), token);
    EXPECT_TRUE(Platform::CloseTokenHandle(b));

    EXPECT_EQ(Platform::OpenTokenHandle(Platform::TokenRef()), 0u);
    for (uint64_t never : {uint64_t(0), Platform::kInvalidTokenHandle})
        EXPECT_EQ(Platform::TokenFromHandle(never), nullptr);
}

}  // namespace
