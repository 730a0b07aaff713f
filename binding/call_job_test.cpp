// The interface version a call job chooses against the peer's list.
#include "binding/call_job.h"

#include "binding/binding_error.h"
#include "binding/testing/interface_info.h"

#include <gtest/gtest.h>

namespace {

using BindingTesting::Info;

TEST(CallJobVersions, TheChoiceFollowsBothRanges)
{
    struct Row {
        const char* what;
        uint64_t lowest, highest, preselected;
        Binding::InterfaceList peer;
        uint32_t code;
        uint64_t selected;
    } rows[] = {
        {"[2..3] against [1..1]", 2, 3, ~0ull, {Info(500, 1, 1, 0)}, Binding::ErrorCode::kNoAcceptableVersion, ~0ull},
        {"[2..3] against [2..5]", 2, 3, ~0ull, {Info(500, 5, 2, 0)}, 0, 3},
        {"[1..4] against [2..3]", 1, 4, ~0ull, {Info(500, 3, 2, 0)}, 0, 3},
        {"[1..1] against [1..1]", 1, 1, ~0ull, {Info(500, 1, 1, 0)}, 0, 1},
        {"[3..4] against [1..2]", 3, 4, ~0ull, {Info(500, 2, 1, 0)}, Binding::ErrorCode::kNoAcceptableVersion, ~0ull},
        {"the component missing", 1, 2, ~0ull, {Info(501, 2, 1, 0)}, Binding::ErrorCode::kComponentNotServed, ~0ull},
        {"an empty list", 1, 2, ~0ull, {}, Binding::ErrorCode::kComponentNotServed, ~0ull},
        {"preselected: the list is not asked", 1, 2, 2, {}, 0, 2},
        {"the first entry of the component counts", 1, 3, ~0ull, {Info(500, 2, 1, 0), Info(500, 3, 1, 0)}, 0, 2},
    };
    for (const Row& r : rows) {
        Binding::Detail::MethodDescriptor d(500, 1, "Test", "Call", r.highest, r.lowest);
        d.SelectedVersion = r.preselected;
        uint32_t value = 7;
        std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<uint32_t>(d, {value, "value", 0});
        Common::Error e = Binding::NegotiateVersion(*request, r.peer);
        EXPECT_EQ(e.Code(), r.code) << r.what;
        EXPECT_EQ(request->GetSelectedVersion(), r.selected) << r.what;
    }
}

}  // namespace
