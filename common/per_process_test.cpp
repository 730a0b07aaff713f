#include "common/per_process.h"

#include "common/testing/child_memory.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> g_made{0};

struct Counted {
    Counted() { ++g_made; }
    int value = 0;
};

// A forked child gets an object of its own, on its first use there and not while fork
// returns: at the fork another thread may hold the allocator's lock, and a child that only
// execs must not need it.
TEST(PerProcess, AForkedChildMakesItsOwnOnItsFirstUse)
{
    Counted& parents = Common::PerProcess<Counted>::Instance();
    parents.value = 1;
    ASSERT_EQ(g_made.load(), 1);
    CommonTesting::ChildMemory child = CommonTesting::MemoryChild::Run(
        [] {
            if (g_made.load() != 1)
                return 1;  // made at the fork
            Counted& own = Common::PerProcess<Counted>::Instance();
            if (g_made.load() != 2 || own.value != 0)
                return 2;  // not a new one
            own.value = 5;
            Counted& again = Common::PerProcess<Counted>::Instance();
            if (&again != &own || g_made.load() != 2)
                return 3;  // not the same one on later uses
            return 0;
        },
        20000);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.result, 0);
    EXPECT_EQ(&Common::PerProcess<Counted>::Instance(), &parents);
    EXPECT_EQ(parents.value, 1);
    EXPECT_EQ(g_made.load(), 1);
}

}  // namespace
