#pragma once
// PolicyManagement::PolicyEventPublisher: the backup-plan events that the policy logic
// raises, each a typed event of Category 1 and Severity 2 whose RawData packs its data in
// the field "PackedObject" (text XML with the declaration), sent with the context entries
// "PolicyID" and "InstanceID" (the plan's GUIDs as text, upper case, no braces):
//
//   PlanCreated       (6, 12)  Events::BackupPlan         the plan, its policy's IsCentralized
//   PlanRemoved       (6, 13)  Events::BackupPlanRemoved  the plan's ID
//   PlanUpdated       (6, 14)  Events::BackupPlan         reset by an update of its policy
//   PlanStateChanged  (6, 15)  Events::BackupPlan         its computed numbers changed
//
// A Common::Error of the sender passes to the caller. No lock: the sender may be used from
// any thread.
#include "events/event_sender.h"
#include "events/typed_event.h"
#include "policy/records/policy.h"
#include "policy/records/small_records.h"

#include <memory>

namespace ComponentManagement {
class ComponentManager;
}

namespace Serialization {
template <>
struct Form<PolicyManagement::Events::BackupPlan>
    : WrittenForm<PolicyManagement::Events::BackupPlan, 0, PolicyManagement::SaveBackupPlanEventObject> {};
template <>
struct Form<PolicyManagement::Events::BackupPlanRemoved>
    : WrittenForm<PolicyManagement::Events::BackupPlanRemoved, 0, PolicyManagement::SaveBackupPlanRemoved> {};
}  // namespace Serialization

namespace PolicyManagement {

typedef EventManagement::TypedEvent<6, 12, Events::BackupPlan> BackupPlanCreatedEvent;
typedef EventManagement::TypedEvent<6, 13, Events::BackupPlanRemoved> BackupPlanRemovedEvent;
typedef EventManagement::TypedEvent<6, 14, Events::BackupPlan> BackupPlanUpdatedEvent;
typedef EventManagement::TypedEvent<6, 15, Events::BackupPlan> BackupPlanStateChangedEvent;

class PolicyEventPublisher {
public:
    // Sends through `sender`, which it owns.
    explicit PolicyEventPublisher(std::unique_ptr<EventManagement::EventSender> sender);
    // Sends through the event manager of the component manager.
    explicit PolicyEventPublisher(ComponentManagement::ComponentManager& manager);

    void PlanCreated(const InstancePolicyInfo& plan, const Policy& policy);
    void PlanUpdated(const InstancePolicyInfo& plan, const Policy& policy);
    void PlanStateChanged(const InstancePolicyInfo& plan, const Policy& policy);
    void PlanRemoved(const InstancePolicyInfo& plan);

private:
    void Send(const EventManagement::Event& event, const InstancePolicyInfo& plan);

    std::unique_ptr<EventManagement::EventSender> m_sender;
};

}  // namespace PolicyManagement
