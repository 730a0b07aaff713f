#pragma once
// PolicyManagement::PolicyManagerLogic: the work behind every change of the policy manager
// (component 162). The component and its card handlers hand each deploy, removal, update,
// application and revocation to it together with the store to change: changes through the
// decorated store reach the management server, changes through the plain one do not.
//
// A backup plan is a policy applied to one instance: one plan record in the store and the
// tasks an applier made for it, marked CreatorID = the policy's ID and InstanceID = the
// instance's ID. The logic chooses the applier by (source kind of the policy's backup
// source, Type of the instance), keeps every plan's State, Status, LastRunTime and
// LastBackupTime in step with its tasks (task event (5, 4)), raises the backup-plan events
// (6, 12) to (6, 15), asks the instance manager (component 129) to refresh the instance
// after every change of a plan, and repairs at start the plans left in an active state.
//
// Construction takes the instance manager (129; missing: 0xA2001C, text 1734), the event
// manager (132), the task manager (144) from the component manager, registers the
// backup-source factories, enters the built-in appliers (policy/logic/policy_applier.h)
// and then those of the loaded add-on modules.
//
// Errors (Common::Error, thrown): 0xA20006 (1737) the policy has no backup source or no
// applier serves its pair; 0xA20012 (1777) the instance manager does not know the
// instance; 0xA20021 (1776) plan creation failed, its cause as reason (logged at level 3);
// 0xA20025 (1784) a plan update failed, its cause as reason. The store's errors (0xA20010,
// 0xA2000C, 0xA20017), the task manager's and the appliers' pass unchanged.
//
// Rights: the store grants changes to the policy's owner and privileged callers. Beside the
// store's own checks, DeployPolicy over a stored policy, ApplyPolicy, RedeployPolicy and
// (for a caller with an operational context) RevokePlan check the policy's update or
// removal access before they change anything; a caller with an operational context cannot
// deploy over a centralized policy. Threads without a context keep full access.
//
// Thread safety: one re-entrant mutex of the logic is held by each public operation, so
// the component's calls, the card handlers and the event handler never interleave. Callers
// that hold a lock of their own take it before calling in.
#include "common/guid.h"
#include "common/sync.h"
#include "core/service/addons_loader.h"
#include "core/service/service_addons.h"
#include "events/client_event_dispatcher.h"
#include "events/typed_event.h"
#include "policy/events/policy_event_publisher.h"
#include "policy/logic/instance_manager_access.h"
#include "policy/logic/policy_applier.h"
#include "policy/logic/task_manager_wrapper.h"
#include "policy/records/policy.h"
#include "policy/store/policy_database.h"
#include "tasks/task_event_data.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace PolicyManagement {

typedef EventManagement::TypedEvent<5, 4, TaskManagement::Events::TaskStateChanged> TaskStateChangedEvent;

class PolicyManagerLogic : public Core::AddonHandler<PolicyApplier> {
public:
    typedef boost::shared_ptr<PolicyDatabase> DatabasePtr;

    // The add-on modules of the module's configuration files.
    PolicyManagerLogic(ComponentManagement::ComponentManager* manager, const DatabasePtr& database);
    // The add-ons of the given loader (may be null), which the logic owns.
    PolicyManagerLogic(ComponentManagement::ComponentManager* manager, const DatabasePtr& database,
                       std::unique_ptr<Core::AddonsLoader> addons);
    ~PolicyManagerLogic() override;
    PolicyManagerLogic(const PolicyManagerLogic&) = delete;
    PolicyManagerLogic& operator=(const PolicyManagerLogic&) = delete;

    // Stores the policy with Statistics Status 3, State 16 and no plans.
    void DeployPolicy(const Policy& policy, const DatabasePtr& db);
    // Revokes the policy's plans, removes it and deploys the new version.
    void RedeployPolicy(const Policy& policy, const DatabasePtr& db);
    // Revokes the policy's plans and removes it.
    void DeletePolicy(const Common::GUID& policyId, const DatabasePtr& db);
    // Rewrites the policy, its Statistics as the caller gives them (a server's assign card
    // sets State 16 in them), and renews the tasks of every plan, each of which writes its
    // reset numbers into the policy's Statistics again; a plan that fails puts the old
    // policy record back (the plans renewed before it keep their new tasks).
    void UpdateDeployedPolicy(const Policy& policy, const DatabasePtr& db);
    // A new plan with a fresh random ID for the pair.
    void ApplyPolicy(const Common::GUID& policyId, const Common::GUID& instanceId, const DatabasePtr& db);
    // Stores the plan, has its applier make its tasks and computes its statistics. When the
    // applier or the statistics fail, the tasks it made and the plan go again.
    void CreatePlan(const InstancePolicyInfo& plan, const DatabasePtr& db);
    // Removes the plan's tasks and the plan.
    void RevokePlan(const Common::GUID& planId, const DatabasePtr& db);
    // Plans left in State 17, 18 or 20 become State 16, Status 1 (the logic's own store).
    void RecoverInterruptedPlans();
    // The task event (5, 4): recomputes the statistics of the task's plan and, when they
    // changed, stores them and raises (6, 15).
    Common::Error OnTaskStateChanged(const TaskStateChangedEvent& event);

    // One applier add-on: given the component manager and entered unless its pair is taken.
    void HandleAddon(PolicyApplier& applier) override;

    // The applier of a pair, or null.
    PolicyApplier* FindApplier(uint32_t sourceKind, uint32_t instanceType) const;

    // The policy mutex, for callers that read the store beside the logic's operations.
    Common::CriticalSection& Mutex() { return m_policyLock; }

private:
    typedef std::pair<uint32_t, uint32_t> ApplierKey;

    void Construct();
    void InitAppliers();
    void EnterApplier(PolicyApplier* applier);

    void RevokeAllPlans(const Common::GUID& policyId, const DatabasePtr& db);
    void RevokePlanOfInstance(const Common::GUID& policyId, const Common::GUID& instanceId, const DatabasePtr& db);
    void RemovePlanTasks(const Common::GUID& policyId, const Common::GUID& instanceId);
    void StorePolicy(const Policy& policy, const DatabasePtr& db);
    void UpdatePlan(const InstancePolicyInfo& plan, const Policy& policy, const DatabasePtr& db);
    void ApplyToInstance(const Policy& policy, const Common::GUID& instanceId);
    void ReapplyToInstance(const Policy& policy, const Common::GUID& instanceId);
    void RemoveNewTasks(const TaskManagement::DeployedTaskList& before, const Common::GUID& policyId,
                        const Common::GUID& instanceId);
    void RecomputePlanStatistics(InstancePolicyInfo& plan);

    ComponentManagement::ComponentManager* m_componentManager;
    InstanceManagerAccess m_instanceManager;
    DatabasePtr m_database;
    std::unique_ptr<Core::AddonsLoader> m_addons;
    BuiltInAppliers m_builtIn;
    std::map<ApplierKey, PolicyApplier*> m_appliers;
    boost::shared_ptr<TaskManagerWrapper> m_taskManager;
    boost::shared_ptr<PolicyEventPublisher> m_publisher;
    // Before the subscription, which is ended first and may still be delivering.
    Common::CriticalSection m_policyLock;
    EventManagement::ClientEventDispatcher m_events;
};

}  // namespace PolicyManagement
