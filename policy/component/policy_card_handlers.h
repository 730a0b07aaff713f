#pragma once
// The sync site's handlers of the policy manager's cards: DB::PolicyHandler for policies
// (card type 4) and DB::BackupPlanHandler for backup plans (card type 6). Each unpacks the
// card's object (one XML packet holding the record in the field "name"), hands it to the
// policy logic with the store it was given, and answers the management server with a
// confirmation card (type 8, verb 1, a fresh random ID; "ObjectID", "Operation",
// "HandleResult") where the server waits for one.
//
//   policy, verb 1   deploys the policy; one of the same ID that is stored and local
//                    (not centralized) is replaced (RedeployPolicy), after a level-3 notice
//                    of component 162, number 36 (catalogue text 1850); no confirmation
//   policy, verb 2   updates the policy with Statistics State 16; confirmation, Operation 3
//   policy, verb 4   removes the policy; no confirmation
//   plan, verb 1     creates the plan; confirmation, Operation 1; on success the stored
//                    plan follows as a verb-2 card (its computed State and Status)
//   plan, verb 4     revokes the plan; confirmation, Operation 2
//   plan, verb 2     read and ignored; verb 3 (both types) changes nothing
//   plan, a creation cancelled by its deletion before either was handled: confirmation,
//                    Operation 2, no error
// A confirmation carries the outcome (the no-error object on success) and is sent before a
// failure is returned to the site. A card of another type fails with code 1 "Received a card
// of unexpected type", a verb outside 1 to 4 with code 1 "Received a card with unsupported
// verb"; neither changes anything. An object that cannot be read fails with the reader's
// error.
//
// The policy handler also hands the machine-state dump every policy (type 4) and then every
// plan (type 6), as creation cards, and on a reset removes every centralized policy (a
// failure is logged at level 4 and the next is taken); local policies stay.
//
// Locking: each operation holds the logic's policy mutex (PolicyManagerLogic::Mutex), so
// the cards, the component's requests and the task events never interleave. The logic and
// the sync site are not owned and must outlive the handler; Unpublish, or else the
// destructor, unpublishes the handler from the site it was published on (a refusal is logged
// at level 4).
#include "datasync/db/site_card_handler_impl.h"
#include "datasync/sync_site.h"
#include "policy/logic/policy_manager_logic.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy.h"
#include "policy/store/policy_database.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace DataSynchronization {
namespace DB {

// What both handlers share: the card's type and verb checks, the unpacking of the object,
// publication and the unpublication at the end.
template <class T, uint32_t N>
class PolicyCardHandlerBase : public SiteCardHandlerImpl<T, Common::GUID, N> {
public:
    typedef boost::shared_ptr<PolicyManagement::PolicyDatabase> DatabasePtr;

    PolicyCardHandlerBase(PolicyManagement::PolicyManagerLogic* logic, const DatabasePtr& database, SyncSite* site)
        : m_logic(logic), m_database(database), m_site(site)
    {
    }
    ~PolicyCardHandlerBase() override;
    PolicyCardHandlerBase(const PolicyCardHandlerBase&) = delete;
    PolicyCardHandlerBase& operator=(const PolicyCardHandlerBase&) = delete;

    Common::Error HandleCard(const Card& card) override;

    // Publishes the handler on the site for its card type once; the site's refusal is
    // returned and the handler stays unpublished.
    Common::Error Publish(uint32_t component);
    // Takes the handler off the site it was published on (a refusal is logged at level 4).
    // The destructor does it too, but only after the handler's own parts are gone, while the
    // site may still be calling it: an owner unpublishes first, then lets the handler go.
    void Unpublish();
    bool IsPublished() const { return m_publishedOn != nullptr; }

    // The ObjectID of the card being (or last) handled.
    const Common::GUID& CurrentObjectId() const { return m_current; }

protected:
    // The confirmation of the card of `id`; a site that refuses it is thrown.
    void Confirm(const Common::GUID& id, uint32_t operation, const Common::Error& result);

    PolicyManagement::PolicyManagerLogic* m_logic;
    DatabasePtr m_database;
    SyncSite* m_site;

private:
    void Dispatch(const Card& card);
    static T Unpack(const Card& card);

    Common::GUID m_current;
    SyncSite* m_publishedOn = nullptr;
};

class PolicyHandler : public PolicyCardHandlerBase<PolicyManagement::Policy, CardType::kPolicy> {
public:
    using PolicyCardHandlerBase::PolicyCardHandlerBase;

    void OnCreate(const PolicyManagement::Policy& policy) override;
    void OnAssign(const PolicyManagement::Policy& policy) override;
    void OnDelete(const Common::GUID& id, const Card& card) override;

protected:
    void PublishInformationalCards(CardPublisher&) override {}
    void PublishDumpCards(CardPublisher& publisher) override;
    void ResetState() override;

private:
    bool IsStoredLocally(const Common::GUID& id);
};

class BackupPlanHandler : public PolicyCardHandlerBase<PolicyManagement::InstancePolicyInfo, CardType::kBackupPlan> {
public:
    using PolicyCardHandlerBase::PolicyCardHandlerBase;

    void OnCreate(const PolicyManagement::InstancePolicyInfo& plan) override;
    void OnDelete(const Common::GUID& id, const Card& card) override;
    void OnCreateCancelled(const Common::GUID& id) override;

protected:
    void PublishInformationalCards(CardPublisher&) override {}
    void PublishDumpCards(CardPublisher&) override {}
    void ResetState() override {}
};

// The operations of the confirmations.
enum ConfirmedOperation : uint32_t {
    kPlanCreated = 1,
    kPlanDeleted = 2,
    kPolicyUpdated = 3,
};

}  // namespace DB
}  // namespace DataSynchronization
