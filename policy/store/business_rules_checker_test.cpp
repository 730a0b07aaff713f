// The business rules against the real store of a fresh state directory.
#include "policy/store/business_rules_checker.h"

#include "common/testing/code_of.h"
#include "policy/records/policy_error.h"
#include "policy/store/testing/store_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using namespace PolicyStoreTesting;
using CommonTesting::CodeOf;

// The stored policy S (stored first) and the policy N whose change is checked.
struct Stored {
    Common::GUID id;
    std::u16string name;
    bool centralized;
    // Becomes Statistics.State of the stored policy, the value the checker judges; 0x10 to 0x1F
    // counts as idle.
    uint32_t state;
    // Store gives each applied policy a plan with the same fixed plan ID, so a case has at most
    // one applied entry.
    bool applied;  // has a backup plan
};

enum Action { kAdd, kUpdate, kRemove };

struct Case {
    const char* name;
    std::vector<Stored> stored;
    Action action;
    std::u16string newName;  // the checked policy's name (ID kPolicyP for update and remove)
    uint32_t sentState;      // the state the caller sends
    // The expected error code, 0 when the check must pass.
    uint32_t code;
    // The policies left after the check, in GuidLess order to match Remaining; Q sorts before P,
    // hence {Q, P} in the table.
    std::list<Common::GUID> remaining;
};

class BusinessRulesTest : public StoreFixture {
protected:
    // Adds the policy straight through the database, past the business rules, so that a case can
    // start from states the checker itself would refuse, such as two local policies of one name.
    void Store(const Stored& s)
    {
        Policy p = MakePolicy(s.id, s.name);
        p.IsCentralized = s.centralized;
        p.Statistics.State = s.state;
        m_db->AddPolicy(p);
        if (s.applied) {
            InstancePolicyInfo plan;
            plan.ID = Id("C0000000-0000-0000-0000-000000000001");
            plan.Policy = s.id;
            plan.Instance = kInstanceA;
            m_db->AddBackupPlan(plan);
        }
    }
    // Sorted so that the comparison does not depend on the order in which the store returns the
    // IDs.
    std::list<Common::GUID> Remaining()
    {
        std::list<Common::GUID> ids = m_db->GetPolicyIDs(PolicyFilter());
        ids.sort(Common::GuidLess);
        return ids;
    }
};

// Each row sets up the store, runs one check and compares both the error code and the policies
// left. The second comparison shows whether a namesake gave way: renaming P onto the unapplied Q
// leaves {P}, while the same rename with P in state 0x20 fails and leaves {Q, P}. The checker only
// checks, so a passed add does not store the new policy and a passed remove still leaves P in
// place.
TEST_F(BusinessRulesTest, Rules)
{
    // Short names for the table; R is not among them because it is only the ID of a policy to be
    // added and never stored.
    const Common::GUID P = kPolicyP, Q = kPolicyQ;
    const Case cases[] = {
        {"add: empty name", {}, kAdd, u"", 0x10, ErrorCode::kEmptyName, {}},
        {"add: a free name", {{Q, u"Other", false, 0x10, false}}, kAdd, u"Nightly", 0x10, 0, {Q}},
        {"add: the name of an unapplied local policy, which goes", {{Q, u"Nightly", false, 0x10, false}}, kAdd,
         u"Nightly", 0x10, 0, {}},
        {"add: the name of an applied local policy", {{Q, u"Nightly", false, 0x10, true}}, kAdd, u"Nightly", 0x10,
         ErrorCode::kNameTaken, {Q}},
        {"add: the name of a centralized policy", {{Q, u"Nightly", true, 0x10, false}}, kAdd, u"Nightly", 0x10, 0,
         {Q}},
        {"add: names differing in case", {{Q, u"nightly", false, 0x10, false}}, kAdd, u"Nightly", 0x10, 0, {Q}},
        {"update: empty name", {{P, u"Nightly", false, 0x10, false}}, kUpdate, u"", 0x10, ErrorCode::kEmptyName, {P}},
        {"update: state 0x15", {{P, u"Nightly", false, 0x15, false}}, kUpdate, u"Nightly", 0x15, 0, {P}},
        {"update: state 0x20", {{P, u"Nightly", false, 0x20, false}}, kUpdate, u"Nightly", 0x20,
         ErrorCode::kUpdateWhileRunning, {P}},
        {"update: state 0x05", {{P, u"Nightly", false, 0x05, false}}, kUpdate, u"Nightly", 0x05,
         ErrorCode::kUpdateWhileRunning, {P}},
        {"update: the stored state counts, not the one sent", {{P, u"Nightly", false, 0x20, false}}, kUpdate,
         u"Nightly", 0x10, ErrorCode::kUpdateWhileRunning, {P}},
        {"update: a centralized policy in any state", {{P, u"Nightly", true, 0x20, false}}, kUpdate, u"Nightly", 0x20,
         0, {P}},
        {"update: keeping its name looks for no namesake", {{P, u"Nightly", false, 0x10, false}, {Q, u"Nightly", false,
         0x10, false}}, kUpdate, u"Nightly", 0x10, 0, {Q, P}},
        {"update: renamed onto an unapplied local policy, which goes", {{P, u"Nightly", false, 0x10, false}, {Q,
         u"Weekly", false, 0x10, false}}, kUpdate, u"Weekly", 0x10, 0, {P}},
        {"update: renamed onto an applied local policy", {{P, u"Nightly", false, 0x10, false}, {Q, u"Weekly", false,
         0x10, true}}, kUpdate, u"Weekly", 0x10, ErrorCode::kNameTaken, {Q, P}},
        {"update: a later failing check leaves the namesake", {{P, u"Nightly", false, 0x20, false}, {Q, u"Weekly",
         false, 0x10, false}}, kUpdate, u"Weekly", 0x10, ErrorCode::kUpdateWhileRunning, {Q, P}},
        {"update: a policy that is not stored", {}, kUpdate, u"Nightly", 0x10, ErrorCode::kPolicyNotFound, {}},
        {"remove: state 0x15", {{P, u"Nightly", false, 0x15, false}}, kRemove, u"", 0, 0, {P}},
        {"remove: state 0x20", {{P, u"Nightly", false, 0x20, false}}, kRemove, u"", 0,
         ErrorCode::kRemoveWhileRunning, {P}},
        {"remove: state 0x05", {{P, u"Nightly", false, 0x05, false}}, kRemove, u"", 0,
         ErrorCode::kRemoveWhileRunning, {P}},
        {"remove: a centralized policy in any state", {{P, u"Nightly", true, 0x05, false}}, kRemove, u"", 0, 0, {P}},
        {"remove: a policy that is not stored", {}, kRemove, u"", 0, ErrorCode::kPolicyNotFound, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store, so it is emptied first. GetPolicyIDs returns a list of its
        // own, which the removals do not disturb.
        for (const Common::GUID& id : m_db->GetPolicyIDs(PolicyFilter()))
            m_db->RemovePolicy(id);
        // Removing a policy leaves its plans behind. Without this line the plan from an earlier
        // row would still count for Q, and the row that renames P onto an unapplied Q would get
        // kNameTaken instead of 0. Only Q is ever applied in the table; a row that applies another
        // policy needs its plan removed here too.
        m_db->RemoveBackupPlans(kPolicyQ, kInstanceA);
        for (const Stored& s : c.stored)
            Store(s);
        std::unique_ptr<BusinessRulesChecker> checker = CreateBusinessRulesChecker(m_db);
        // An add uses an ID that is not stored, while an update must name P, whose stored form the
        // checker looks up.
        Policy checked = MakePolicy(c.action == kAdd ? kPolicyR : kPolicyP, c.newName);
        checked.Statistics.State = c.sentState;
        uint32_t code = 0;
        switch (c.action) {
        case kAdd: code = CodeOf([&] { checker->CheckAdd(checked); }); break;
        case kUpdate: code = CodeOf([&] { checker->CheckUpdate(checked); }); break;
        // A removal passes only the ID, so newName and sentState have no effect in those rows.
        case kRemove: code = CodeOf([&] { checker->CheckRemove(kPolicyP); }); break;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Remaining(), c.remaining);
    }
}

// Drives the finder by hand over one local and one centralized policy of the same name, without a
// database.
TEST(PolicyFinderTest, ModesAndExactNames)
{
    Policy local, central;
    local.ID = kPolicyP;
    local.Name = u"Nightly";
    central.ID = kPolicyQ;
    central.Name = u"Nightly";
    central.IsCentralized = true;
    struct Case {
        uint32_t mode;
        std::u16string name;
        bool found;
        // The row with the name in capitals finds nothing but still reports P, the last policy
        // compared. Mode 3 compares none, so its ID stays null.
        Common::GUID id;
    } cases[] = {
        {PolicyFinder::kLocal, u"Nightly", true, kPolicyP},
        {PolicyFinder::kCentralized, u"Nightly", true, kPolicyQ},
        {PolicyFinder::kAll, u"Nightly", true, kPolicyP},
        {PolicyFinder::kLocal, u"NIGHTLY", false, kPolicyP},
        {3, u"Nightly", false, Common::GUID()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        PolicyFinder finder(c.name, c.mode);
        // Asks Continue before each Visit, as Browse does. With kAll the local policy matches
        // first and the centralized one is not visited, so the ID is that of P.
        for (const Policy* p : {&local, &central})
            if (finder.Continue())
                finder.Visit(*p);
        EXPECT_EQ(finder.Found(), c.found);
        EXPECT_EQ(finder.ID(), c.id);
        EXPECT_EQ(finder.Continue(), !c.found);
    }
}

}  // namespace
