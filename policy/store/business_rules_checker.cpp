/*
 * Decides whether a policy may be added, changed or removed, by throwing when a rule is broken and
 * returning otherwise. The checks read the stored policies through the database; the single change
 * they make is to remove an unapplied namesake, as their last step. PolicyFinder does the search
 * by name, driven by the database's Browse.
 */
#include "policy/store/business_rules_checker.h"

#include "policy/records/policy_error.h"

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteEmptyName = 0x00A2017200000001ull;
constexpr uint64_t kSiteNameTaken = 0x00A2017200000002ull;
constexpr uint64_t kSiteUpdateWhileRunning = 0x00A2017200000003ull;
constexpr uint64_t kSiteRemoveWhileRunning = 0x00A2017200000004ull;

// States 0x10 to 0x1F: no task of the policy is active.
bool IsIdle(const Policy& policy) { return (policy.Statistics.State & ~0xFu) == 0x10; }

void CheckName(const Policy& policy)
{
    if (policy.Name.empty())
        throw Common::Error::FromCatalogue(kSiteEmptyName, ErrorCode::kEmptyName, CatalogueText::kEmptyName);
}

}  // namespace

void PolicyFinder::Visit(const Policy& policy)
{
    const bool takesPart = m_mode == kAll || (m_mode == kLocal && !policy.IsCentralized) ||
                           (m_mode == kCentralized && policy.IsCentralized);
    if (!takesPart)
        return;
    // Overwritten at each policy compared, so a match lasts only because Continue then ends the
    // walk.
    m_found = policy.Name == m_name;
    m_id = policy.ID;
}

Common::GUID BusinessRulesCheckerImpl::EnsureNameFree(const std::u16string& name)
{
    PolicyFinder finder(name, PolicyFinder::kLocal);
    m_database->Browse(finder);
    if (!finder.Found())
        return Common::GUID();
    // A namesake with at least one backup plan counts as applied and blocks the name.
    if (!m_database->GetPolicyInstanceIDs(finder.ID()).empty())
        throw Common::Error::FromCatalogue(kSiteNameTaken, ErrorCode::kNameTaken, CatalogueText::kNameTaken);
    return finder.ID();
}

void BusinessRulesCheckerImpl::RemoveGivingWay(const Common::GUID& id)
{
    if (!id.IsNull())
        m_database->RemovePolicy(id);
}

void BusinessRulesCheckerImpl::CheckAdd(const Policy& policy)
{
    CheckName(policy);
    RemoveGivingWay(EnsureNameFree(policy.Name));
}

void BusinessRulesCheckerImpl::CheckUpdate(const Policy& policy)
{
    CheckName(policy);
    const Policy stored = m_database->GetPolicy(policy.ID, false);
    Common::GUID givingWay;
    // Searched only on a rename: with an unchanged name the finder could meet the policy itself
    // and hand it back as the one to remove.
    if (stored.Name != policy.Name)
        givingWay = EnsureNameFree(policy.Name);
    if (!stored.IsCentralized && !IsIdle(stored))
        throw Common::Error::FromCatalogue(kSiteUpdateWhileRunning, ErrorCode::kUpdateWhileRunning,
                                           CatalogueText::kUpdateWhileRunning);
    // Last on purpose, since nothing after it can refuse the update. The removal itself can still
    // fail, for instance with the store's access error.
    RemoveGivingWay(givingWay);
}

void BusinessRulesCheckerImpl::CheckRemove(const Common::GUID& policyId)
{
    const Policy stored = m_database->GetPolicy(policyId, false);
    // Looks at the state alone; backup plans do not prevent a removal.
    if (!stored.IsCentralized && !IsIdle(stored))
        throw Common::Error::FromCatalogue(kSiteRemoveWhileRunning, ErrorCode::kRemoveWhileRunning,
                                           CatalogueText::kRemoveWhileRunning);
}

std::unique_ptr<BusinessRulesChecker> CreateBusinessRulesChecker(const boost::shared_ptr<PolicyDatabase>& database)
{
    return std::unique_ptr<BusinessRulesChecker>(new BusinessRulesCheckerImpl(database));
}

}  // namespace PolicyManagement
