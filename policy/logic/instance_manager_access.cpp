/*
 * Reaches the instance manager through a pointer that Attach looks up. The other two methods use
 * that pointer directly, so a successful Attach must come before them. Error results of the
 * manager become exceptions here, so callers need no result checks.
 */
#include "policy/logic/instance_manager_access.h"

#include "binding/component.h"
#include "core/records/instance.h"
#include "policy/records/policy_error.h"

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteNoManager = 0x00A2021200000001ull;
constexpr uint64_t kSiteNoInstance = 0x00A2021200000002ull;

}  // namespace

void InstanceManagerAccess::Attach(ComponentManagement::ComponentManager* manager)
{
    // Cleared first, so that a failed repeat does not leave the former manager in place. A null
    // manager, a missing component and a missing interface all end in the same throw below.
    m_manager = nullptr;
    if (manager)
        if (ComponentManagement::Component* component = manager->GetComponent(InstanceManagement::kInstanceManagerId))
            m_manager = component->Find<InstanceManagement::InstanceManager>();
    if (!m_manager)
        throw Common::Error::FromCatalogue(kSiteNoManager, ErrorCode::kNoInstanceManager,
                                           CatalogueText::kNoInstanceManager);
}

uint32_t InstanceManagerAccess::GetInstanceType(const Common::GUID& instanceId) const
{
    InstanceManagement::InstanceList instances;
    // Success with an empty list is a case of its own, tested before front() is used.
    ThrowOnFailure(m_manager->GetList(InstanceManagement::InstanceIdList{instanceId}, instances));
    if (instances.empty())
        throw Common::Error::FromCatalogue(kSiteNoInstance, ErrorCode::kNoInstanceData,
                                           CatalogueText::kNoInstanceData);
    return instances.front().Type;
}

void InstanceManagerAccess::RefreshInstance(const Common::GUID& instanceId) const
{
    ThrowOnFailure(m_manager->RefreshInstance(instanceId));
}

}  // namespace PolicyManagement
