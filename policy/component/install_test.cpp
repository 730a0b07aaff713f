// The owner lookup that policy management installs for the task manager: a policy's owner
// from the attached policy manager's GetList, none for an unknown policy or without a
// policy manager, its failure passed on.
#include "policy/component/install.h"

#include "policy/binding/policy_manager.h"
#include "tasks/user_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;

// The GUIDs differ only in their last digit. ListingManager lists a policy for the first and none
// for the second.
const Common::GUID kKnown = Common::Guid::ParseOrThrow("0000000C-0000-0000-0000-000000000001");
const Common::GUID kUnknown = Common::Guid::ParseOrThrow("0000000C-0000-0000-0000-000000000002");

// Only GetList has behaviour here, as it is the one operation the lookup uses. The others just
// return success so that the class can be instantiated.
class ListingManager : public PolicyManager {
public:
    Common::Error GetIDs(GuidList&, const PolicyFilter&) const override { return Common::Error(); }
    Common::Error GetList(const GuidList& ids, const GetPolicyListFilter& filter, PolicyList& result) const override
    {
        // Recorded before the failure check, so a call that is made to fail is counted as well.
        asked.push_back(ids);
        onlyNames = filter.OnlyNames;
        if (failure.IsFailure())
            return failure;
        for (const Common::GUID& id : ids) {
            // An unknown id is skipped without an error. GetList then succeeds with an empty list,
            // which GetOwner turns into false.
            if (id != kKnown)
                continue;
            Policy p;
            p.ID = id;
            p.Owner.UID = u"S-1-22-1-1000";
            p.Owner.Name = u"alice";
            result.push_back(p);
        }
        return Common::Error();
    }
    Common::Error Deploy(const Policy&) override { return Common::Error(); }
    Common::Error Apply(const Common::GUID&, const Common::GUID&) override { return Common::Error(); }
    Common::Error Revoke(const Common::GUID&, const Common::GUID&) override { return Common::Error(); }
    Common::Error Remove(const Common::GUID&) override { return Common::Error(); }
    Common::Error Update(const Policy&) override { return Common::Error(); }
    Common::Error GetInstanceList(const PolicyFilter&, InstancePolicyInfoVector&) const override
    {
        return Common::Error();
    }

    mutable std::vector<GuidList> asked;
    // Starts as true, so finding false later proves that the lookup asked with a default filter,
    // for more than the names.
    mutable bool onlyNames = true;
    Common::Error failure;
};

class OwnerLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Install keeps a lookup that is already set, so the old one must be taken out first or
        // the tests would run against it. It is kept and put back in TearDown.
        m_previous = TaskManagement::SetPolicyOwnerLookup(nullptr);
        Install();
        lookup = TaskManagement::GetPolicyOwnerLookup();
        ASSERT_TRUE(lookup);
    }
    void TearDown() override
    {
        // The attached pointer is global and would outlive this fixture's manager. If the test has
        // detached it already, this does nothing.
        DetachOwnerLookup(&manager);
        TaskManagement::SetPolicyOwnerLookup(m_previous);
    }

    ListingManager manager;
    boost::shared_ptr<TaskManagement::PolicyOwnerLookup> lookup;

private:
    boost::shared_ptr<TaskManagement::PolicyOwnerLookup> m_previous;
};

TEST_F(OwnerLookupTest, TheOwnerComesFromTheListOfTheOnePolicy)
{
    AttachOwnerLookup(&manager);
    Core::User owner;
    ASSERT_TRUE(lookup->GetOwner(kKnown, owner));
    EXPECT_EQ(owner.UID, u"S-1-22-1-1000");
    EXPECT_EQ(owner.Name, u"alice");
    ASSERT_EQ(manager.asked.size(), 1u);
    EXPECT_EQ(manager.asked[0], GuidList{kKnown});
    EXPECT_FALSE(manager.onlyNames);

    Core::User none;
    EXPECT_FALSE(lookup->GetOwner(kUnknown, none));
    // When no owner is found, the caller's user is left as it was.
    EXPECT_EQ(none, Core::User());
}

TEST_F(OwnerLookupTest, WithoutAPolicyManagerNoPolicyIsKnownAndItsFailurePasses)
{
    Core::User owner;
    EXPECT_FALSE(lookup->GetOwner(kKnown, owner));

    AttachOwnerLookup(&manager);
    ListingManager other;
    DetachOwnerLookup(&other);  // not the one attached: stays
    manager.failure = Common::Error(1, 0xA2002A, "denied");
    try {
        // The failure must come out as an exception with its code intact; a plain false would look
        // like an unknown policy.
        lookup->GetOwner(kKnown, owner);
        ADD_FAILURE() << "nothing thrown";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0xA2002Au);
    }
    DetachOwnerLookup(&manager);
    EXPECT_FALSE(lookup->GetOwner(kKnown, owner));

    // A second install keeps the lookup in place.
    Install();
    // Compares the pointers: a second lookup object, even one that behaves the same, would fail
    // here.
    EXPECT_EQ(TaskManagement::GetPolicyOwnerLookup(), lookup);
}

}  // namespace
