/*
 * Turns each change of a backup plan into a typed event and passes it to the one sender that the
 * object owns. Created, updated and state-changed events share a payload built from the plan and
 * its policy; a removal carries only the plan's ID and so needs no policy. All four go through
 * Send, which adds the context entries.
 */
#include "policy/events/policy_event_publisher.h"

#include "common/text.h"

namespace PolicyManagement {

namespace {

Events::BackupPlan PlanData(const InstancePolicyInfo& plan, const Policy& policy)
{
    Events::BackupPlan data;
    data.BackupPlanObject = plan;
    data.IsCentralized = policy.IsCentralized;
    return data;
}

}  // namespace

PolicyEventPublisher::PolicyEventPublisher(std::unique_ptr<EventManagement::EventSender> sender)
    : m_sender(std::move(sender))
{
}

PolicyEventPublisher::PolicyEventPublisher(ComponentManagement::ComponentManager& manager)
    : m_sender(EventManagement::CreateEventSender(manager))
{
}

// The policy and instance come from the plan itself, so a removal, whose data names neither, still
// tells a receiver which pair it concerned.
void PolicyEventPublisher::Send(const EventManagement::Event& event, const InstancePolicyInfo& plan)
{
    Serialization::ParametersMap context;
    context["PolicyID"] = Common::WidenAscii(Common::GuidToString(plan.Policy));
    context["InstanceID"] = Common::WidenAscii(Common::GuidToString(plan.Instance));
    m_sender->Send(event, context);
}

void PolicyEventPublisher::PlanCreated(const InstancePolicyInfo& plan, const Policy& policy)
{
    Send(BackupPlanCreatedEvent(PlanData(plan, policy)), plan);
}

void PolicyEventPublisher::PlanUpdated(const InstancePolicyInfo& plan, const Policy& policy)
{
    Send(BackupPlanUpdatedEvent(PlanData(plan, policy)), plan);
}

void PolicyEventPublisher::PlanStateChanged(const InstancePolicyInfo& plan, const Policy& policy)
{
    Send(BackupPlanStateChangedEvent(PlanData(plan, policy)), plan);
}

void PolicyEventPublisher::PlanRemoved(const InstancePolicyInfo& plan)
{
    Events::BackupPlanRemoved data;
    data.BackupPlanID = plan.ID;
    Send(BackupPlanRemovedEvent(data), plan);
}

}  // namespace PolicyManagement
