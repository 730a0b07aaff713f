#pragma once
// Test support: the checks of the information of a component that the module only calls,
// as it is registered at start-up. Tests only.
#include "binding/component_info.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ClientsTesting {

// The registered info of component N: not infrastructural, `methods` methods whose entries
// are all 0x100000000, versions `highest` down to 1, and 0xB9000C outside the table with
// the entry untouched.
template <uint32_t N>
void ExpectCalledComponentInfo(uint32_t methods, uint64_t highest)
{
    Core::ComponentInfo* info = Core::FindComponentInfo(N);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, &Core::ComponentInfoImpl<N>::Instance());
    EXPECT_EQ(info->GetComponentId(), N);
    EXPECT_FALSE(info->IsInfrastructural());
    EXPECT_EQ(info->GetHighestVersion(), highest);
    EXPECT_EQ(info->GetLowestVersion(), 1u);
    EXPECT_EQ(info->GetGracefulCancel(), 0u);
    const uint32_t cases[] = {0, 1, methods / 2, methods, methods + 1, 0xFFFFFFFFu};
    for (uint32_t method : cases) {
        const bool inside = method >= 1 && method <= methods;
        Common::Error result(1, 1);
        uint64_t entry = 77;
        info->GetMethodInfo(result, method, entry);
        EXPECT_EQ(result.Code(), inside ? 0u : 0xb9000cu) << method;
        EXPECT_EQ(entry, inside ? 0x100000000ull : 77u) << method;
    }
}

}  // namespace ClientsTesting
