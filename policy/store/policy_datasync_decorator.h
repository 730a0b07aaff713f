#pragma once
// DataSynchronization::PolicyDatasyncDecorator: the policy store as the policy manager uses
// it. It forwards every operation to the plain store (policy/store/policy_database.h) and,
// after a change made there, publishes the card that tells the management server of it
// through the sync site (component 178):
//
//   AddPolicy / UpdatePolicy    a local (not centralized) policy: card 4, verb 1 / 2
//   RemovePolicy                a centralized policy: card 4, verb 4, no payload
//   AddBackupPlan / Update...   card 6, verb 1 / 2
//   RemoveBackupPlan(s)         card 6, verb 4, no payload, the ID of the plan given (or of
//                               the first plan of the pair, which the store looks up)
//
// The change comes first. A failure of the store passes as it is and publishes nothing; a
// failure of the site (or of packing the payload) is thrown after the change was made: the
// store keeps it and the caller sees the site's error. The decorator has no lock and no
// state beyond the store it shares and the site, which must outlive it.
//
// The card builders below serve the decorator and the policy manager's card handlers. A
// payload is one XML packet with the UTF-8 byte-order mark and the declaration (flags
// 0x02) holding the record in the field "name" (DataSynchronization::EncodePayload); it is
// packed with no credentials handler installed, so a policy's credential pairs carry their
// passwords in the password-field form, as the server reads them. Every card starts with
// an empty (not null) Object and no Credentials.
#include "common/guid.h"
#include "datasync/card.h"
#include "datasync/site_card_handler.h"
#include "datasync/sync_site.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy.h"
#include "policy/records/small_records.h"
#include "policy/store/policy_database.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <vector>

namespace DataSynchronization {

// ---- card builders ---------------------------------------------------------------------

// Card 4 of the policy with the verb (PERFORM_CREATE or PERFORM_ASSIGN), the packed policy.
Card MakePolicyCard(const PolicyManagement::Policy& policy, StatementType verb);
// Card 4, PERFORM_DELETE, of the policy ID, no payload.
Card MakePolicyDeleteCard(const Common::GUID& policyId);
// Card 6 of the plan with the verb, the packed plan.
Card MakeBackupPlanCard(const PolicyManagement::InstancePolicyInfo& plan, StatementType verb);
// Card 6, PERFORM_DELETE, of the plan ID, no payload.
Card MakeBackupPlanDeleteCard(const Common::GUID& planId);
// Card 8, PERFORM_CREATE, under a fresh random ID (version 4), the packed confirmation.
Card MakeConfirmationCard(const PolicyManagement::CardConfirmation& confirmation);

// ---- helpers of the card handlers --------------------------------------------------------

// The policy's (plan's) PERFORM_CREATE card handed to the consumer of a state dump; nothing
// goes through the site.
void EmitPolicyCard(const PolicyManagement::Policy& policy, CardPublisher& consumer);
void EmitBackupPlanCard(const PolicyManagement::InstancePolicyInfo& plan, CardPublisher& consumer);
// The plan's PERFORM_ASSIGN card published through the site.
void PublishBackupPlanUpdate(const PolicyManagement::InstancePolicyInfo& plan, SyncSite& site);
// The confirmation's card published through the site.
void PublishConfirmation(const PolicyManagement::CardConfirmation& confirmation, SyncSite& site);

// Publishes the card through the site; a failure the site reports is thrown.
void PublishThroughSite(SyncSite& site, const Card& card);

// ---- the decorator -----------------------------------------------------------------------

class PolicyDatasyncDecorator : public PolicyManagement::PolicyDatabase {
public:
    PolicyDatasyncDecorator(boost::shared_ptr<PolicyManagement::PolicyDatabase> database, SyncSite* site);

    void AddPolicy(const PolicyManagement::Policy& policy) override;
    void UpdatePolicy(const PolicyManagement::Policy& policy) override;
    // Reads the policy first (0xA20010 for one that is not stored, before anything changes).
    void RemovePolicy(const Common::GUID& id) override;
    PolicyManagement::Policy GetPolicy(const Common::GUID& id, bool withPasswords) override;
    std::list<Common::GUID> GetPolicyIDs(const PolicyManagement::PolicyFilter& filter) override;
    void GetPolicyList(const std::list<Common::GUID>& ids, std::list<PolicyManagement::Policy>& out) override;
    void CheckUpdateAccess(const Common::GUID& id) override;
    void CheckRemoveAccess(const Common::GUID& id) override;
    void Browse(PolicyManagement::PolicyVisitor& visitor) override;

    void AddBackupPlan(const PolicyManagement::InstancePolicyInfo& plan) override;
    void UpdateBackupPlan(const PolicyManagement::InstancePolicyInfo& plan) override;
    // The first plan of the pair (0xA20017 for none) removed through RemoveBackupPlan.
    void RemoveBackupPlans(const Common::GUID& policyId, const Common::GUID& instanceId) override;
    void RemoveBackupPlan(const PolicyManagement::InstancePolicyInfo& plan) override;
    bool HasBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId) override;
    PolicyManagement::InstancePolicyInfo GetBackupPlan(const Common::GUID& policyId,
                                                       const Common::GUID& instanceId) override;
    PolicyManagement::InstancePolicyInfo GetBackupPlanByID(const Common::GUID& id) override;
    std::list<Common::GUID> GetPolicyInstanceIDs(const Common::GUID& policyId) override;
    std::vector<PolicyManagement::InstancePolicyInfo> GetBackupPlans(
        const PolicyManagement::PolicyFilter& filter) override;

private:
    boost::shared_ptr<PolicyManagement::PolicyDatabase> m_database;
    SyncSite* m_site;
};

// The decorator over the store and the site (not owned; it must outlive the decorator).
boost::shared_ptr<PolicyManagement::PolicyDatabase> CreatePolicyDatasyncDecorator(
    const boost::shared_ptr<PolicyManagement::PolicyDatabase>& database, SyncSite* site);

}  // namespace DataSynchronization
