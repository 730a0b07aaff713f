// Method descriptors and interface versions, component infos and their registry,
// return-code errors.
#include "binding/binding_error.h"
#include "binding/component_info.h"
#include "binding/method_descriptor.h"
#include "binding/return_code_error.h"
#include "common/message_catalogue.h"
#include "common/testing/test_catalogue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Binding::Detail::MethodDescriptor;
using Binding::Detail::kVersionNotSelected;

const uint64_t kAll = kVersionNotSelected;

// The version error: 0xAD0017 with catalogue text 549 held by number.
void ExpectVersionError(const Common::Error& e)
{
    EXPECT_EQ(e.Code(), 0xAD0017u);
    uint32_t number = 0;
    EXPECT_TRUE(e.CatalogueNumber(number));
    EXPECT_EQ(number, 549u);
}

TEST(MethodDescriptor, ConstructionSetsNoVersionAndNamesTheCallFields)
{
    MethodDescriptor d(132, 2, "EventManager", "CreateQueue", 1, 1);
    EXPECT_EQ(d.ComponentId, 132u);
    EXPECT_EQ(d.MethodId, 2u);
    EXPECT_EQ(d.HighestVersion, 1u);
    EXPECT_EQ(d.LowestVersion, 1u);
    EXPECT_EQ(d.SelectedVersion, kAll);
    EXPECT_FALSE(d.IsVersionSelected());
    EXPECT_EQ(d.RequestFieldName(), "request_EventManager_CreateQueue");
    EXPECT_EQ(d.ReplyFieldName(), "reply_EventManager_CreateQueue");

    MethodDescriptor empty;
    EXPECT_EQ(empty.ComponentId, 0u);
    EXPECT_EQ(empty.MethodId, 0u);
    EXPECT_TRUE(empty.ComponentName.empty());
    EXPECT_TRUE(empty.MethodName.empty());
    EXPECT_EQ(empty.HighestVersion, kAll);
    EXPECT_EQ(empty.LowestVersion, kAll);
    EXPECT_EQ(empty.SelectedVersion, kAll);
}

// Setting the selected version: a descriptor [lowest, highest] with a version already set
// (or none), the version set, and what follows.
TEST(MethodDescriptor, SetSelectedVersionTable)
{
    struct Case {
        uint64_t highest, lowest, before, set;
        bool fails;
        uint64_t after;
    } cases[] = {
        {1, 1, kAll, 1, false, 1},
        {1, 1, kAll, 2, true, kAll},
        {1, 1, kAll, 0, true, kAll},
        // The value it already has never fails, even outside the range.
        {1, 1, kAll, kAll, false, kAll},
        {3, 2, kAll, 2, false, 2},
        {3, 2, kAll, 3, false, 3},
        {3, 2, kAll, 4, true, kAll},
        {3, 2, 3, 3, false, 3},
        {3, 2, 3, 2, false, 2},
        {3, 2, 3, kAll, true, 3},
        // Unsigned comparison: a huge version is above the range, not below.
        {5, 1, kAll, 0x8000000000000000ull, true, kAll},
    };
    for (const Case& c : cases) {
        MethodDescriptor d(7, 1, "C", "M", c.highest, c.lowest);
        d.SelectedVersion = c.before;
        bool failed = false;
        try {
            Binding::Detail::SetSelectedVersion(d, c.set);
        } catch (const Common::Error& e) {
            failed = true;
            ExpectVersionError(e);
        }
        EXPECT_EQ(failed, c.fails) << c.highest << " " << c.lowest << " set " << c.set;
        EXPECT_EQ(d.SelectedVersion, c.after) << c.highest << " " << c.lowest << " set " << c.set;
    }
}

// Choosing the version of a call against the serving side's range.
TEST(MethodDescriptor, ChooseInterfaceVersionTable)
{
    struct Case {
        uint64_t highest, lowest, peerVersion, peerMin;
        bool fails;
        uint64_t chosen;
    } cases[] = {
        {3, 2, 1, 1, true, 0},
        {3, 2, 5, 2, false, 3},
        {1, 1, 1, 1, false, 1},
        {3, 1, 2, 1, false, 2},
        // The peer serves only newer versions than the caller understands.
        {2, 1, 5, 3, true, 0},
        {3, 1, 5, 3, false, 3},
        // A peer whose range is empty.
        {5, 1, 2, 3, true, 0},
    };
    for (const Case& c : cases) {
        bool failed = false;
        uint64_t chosen = 0;
        try {
            chosen = Binding::Detail::ChooseInterfaceVersion(c.highest, c.lowest, c.peerVersion, c.peerMin);
        } catch (const Common::Error& e) {
            failed = true;
            ExpectVersionError(e);
        }
        EXPECT_EQ(failed, c.fails) << c.highest << " " << c.lowest << " peer " << c.peerVersion << " " << c.peerMin;
        if (!c.fails) {
            EXPECT_EQ(chosen, c.chosen);
        }
    }
}

TEST(MethodDescriptor, NegotiationSelectsOnceAndKeepsASelectedVersion)
{
    MethodDescriptor d(144, 3, "TaskManager", "GetTask", 3, 2);
    EXPECT_EQ(Binding::Detail::NegotiateInterfaceVersion(d, 5, 2), 3u);
    EXPECT_EQ(d.SelectedVersion, 3u);
    // Already selected: another peer range does not move it.
    EXPECT_EQ(Binding::Detail::NegotiateInterfaceVersion(d, 2, 1), 3u);

    MethodDescriptor old(144, 3, "TaskManager", "GetTask", 3, 2);
    try {
        Binding::Detail::NegotiateInterfaceVersion(old, 1, 1);
        ADD_FAILURE() << "no acceptable version was accepted";
    } catch (const Common::Error& e) {
        ExpectVersionError(e);
    }
    EXPECT_FALSE(old.IsVersionSelected());
}

// ---- component infos ----------------------------------------------------------------------

struct InfoRow {
    uint32_t number;
    const Core::ComponentInfo* info;
    uint32_t methods;
    uint64_t highest;
    bool infrastructural;
};

std::vector<InfoRow> ModuleInfos()
{
    using namespace Core;
    return {
        {17, &ComponentInfoImpl<17>::Instance(), 1, 1, false},
        {129, &ComponentInfoImpl<129>::Instance(), 5, 2, false},
        {132, &ComponentInfoImpl<132>::Instance(), 5, 1, true},
        {143, &ComponentInfoImpl<143>::Instance(), 4, 2, true},
        {144, &ComponentInfoImpl<144>::Instance(), 10, 3, false},
        {145, &ComponentInfoImpl<145>::Instance(), 5, 3, false},
        {146, &ComponentInfoImpl<146>::Instance(), 10, 2, false},
        {149, &ComponentInfoImpl<149>::Instance(), 20, 3, false},
        {154, &ComponentInfoImpl<154>::Instance(), 12, 3, false},
        {161, &ComponentInfoImpl<161>::Instance(), 20, 3, false},
        {162, &ComponentInfoImpl<162>::Instance(), 8, 3, false},
        {163, &ComponentInfoImpl<163>::Instance(), 2, 3, false},
        {167, &ComponentInfoImpl<167>::Instance(), 2, 1, false},
        {178, &ComponentInfoImpl<178>::Instance(), 5, 1, true},
        {179, &ComponentInfoImpl<179>::Instance(), 4, 3, false},
        {182, &ComponentInfoImpl<182>::Instance(), 2, 3, false},
        {186, &ComponentInfoImpl<186>::Instance(), 2, 1, true},
        {189, &ComponentInfoImpl<189>::Instance(), 12, 3, false},
        {192, &ComponentInfoImpl<192>::Instance(), 1, 1, false},
        {198, &ComponentInfoImpl<198>::Instance(), 1, 1, false},
        {202, &ComponentInfoImpl<202>::Instance(), 9, 3, false},
        {205, &ComponentInfoImpl<205>::Instance(), 9, 2, true},
        {219, &ComponentInfoImpl<219>::Instance(), 1, 2, false},
        {221, &ComponentInfoImpl<221>::Instance(), 1, 2, true},
        {225, &ComponentInfoImpl<225>::Instance(), 1, 1, false},
    };
}

TEST(ComponentInfo, TheModuleTable)
{
    for (const InfoRow& row : ModuleInfos()) {
        const Core::ComponentInfo& info = *row.info;
        EXPECT_EQ(info.GetComponentId(), row.number);
        EXPECT_EQ(info.IsInfrastructural(), row.infrastructural) << row.number;
        EXPECT_EQ(info.GetHighestVersion(), row.highest) << row.number;
        EXPECT_EQ(info.GetLowestVersion(), 1u) << row.number;
        EXPECT_EQ(info.GetGracefulCancel(), 0u) << row.number;
        for (uint32_t m = 1; m <= row.methods; ++m) {
            Common::Error result(1, 1);
            uint64_t entry = 0;
            info.GetMethodInfo(result, m, entry);
            EXPECT_TRUE(result.IsSuccess()) << row.number << " method " << m;
            // Low word 0, high word 1.
            EXPECT_EQ(entry, 0x0000000100000000ull) << row.number << " method " << m;
            EXPECT_EQ(Core::MethodEntryAccessKind(entry), 0u);
            EXPECT_EQ(Core::MethodEntryImpersonation(entry), 1u);
        }
        // 0 and one past the last method.
        for (uint32_t m : {0u, row.methods + 1, 0xFFFFFFFFu}) {
            Common::Error result;
            uint64_t entry = 0x1234;
            info.GetMethodInfo(result, m, entry);
            EXPECT_EQ(result.Code(), 0xB9000Cu) << row.number << " method " << m;
            EXPECT_EQ(entry, 0x1234u) << "the entry is left alone";
        }
    }
}

TEST(ComponentInfo, EachInfoRaisesFromASiteOfItsOwn)
{
    Common::Error a, b;
    uint64_t entry = 0;
    Core::ComponentInfoImpl<132>::Instance().GetMethodInfo(a, 6, entry);
    Core::ComponentInfoImpl<143>::Instance().GetMethodInfo(b, 0, entry);
    EXPECT_EQ(a.Code(), 0xB9000Cu);
    EXPECT_EQ(b.Code(), 0xB9000Cu);
    EXPECT_NE(a.Site(), b.Site());
}

TEST(ComponentInfo, OneInstancePerNumber)
{
    EXPECT_EQ(&Core::ComponentInfoImpl<132>::Instance(), &Core::ComponentInfoImpl<132>::Instance());
}

TEST(ComponentInfo, TheModuleRegistersTheComponentsItCalls)
{
    const uint32_t called[] = {17, 132, 143, 149, 154, 161, 163, 186, 189, 198, 219, 221};
    for (uint32_t n : called) {
        Core::ComponentInfo* info = Core::FindComponentInfo(n);
        ASSERT_NE(info, nullptr) << n;
        EXPECT_EQ(info->GetComponentId(), n);
    }
    // Components that are only served are not registered.
    for (uint32_t n : {129u, 144u, 145u, 146u, 162u, 205u})
        EXPECT_EQ(Core::FindComponentInfo(n), nullptr) << n;
}

// An info of a number the module does not use, for the registry test.
class TestInfo : public Core::ComponentInfo {
public:
    explicit TestInfo(uint64_t highest) : m_highest(highest) {}
    uint32_t GetComponentId() const override { return 4000; }
    bool IsInfrastructural() const override { return false; }
    void GetMethodInfo(Common::Error& result, uint32_t, uint64_t&) const override { result = Common::Error(); }
    uint64_t GetHighestVersion() const override { return m_highest; }
    uint64_t GetLowestVersion() const override { return 1; }
    uint64_t GetGracefulCancel() const override { return 0; }

private:
    uint64_t m_highest;
};

TEST(ComponentInfo, TheLastRegistrationOfANumberWins)
{
    static TestInfo first(1), second(2);
    Core::RegisterComponentInfo(first);
    EXPECT_EQ(Core::FindComponentInfo(4000), &first);
    Core::RegisterComponentInfo(second);
    EXPECT_EQ(Core::FindComponentInfo(4000), &second);
}

// ---- return-code errors -------------------------------------------------------------------

TEST(ReturnCodeError, CarriesTheFlagAcrossTheWire)
{
    Common::Error e;
    Binding::MakeReturnCodeError(e, 0x1122, 0x00A10005, u"not found");
    EXPECT_EQ(e.Code(), 0x00A10005u);
    EXPECT_EQ(e.Site(), 0x1122u);
    EXPECT_EQ(e.Text(), u"not found");
    EXPECT_TRUE(Binding::IsReturnCode(e));
    EXPECT_NE(e.ParameterNames().find("IsReturnCode"), std::string::npos);

    // The serving side sends the error in its byte form; the caller's copy is still a
    // return code.
    std::vector<uint8_t> bytes = Common::SerializeErrorToBuffer(e);
    Common::Error back;
    ASSERT_TRUE(Common::Error::Deserialize(back, bytes.data(), bytes.size()));
    EXPECT_EQ(back.Code(), 0x00A10005u);
    EXPECT_TRUE(Binding::IsReturnCode(back));
}

TEST(ReturnCodeError, PlainErrorsAndSuccessAreNoReturnCodes)
{
    EXPECT_FALSE(Binding::IsReturnCode(Common::Error(0x1122, 0x00A10005, u"not found")));
    EXPECT_FALSE(Binding::IsReturnCode(Common::Error()));
    Common::Error other(0x1, 0x00A10005);
    other.SetParameter("IsReturnCode", int64_t(2));
    EXPECT_FALSE(Binding::IsReturnCode(other));

    Common::Error e(7, 7);
    Binding::MakeReturnCodeError(e, 0x1122, 0, u"ignored");
    EXPECT_TRUE(e == Common::Error::NoError());
    EXPECT_FALSE(Binding::IsReturnCode(e));
}

TEST(ReturnCodeError, CatalogueTextsAreHeldByNumber)
{
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{549, u"version text"}}).IsSuccess());

    Common::Error e;
    Binding::MakeReturnCodeError(e, 0x1, 0x00A10006, Common::MessageCatalogue::Text(549));
    uint32_t number = 0;
    EXPECT_TRUE(e.CatalogueNumber(number));
    EXPECT_EQ(number, 549u);
    EXPECT_TRUE(Binding::IsReturnCode(e));
}

}  // namespace
