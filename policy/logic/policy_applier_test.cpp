// The built-in applier proxies: a fresh applier for every call, given the component manager
// before it applies, its failures (returned or thrown) as the result; the keys the
// proxies answer; and the hook of the built-in appliers.
#include "policy/logic/policy_applier.h"

#include "core/service/component_manager.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;

// One log shared by all appliers: the proxy makes and destroys them itself, so a test never holds
// one to ask.
std::vector<std::string>& Steps()
{
    static std::vector<std::string> steps;
    return steps;
}

// Each object numbers itself, so that the steps show which object did what.
class CountingApplier {
public:
    // Class-wide, because the proxy constructs its applier without arguments: a test can steer it
    // only through statics.
    static int made;
    static Common::Error result;
    static bool throwInSetComponents;

    // The counter rises before it is stored, so the first applier after a reset is number 1.
    CountingApplier() : m_number(++made) { Steps().push_back("made " + std::to_string(m_number)); }
    // Logs the end of the object, which shows that it is destroyed before the proxy's Apply
    // returns, also when a step throws.
    ~CountingApplier() { Steps().push_back("gone " + std::to_string(m_number)); }
    void SetComponents(ComponentManagement::ComponentManager* manager)
    {
        Steps().push_back("components " + std::to_string(m_number) + (manager ? " set" : " null"));
        if (throwInSetComponents)
            throw Common::Error(1, 0xA2000F, "no disk manager");
    }
    Common::Error Apply(const Policy& policy, const Common::GUID& instanceId)
    {
        Steps().push_back("apply " + std::to_string(m_number) + " " + Common::GuidToString(policy.ID) + " " +
                          Common::GuidToString(instanceId));
        return result;
    }

private:
    int m_number;
};
int CountingApplier::made = 0;
Common::Error CountingApplier::result;
bool CountingApplier::throwInSetComponents = false;

class ProxyTest : public ::testing::Test {
protected:
    // The statics outlive a test, so each test starts by resetting them; otherwise the numbers and
    // steps of an earlier test would show up in the expected lists.
    void SetUp() override
    {
        Steps().clear();
        CountingApplier::made = 0;
        CountingApplier::result = Common::Error();
        CountingApplier::throwInSetComponents = false;
        policy.ID = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
        proxy.SetComponents(&manager);
    }
    // Declared before the proxy and therefore destroyed after it, as the proxy keeps only a plain
    // pointer to the manager.
    Core::ComponentManager manager;
    PolicyApplierProxy<CountingApplier, 3, 1> proxy;
    Policy policy;
    const Common::GUID instance = Common::Guid::ParseOrThrow("11111111-1111-1111-1111-111111111111");
};

TEST_F(ProxyTest, EveryCallWorksOnAFreshApplierThatIsGoneAfterwards)
{
    EXPECT_EQ(proxy.GetSourceKind(), 3u);
    EXPECT_EQ(proxy.GetInstanceType(), 1u);
    EXPECT_TRUE(proxy.Apply(policy, instance).IsSuccess());
    EXPECT_TRUE(proxy.Apply(policy, instance).IsSuccess());
    const std::string ids = "6B29FC40-CA47-1067-B31D-00DD010662DA 11111111-1111-1111-1111-111111111111";
    // "gone 1" stands before "made 2": the first applier has ended before the second call makes
    // its own.
    EXPECT_EQ(Steps(), (std::vector<std::string>{"made 1", "components 1 set", "apply 1 " + ids, "gone 1", "made 2",
                                                 "components 2 set", "apply 2 " + ids, "gone 2"}));
}

TEST_F(ProxyTest, TheAppliersFailureIsTheResultAndNothingIsThrown)
{
    CountingApplier::result = Common::Error(1, 0x900013, "refused");
    Common::Error result = proxy.Apply(policy, instance);
    EXPECT_EQ(result.Code(), 0x900013u);

    // Only the steps are cleared and not the counter, so the next applier is number 2.
    Steps().clear();
    CountingApplier::throwInSetComponents = true;
    result = proxy.Apply(policy, instance);
    EXPECT_EQ(result.Code(), 0xA2000Fu);
    // A failed SetComponents applies nothing.
    EXPECT_EQ(Steps(), (std::vector<std::string>{"made 2", "components 2 set", "gone 2"}));
}

TEST(BuiltInAppliers, NoneUntilAFactoryIsInstalledAndThePreviousComesBack)
{
    // Empties the hook for this test and keeps what was installed, to be put back at the end.
    const BuiltInAppliersFactory before = SetBuiltInAppliersFactory(BuiltInAppliersFactory());
    BuiltInAppliers none = CreateBuiltInAppliers();
    EXPECT_FALSE(none.file || none.centralizedFile || none.disk || none.centralizedDisk);

    SetBuiltInAppliersFactory([] {
        BuiltInAppliers made;
        // Only the disk pointer is filled; the other three stay empty, which the struct allows.
        made.disk = boost::make_shared<PolicyApplierProxy<CountingApplier, 0, 1>>();
        return made;
    });
    // Held to the end of the test, so the proxy made for the comparison below cannot reuse its
    // address.
    BuiltInAppliers one = CreateBuiltInAppliers();
    ASSERT_TRUE(one.disk);
    EXPECT_EQ(one.disk->GetSourceKind(), 0u);
    // Every call makes new proxies.
    EXPECT_NE(CreateBuiltInAppliers().disk, one.disk);
    // Puts the earlier factory back; the returned one is the lambda from above, hence not empty.
    EXPECT_FALSE(SetBuiltInAppliersFactory(before).empty());
}

}  // namespace
