/*
 * Turns the cards a sync site delivers into calls on the policy logic. HandleCard checks the type,
 * takes the logic's mutex and notes the ObjectID; Dispatch then picks the step by verb and decodes
 * the object where that step needs it. Failures travel as thrown Common::Error and become
 * HandleCard's return value; where a confirmation is due, the step catches the error, sends it
 * with Confirm and throws it again. The dump, the reset and the cancelled creation do not pass
 * through HandleCard, so each takes the mutex itself.
 */
#include "policy/component/policy_card_handlers.h"

#include "common/message_catalogue.h"
#include "common/sync.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "datasync/zul/sync_settings.h"
#include "policy/binding/policy_manager.h"
#include "policy/store/policy_datasync_decorator.h"

namespace DataSynchronization {
namespace DB {

namespace {

constexpr uint64_t kSiteUnexpectedType = 0x00A2020300000001ull;
constexpr uint64_t kSiteUnsupportedVerb = 0x00A2020300000002ull;

// The number of the notice that a local policy is deployed again, and its text.
constexpr uint32_t kRedeployNotice = 36;
constexpr uint32_t kRedeployText = 1850;

// Narrows a store query to one ID, so that an empty answer means the policy is not stored.
PolicyManagement::PolicyFilter OnlyPolicy(const Common::GUID& id)
{
    PolicyManagement::PolicyFilter filter;
    filter.Policies.push_back(id);
    return filter;
}

// The text names the policy and the management server the machine is attached to (empty
// when it is attached to none).
void LogRedeployNotice(const PolicyManagement::Policy& policy)
{
    MasterInfo master;
    ZUL::ReadSyncMaster(master);
    const std::u16string text = Core::TokenReplacer::Format2(Common::MessageCatalogue::String(kRedeployText),
                                                             policy.Name, master.MasterMachineName);
    Common::Trace::LogMessage(Common::Trace::kWarning, PolicyManagement::kPolicyManagerId, kRedeployNotice, text);
}

}  // namespace

// ---- what both handlers share --------------------------------------------------------------

template <class T, uint32_t N>
PolicyCardHandlerBase<T, N>::~PolicyCardHandlerBase()
{
    Unpublish();
}

template <class T, uint32_t N>
void PolicyCardHandlerBase<T, N>::Unpublish()
{
    if (!m_publishedOn)
        return;
    const Common::Error e = m_publishedOn->UnpublishCardHandler(N, this);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, e);
    // Cleared after a refusal too, so a second call, such as the destructor's after the owner's,
    // asks the site nothing.
    m_publishedOn = nullptr;
}

template <class T, uint32_t N>
Common::Error PolicyCardHandlerBase<T, N>::Publish(uint32_t component)
{
    // A repeated call and a handler without a site both report success and do nothing; IsPublished
    // tells the two cases apart.
    if (m_publishedOn || !m_site)
        return Common::Error::NoError();
    const Common::Error e = m_site->PublishCardHandler(N, this, component);
    // Set only on success, so that Unpublish does not turn to a site that refused the handler.
    if (e.IsSuccess())
        m_publishedOn = m_site;
    return e;
}

template <class T, uint32_t N>
Common::Error PolicyCardHandlerBase<T, N>::HandleCard(const Card& card)
{
    try {
        // Checked before the lock and before m_current is set: a card of another type leaves
        // CurrentObjectId as it was.
        if (card.ObjectType != N)
            throw Common::Error(kSiteUnexpectedType, 1, "Received a card of unexpected type");
        // Held until the try block ends, so the confirmation goes out under the mutex as well.
        Common::CriticalSectionGuard hold(m_logic->Mutex());
        m_current = card.ObjectID;
        Dispatch(card);
    } catch (const Common::Error& e) {
        // Only Common::Error becomes a result; an exception of another type passes on to the
        // caller.
        return e;
    }
    return Common::Error::NoError();
}

template <class T, uint32_t N>
void PolicyCardHandlerBase<T, N>::Dispatch(const Card& card)
{
    switch (card.Verb) {
    case PERFORM_CREATE:
        // The object is decoded before the handler is entered, so one that cannot be read fails
        // without a confirmation.
        this->OnCreate(Unpack(card));
        break;
    case PERFORM_ASSIGN:
        this->OnAssign(Unpack(card));
        break;
    case PERFORM_RETRIEVE:
        // Retrieval and deletion go by the card's ObjectID; the object is not decoded.
        this->OnRetrieve(card.ObjectID, card);
        break;
    case PERFORM_DELETE:
        this->OnDelete(card.ObjectID, card);
        break;
    default: throw Common::Error(kSiteUnsupportedVerb, 1, "Received a card with unsupported verb");
    }
}

template <>
PolicyManagement::Policy PolicyCardHandlerBase<PolicyManagement::Policy, CardType::kPolicy>::Unpack(const Card& card)
{
    PolicyManagement::Policy policy;
    DecodePayload(&PolicyManagement::LoadPolicy, card.Object, policy);
    return policy;
}

template <>
PolicyManagement::InstancePolicyInfo PolicyCardHandlerBase<PolicyManagement::InstancePolicyInfo,
                                                           CardType::kBackupPlan>::Unpack(const Card& card)
{
    // Status 3 and State 16 until the reader says otherwise.
    PolicyManagement::InstancePolicyInfo plan;
    DecodePayload(&PolicyManagement::LoadInstancePolicyInfo, card.Object, plan);
    return plan;
}

template <class T, uint32_t N>
void PolicyCardHandlerBase<T, N>::Confirm(const Common::GUID& id, uint32_t operation, const Common::Error& result)
{
    // Without a site the outcome reaches the caller alone.
    if (!m_site)
        return;
    PolicyManagement::CardConfirmation confirmation;
    confirmation.ObjectID = id;
    confirmation.Operation = operation;
    // A default-constructed result, which the callers pass on success, is replaced by the no-error
    // object.
    confirmation.HandleResult = result.IsFailure() ? result : Common::Error::NoError();
    PublishConfirmation(confirmation, *m_site);
}

// The member bodies live in this source file, so each pair of T and N must be instantiated here,
// after its Unpack specialization.
template class PolicyCardHandlerBase<PolicyManagement::Policy, CardType::kPolicy>;
template class PolicyCardHandlerBase<PolicyManagement::InstancePolicyInfo, CardType::kBackupPlan>;

// ---- policies -----------------------------------------------------------------------------------

bool PolicyHandler::IsStoredLocally(const Common::GUID& id)
{
    // The ID query comes first, so GetPolicy is asked only for a policy that is stored.
    if (m_database->GetPolicyIDs(OnlyPolicy(id)).empty())
        return false;
    return !m_database->GetPolicy(id, false).IsCentralized;
}

void PolicyHandler::OnCreate(const PolicyManagement::Policy& policy)
{
    // The server's policy is taken as it comes: neither the owner rewriting of a request
    // nor the business rules apply to it.
    if (IsStoredLocally(policy.ID)) {
        // Logged before the replacement, so the notice stands even if RedeployPolicy throws.
        LogRedeployNotice(policy);
        m_logic->RedeployPolicy(policy, m_database);
        return;
    }
    m_logic->DeployPolicy(policy, m_database);
}

void PolicyHandler::OnAssign(const PolicyManagement::Policy& policy)
{
    PolicyManagement::Policy copy = policy;
    // The State on the card is overwritten and the rest of the Statistics kept: a card with State
    // 19 and Status 1 is stored with State 16 and Status 1.
    copy.Statistics.State = PolicyManagement::kInitialState;
    Common::Error result;
    try {
        m_logic->UpdateDeployedPolicy(copy, m_database);
    } catch (const Common::Error& e) {
        result = e;
    }
    Confirm(policy.ID, kPolicyUpdated, result);
    if (result.IsFailure())
        throw result;
}

// A failure is not caught here: HandleCard returns it and no confirmation is sent.
void PolicyHandler::OnDelete(const Common::GUID& id, const Card&) { m_logic->DeletePolicy(id, m_database); }

void PolicyHandler::PublishDumpCards(CardPublisher& publisher)
{
    Common::CriticalSectionGuard hold(m_logic->Mutex());
    std::list<PolicyManagement::Policy> policies;
    // An empty filter selects every policy.
    m_database->GetPolicyList(m_database->GetPolicyIDs(PolicyManagement::PolicyFilter()), policies);
    for (const PolicyManagement::Policy& policy : policies)
        EmitPolicyCard(policy, publisher);
    for (const PolicyManagement::InstancePolicyInfo& plan : m_database->GetBackupPlans(PolicyManagement::PolicyFilter()))
        EmitBackupPlanCard(plan, publisher);
}

void PolicyHandler::ResetState()
{
    Common::CriticalSectionGuard hold(m_logic->Mutex());
    PolicyManagement::PolicyFilter centralized;
    centralized.OnlyCentralized = true;
    // The IDs are queried once, before the first deletion, and the mutex is held over the whole
    // loop.
    for (const Common::GUID& id : m_database->GetPolicyIDs(centralized)) {
        try {
            m_logic->DeletePolicy(id, m_database);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
        }
    }
}

// ---- backup plans -------------------------------------------------------------------------------

void BackupPlanHandler::OnCreate(const PolicyManagement::InstancePolicyInfo& plan)
{
    Common::Error result;
    try {
        m_logic->CreatePlan(plan, m_database);
    } catch (const Common::Error& e) {
        result = e;
    }
    Confirm(plan.ID, kPlanCreated, result);
    if (result.IsFailure())
        throw result;
    // Read back from the store rather than taken from the card, because creation computes State
    // and Status.
    if (m_site)
        PublishBackupPlanUpdate(m_database->GetBackupPlanByID(plan.ID), *m_site);
}

void BackupPlanHandler::OnDelete(const Common::GUID& id, const Card&)
{
    Common::Error result;
    try {
        m_logic->RevokePlan(id, m_database);
    } catch (const Common::Error& e) {
        result = e;
    }
    Confirm(id, kPlanDeleted, result);
    if (result.IsFailure())
        throw result;
}

// The plan was not created, so there is nothing to revoke and only the confirmation is due.
void BackupPlanHandler::OnCreateCancelled(const Common::GUID& id)
{
    Common::CriticalSectionGuard hold(m_logic->Mutex());
    Confirm(id, kPlanDeleted, Common::Error::NoError());
}

}  // namespace DB
}  // namespace DataSynchronization
