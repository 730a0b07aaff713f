#pragma once
// PolicyManagement::PolicyManagerImpl: component 162, "PolicyManager" (interface versions 3
// and 1), the keeper of the machine's backup policies and backup plans. It serves
// PolicyManagement::PolicyManager (policy/binding/policy_manager.h) and owns, from its
// initialisation, the policy store wrapped in the datasync decorator, the business rules,
// the policy logic, the two card handlers of the sync site (types 4 and 6) and the
// subscription to the instance-removed event (3, 3), on which every policy of the removed
// instance is revoked from it (a failed revocation is logged at level 4).
//
// Initialisation takes the protected storage (201), the sync site (178) and the event
// manager (132) by number: without a component manager it fails with 0xA20004 (text 478);
// a sync site that refuses a card handler is logged at level 4 and the component runs
// without that card type; a failed subscription fails the initialisation. The start resets
// the plans left in an active state. Deinitialisation lets go of the card handlers (they
// unpublish themselves) and then of the logic; until initialisation and after
// deinitialisation every method answers 0xA20004. Without an instance manager (129) the
// logic cannot be built: that is logged at level 4, the service still starts, and every
// method answers 0xA2001C (text 1734), with no card handler published.
//
// Callers: Deploy stores the policy as the caller's own local policy (Owner the caller,
// IsCentralized false). Changing, removing, applying and revoking a stored policy is for
// its owner and privileged callers (0xA2000C); listing policies (GetList, which carries the
// account names) is for privileged callers (0xA2002A, reason Win32 error 5). A zero policy
// ID is refused with 0xA2002B (reason Win32 error 87) before the store is asked. Calls
// without an operational context (the service's own) keep full access. A second Apply of
// the same pair fails with 0xA20018 (text 1822); Apply logs its failures at level 3.
//
// Locking: the changes (Deploy, Remove, Apply, Revoke, Update) hold the component's lock,
// then the logic's policy mutex; the reads (GetIDs, GetList, GetInstanceList) hold only the
// policy mutex, which also serialises the card handlers and the task events, so a task
// manager asking for a policy's owner while a card is handled does not wait for a request
// that waits for the card. Every method returns what it catches as a Common::Error.
#include "binding/component.h"
#include "common/sync.h"
#include "core/records/instance.h"
#include "datasync/sync_site.h"
#include "events/client_event_dispatcher.h"
#include "events/typed_event.h"
#include "policy/binding/policy_manager.h"
#include "policy/component/policy_card_handlers.h"
#include "policy/logic/policy_manager_logic.h"
#include "policy/store/business_rules_checker.h"
#include "policy/store/policy_database.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace PolicyManagement {

typedef EventManagement::TypedEvent<InstanceManagement::Events::kInstanceEventType,
                                    InstanceManagement::Events::kInstanceRemoved,
                                    InstanceManagement::Events::InstanceRemoved>
    InstanceRemovedEvent;

class PolicyManagerImpl : public PolicyManager, public ComponentManagement::Component {
public:
    PolicyManagerImpl() = default;
    ~PolicyManagerImpl() override;
    PolicyManagerImpl(const PolicyManagerImpl&) = delete;
    PolicyManagerImpl& operator=(const PolicyManagerImpl&) = delete;

    uint32_t GetNumber() const override { return kPolicyManagerId; }
    std::string GetName() const override;
    uint64_t GetInterfaceVersion() const override { return 3; }
    uint64_t GetSecondVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void Deinitialize() override;
    void PostInitialize() override;

    Common::Error GetIDs(GuidList& result, const PolicyFilter& filter) const override;
    Common::Error GetList(const GuidList& ids, const GetPolicyListFilter& filter, PolicyList& result) const override;
    Common::Error Deploy(const Policy& policy) override;
    Common::Error Apply(const Common::GUID& policyID, const Common::GUID& instanceID) override;
    Common::Error Revoke(const Common::GUID& policyID, const Common::GUID& instanceID) override;
    Common::Error Remove(const Common::GUID& policyId) override;
    Common::Error Update(const Policy& policy) override;
    Common::Error GetInstanceList(const PolicyFilter& filter, InstancePolicyInfoVector& result) const override;

    // The instance-removed event (3, 3).
    Common::Error OnInstanceRemoved(const InstanceRemovedEvent& event);

    // For tests: the card handlers while the component is initialised (null otherwise).
    DataSynchronization::DB::PolicyHandler* GetPolicyHandler() const { return policyHandler.get(); }
    DataSynchronization::DB::BackupPlanHandler* GetBackupPlanHandler() const { return backupPlanHandler.get(); }

private:
    // The logic, or 0xA20004 thrown while there is none.
    boost::shared_ptr<PolicyManagerLogic> Logic() const;

    boost::shared_ptr<PolicyManagerLogic> logic;
    boost::shared_ptr<DataSynchronization::DB::PolicyHandler> policyHandler;
    boost::shared_ptr<DataSynchronization::DB::BackupPlanHandler> backupPlanHandler;
    boost::shared_ptr<PolicyDatabase> database;
    mutable Common::CriticalSection lock;
    std::unique_ptr<BusinessRulesChecker> rules;
    EventManagement::ClientEventDispatcher events;
    // Why there is no logic after the initialisation (no instance manager), else success.
    Common::Error unavailable;
};

}  // namespace PolicyManagement
