// The fixed interface lists by service kind.
#include "binding/fixed_interface_list.h"

#include "binding/testing/interface_info.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using BindingTesting::Info;
using ServiceManagement::InterfaceInfo;

// Each row pins the length and both ends of a kind's list, so a lost, added or moved end entry is
// noticed.
TEST(FixedInterfaceList, ReplacesTheListByKind)
{
    struct Case {
        uint32_t kind;
        size_t entries;
        uint32_t first, last;
    } cases[] = {
        {33, 19, 132, 154},
        {34, 14, 132, 149},
        {35, 29, 132, 17},
    };
    for (const Case& c : cases) {
        // The ids 999 and 998 are in none of the fixed lists, so an entry left over would show in
        // the count and at the front.
        std::vector<InterfaceInfo> list = {Info(999, 7, 7, 7), Info(998, 7, 7, 7)};
        // Starts with code 1, so success can only come from the call.
        Common::Error result(1, 1);
        Binding::GetFixedInterfaceList(result, c.kind, list);
        EXPECT_TRUE(result.IsSuccess()) << c.kind;
        ASSERT_EQ(list.size(), c.entries) << c.kind;
        EXPECT_EQ(list.front().ID, c.first) << c.kind;
        EXPECT_EQ(list.back().ID, c.last) << c.kind;
        std::set<uint32_t> ids;
        for (const InterfaceInfo& i : list) {
            EXPECT_EQ(i, Info(i.ID, 1, 1, 0)) << c.kind << " " << i.ID;
            ids.insert(i.ID);
        }
        // The set folds equal ids together: for kind 33 all 19 entries must leave 19 distinct ids.
        EXPECT_EQ(ids.size(), list.size()) << c.kind << ": a component listed twice";
        // Every service answers the two components that an access point asks first.
        EXPECT_TRUE(ids.count(198)) << c.kind;
        EXPECT_FALSE(ids.count(221)) << c.kind << ": the old services have no service manager";
    }
}

TEST(FixedInterfaceList, AnUnknownKindKeepsTheList)
{
    // 32 and 36 lie directly outside the known kinds 33 to 35, and 0 stands for no kind at all.
    for (uint32_t kind : {0u, 32u, 36u}) {
        std::vector<InterfaceInfo> list = {Info(999, 7, 7, 7)};
        Common::Error result;
        Binding::GetFixedInterfaceList(result, kind, list);
        EXPECT_EQ(result.Code(), 0xAD0004u) << kind;
        EXPECT_EQ(list, std::vector<InterfaceInfo>{Info(999, 7, 7, 7)}) << kind;
    }
}

}  // namespace
