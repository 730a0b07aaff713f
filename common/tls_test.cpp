#include "common/tls.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(Tls, ValuesBelongToTheirThreadAndSlot)
{
    Common::Tls a, b;
    EXPECT_EQ(a.Get(), 0u);
    EXPECT_TRUE(a.Set(0x1122334455667788ull));
    EXPECT_TRUE(b.Set(7));

    uint64_t seenA = 1, seenB = 1, afterSet = 0;
    std::thread([&] {
        seenA = a.Get();
        seenB = b.Get();
        a.Set(42);
        afterSet = a.Get();
    }).join();
    EXPECT_EQ(seenA, 0u);
    EXPECT_EQ(seenB, 0u);
    EXPECT_EQ(afterSet, 42u);
    EXPECT_EQ(a.Get(), 0x1122334455667788ull);
    EXPECT_EQ(b.Get(), 7u);

    EXPECT_TRUE(a.Set(0));
    EXPECT_EQ(a.Get(), 0u);
}

TEST(Tls, NewSlotStartsEmpty)
{
    auto first = std::make_unique<Common::Tls>();
    first->Set(99);
    first.reset();
    Common::Tls second;
    EXPECT_EQ(second.Get(), 0u);
}

// A slot that outlives the threads and the test (as the process-wide slots do) stays usable
// up to the end of the process.
Common::Tls g_processSlot;

TEST(Tls, ProcessWideSlot)
{
    EXPECT_TRUE(g_processSlot.Set(5));
    EXPECT_EQ(g_processSlot.Get(), 5u);
}

}  // namespace
