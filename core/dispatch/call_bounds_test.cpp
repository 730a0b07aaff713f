// The bounds of calls in flight: the counting per session and per local user, places that
// outlive their owner's handle on the bounds, and the settings. The dispatcher's use of them
// is tested in server_dispatcher_test.cpp.
#include "core/dispatch/call_bounds.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/server_dispatcher.h"
#include "platform/state_dir.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <vector>

namespace {

using Core::CallBounds;
using Core::CallLimits;

int64_t Parameter(const Common::Error& e, const char* name)
{
    int64_t value = -1;
    e.GetIntParameter(name, value);
    return value;
}

TEST(CallBounds, EachSessionAndEachLocalUserStayWithinTheirLimits)
{
    boost::shared_ptr<CallBounds> bounds = boost::make_shared<CallBounds>(CallLimits{2, 3});
    std::vector<std::unique_ptr<CallBounds::Place>> held(6);
    EXPECT_TRUE(bounds->Admit(1, u"S-1-22-1-1000", held[0]).IsSuccess());
    EXPECT_TRUE(bounds->Admit(1, u"S-1-22-1-1000", held[1]).IsSuccess());

    std::unique_ptr<CallBounds::Place> refused;
    Common::Error e = bounds->Admit(1, u"S-1-22-1-1000", refused);
    EXPECT_EQ(e.Code(), Core::DispatchErrorCode::kCallsBusy);
    EXPECT_EQ(Parameter(e, "session"), 1);
    EXPECT_EQ(Parameter(e, "calls"), 2);
    EXPECT_EQ(Parameter(e, "limit"), 2);
    EXPECT_FALSE(refused);

    // The same user's other session has the user's last place; then the user's bound holds.
    EXPECT_TRUE(bounds->Admit(2, u"S-1-22-1-1000", held[2]).IsSuccess());
    e = bounds->Admit(2, u"S-1-22-1-1000", refused);
    EXPECT_EQ(e.Code(), Core::DispatchErrorCode::kCallsBusy);
    std::u16string user;
    EXPECT_TRUE(e.GetStringParameter("user", user));
    EXPECT_EQ(user, u"S-1-22-1-1000");
    EXPECT_EQ(Parameter(e, "limit"), 3);
    EXPECT_EQ(bounds->CallsOfSession(2), 1u) << "a refused call takes nothing";

    // Another user, and a caller from the network (no user), count by their sessions only.
    EXPECT_TRUE(bounds->Admit(2, u"S-1-22-1-1001", held[3]).IsSuccess());
    EXPECT_TRUE(bounds->Admit(3, u"", held[4]).IsSuccess());
    EXPECT_TRUE(bounds->Admit(3, u"", held[5]).IsSuccess());
    EXPECT_EQ(bounds->Admit(3, u"", refused).Code(), Core::DispatchErrorCode::kCallsBusy);

    // Places come back as they go, also after the owner let its handle on the bounds go.
    CallBounds* raw = bounds.get();
    bounds.reset();
    held[0].reset();
    EXPECT_EQ(raw->CallsOfSession(1), 1u);
    EXPECT_EQ(raw->CallsOfUser(u"S-1-22-1-1000"), 2u);
    held.clear();
}

TEST(CallBounds, TheLimitsAreSettingsOfAtLeastOne)
{
    CommonTesting::TempDir state("call-bounds-");
    ASSERT_TRUE(state.Made());
    Platform::SetStateDirectory(state.Path());
    CallLimits limits = Core::ReadCallLimits();
    EXPECT_EQ(limits.perSession, 128u);
    EXPECT_EQ(limits.perLocalUser, 1024u);
    auto set = [](const char16_t* name, const Common::RegVariant& value) {
        return Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Core::kDispatcherSettingsKey, 0, name, value)
            .IsSuccess();
    };
    ASSERT_TRUE(set(u"MaxCallsPerSession", Common::RegVariant(uint32_t(0))));
    ASSERT_TRUE(set(u"MaxLocalCallsPerUser", Common::RegVariant(uint32_t(20))));
    limits = Core::ReadCallLimits();
    EXPECT_EQ(limits.perSession, 1u);
    EXPECT_EQ(limits.perLocalUser, 20u);
    // A value of another type gives the default.
    ASSERT_TRUE(set(u"MaxCallsPerSession", Common::RegVariant(std::u16string(u"5"))));
    EXPECT_EQ(Core::ReadCallLimits().perSession, 128u);
}

}  // namespace
