#include "policy/store/policy_datasync_decorator.h"

#include "serialization/credential_pair.h"

#include <boost/make_shared.hpp>

#include <utility>

namespace DataSynchronization {

namespace {

using PolicyManagement::InstancePolicyInfo;
using PolicyManagement::Policy;

// The thread's credentials handler is out of the way while a payload is packed: a handler
// left installed by the caller would mask or collect the passwords of the card's policy.
class NoCredentialsHandler {
public:
    NoCredentialsHandler() : m_previous(CustomSerialization::GetCredentialsHandler())
    {
        CustomSerialization::RemoveCredentialsHandler();
    }
    ~NoCredentialsHandler()
    {
        if (m_previous)
            CustomSerialization::InstallCredentialsHandler(m_previous);
    }
    NoCredentialsHandler(const NoCredentialsHandler&) = delete;
    NoCredentialsHandler& operator=(const NoCredentialsHandler&) = delete;

private:
    CustomSerialization::CredentialsHandler* m_previous;
};

// Verb 1, the type and the ID, an empty payload and no credentials.
Card StartCard(uint32_t type, const Common::GUID& id)
{
    return Card(PERFORM_CREATE, id, type, boost::make_shared<Blob>());
}

// A card whose payload is the record as its writer writes it.
template <class T, class Writer>
Card MakeRecordCard(uint32_t type, const Common::GUID& id, StatementType verb, Writer writer, const T& record)
{
    Card card = StartCard(type, id);
    card.Verb = verb;
    NoCredentialsHandler none;
    card.Object = EncodePayload(writer, record);
    return card;
}

Card MakeDeleteCard(uint32_t type, const Common::GUID& id)
{
    Card card = StartCard(type, id);
    card.Verb = PERFORM_DELETE;
    return card;
}

}  // namespace

Card MakePolicyCard(const Policy& policy, StatementType verb)
{
    return MakeRecordCard(CardType::kPolicy, policy.ID, verb, &PolicyManagement::SavePolicy, policy);
}

Card MakePolicyDeleteCard(const Common::GUID& policyId) { return MakeDeleteCard(CardType::kPolicy, policyId); }

Card MakeBackupPlanCard(const InstancePolicyInfo& plan, StatementType verb)
{
    return MakeRecordCard(CardType::kBackupPlan, plan.ID, verb, &PolicyManagement::SaveInstancePolicyInfo, plan);
}

Card MakeBackupPlanDeleteCard(const Common::GUID& planId) { return MakeDeleteCard(CardType::kBackupPlan, planId); }

Card MakeConfirmationCard(const PolicyManagement::CardConfirmation& confirmation)
{
    Common::GUID id;
    Common::Guid::CreateRandom(id);
    return MakeRecordCard(CardType::kConfirmation, id, PERFORM_CREATE, &PolicyManagement::SaveCardConfirmation,
                          confirmation);
}

void EmitPolicyCard(const Policy& policy, CardPublisher& consumer)
{
    consumer.Publish(MakePolicyCard(policy, PERFORM_CREATE));
}

void EmitBackupPlanCard(const InstancePolicyInfo& plan, CardPublisher& consumer)
{
    consumer.Publish(MakeBackupPlanCard(plan, PERFORM_CREATE));
}

void PublishBackupPlanUpdate(const InstancePolicyInfo& plan, SyncSite& site)
{
    PublishThroughSite(site, MakeBackupPlanCard(plan, PERFORM_ASSIGN));
}

void PublishConfirmation(const PolicyManagement::CardConfirmation& confirmation, SyncSite& site)
{
    PublishThroughSite(site, MakeConfirmationCard(confirmation));
}

void PublishThroughSite(SyncSite& site, const Card& card)
{
    Common::Error e = site.PublishCard(card);
    if (e.IsFailure())
        throw e;
}

// ---- the decorator -----------------------------------------------------------------------

PolicyDatasyncDecorator::PolicyDatasyncDecorator(boost::shared_ptr<PolicyManagement::PolicyDatabase> database,
                                                 SyncSite* site)
    : m_database(std::move(database)), m_site(site)
{
}

void PolicyDatasyncDecorator::AddPolicy(const Policy& policy)
{
    m_database->AddPolicy(policy);
    if (!policy.IsCentralized)
        PublishThroughSite(*m_site, MakePolicyCard(policy, PERFORM_CREATE));
}

void PolicyDatasyncDecorator::UpdatePolicy(const Policy& policy)
{
    m_database->UpdatePolicy(policy);
    if (!policy.IsCentralized)
        PublishThroughSite(*m_site, MakePolicyCard(policy, PERFORM_ASSIGN));
}

void PolicyDatasyncDecorator::RemovePolicy(const Common::GUID& id)
{
    // Only the removal of a centralized policy (one the server sent) is told to the server.
    const bool centralized = m_database->GetPolicy(id, false).IsCentralized;
    m_database->RemovePolicy(id);
    if (centralized)
        PublishThroughSite(*m_site, MakePolicyDeleteCard(id));
}

Policy PolicyDatasyncDecorator::GetPolicy(const Common::GUID& id, bool withPasswords)
{
    return m_database->GetPolicy(id, withPasswords);
}

std::list<Common::GUID> PolicyDatasyncDecorator::GetPolicyIDs(const PolicyManagement::PolicyFilter& filter)
{
    return m_database->GetPolicyIDs(filter);
}

void PolicyDatasyncDecorator::GetPolicyList(const std::list<Common::GUID>& ids, std::list<Policy>& out)
{
    m_database->GetPolicyList(ids, out);
}

void PolicyDatasyncDecorator::CheckUpdateAccess(const Common::GUID& id) { m_database->CheckUpdateAccess(id); }

void PolicyDatasyncDecorator::CheckRemoveAccess(const Common::GUID& id) { m_database->CheckRemoveAccess(id); }

void PolicyDatasyncDecorator::Browse(PolicyManagement::PolicyVisitor& visitor) { m_database->Browse(visitor); }

void PolicyDatasyncDecorator::AddBackupPlan(const InstancePolicyInfo& plan)
{
    m_database->AddBackupPlan(plan);
    PublishThroughSite(*m_site, MakeBackupPlanCard(plan, PERFORM_CREATE));
}

void PolicyDatasyncDecorator::UpdateBackupPlan(const InstancePolicyInfo& plan)
{
    m_database->UpdateBackupPlan(plan);
    PublishThroughSite(*m_site, MakeBackupPlanCard(plan, PERFORM_ASSIGN));
}

void PolicyDatasyncDecorator::RemoveBackupPlans(const Common::GUID& policyId, const Common::GUID& instanceId)
{
    RemoveBackupPlan(m_database->GetBackupPlan(policyId, instanceId));
}

void PolicyDatasyncDecorator::RemoveBackupPlan(const InstancePolicyInfo& plan)
{
    m_database->RemoveBackupPlan(plan);
    PublishThroughSite(*m_site, MakeBackupPlanDeleteCard(plan.ID));
}

bool PolicyDatasyncDecorator::HasBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId)
{
    return m_database->HasBackupPlan(policyId, instanceId);
}

InstancePolicyInfo PolicyDatasyncDecorator::GetBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId)
{
    return m_database->GetBackupPlan(policyId, instanceId);
}

InstancePolicyInfo PolicyDatasyncDecorator::GetBackupPlanByID(const Common::GUID& id)
{
    return m_database->GetBackupPlanByID(id);
}

std::list<Common::GUID> PolicyDatasyncDecorator::GetPolicyInstanceIDs(const Common::GUID& policyId)
{
    return m_database->GetPolicyInstanceIDs(policyId);
}

std::vector<InstancePolicyInfo> PolicyDatasyncDecorator::GetBackupPlans(const PolicyManagement::PolicyFilter& filter)
{
    return m_database->GetBackupPlans(filter);
}

boost::shared_ptr<PolicyManagement::PolicyDatabase> CreatePolicyDatasyncDecorator(
    const boost::shared_ptr<PolicyManagement::PolicyDatabase>& database, SyncSite* site)
{
    return boost::make_shared<PolicyDatasyncDecorator>(database, site);
}

}  // namespace DataSynchronization
