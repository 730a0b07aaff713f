/*
 * Connects policy management to the task manager, which asks a lookup object for a policy's owner.
 * Install registers the factories and that lookup; the attach and detach functions set the shared
 * pointer it consults. Each GetOwner call fetches the pointer anew, so installing and attaching
 * may happen in either order.
 */
#include "policy/component/install.h"

#include "policy/binding/policy_manager.h"
#include "policy/records/policy_error.h"
#include "policy/sources/backup_sources.h"
#include "tasks/user_resolver.h"

#include <boost/make_shared.hpp>

#include <mutex>

namespace PolicyManagement {

namespace {

std::mutex g_lock;
PolicyManager* g_manager = nullptr;

// The lock covers only the copy of the pointer, not the GetList call that follows, so the manager
// must outlive lookups still running.
PolicyManager* AttachedManager()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_manager;
}

class PolicyManagerOwnerLookup : public TaskManagement::PolicyOwnerLookup {
public:
    bool GetOwner(const Common::GUID& policy, Core::User& owner) override
    {
        PolicyManager* manager = AttachedManager();
        if (!manager)
            return false;
        PolicyList found;
        ThrowOnFailure(manager->GetList(GuidList{policy}, GetPolicyListFilter(), found));
        if (found.empty())
            return false;
        owner = found.front().Owner;
        return true;
    }
};

}  // namespace

void Install()
{
    RegisterPolicyFactories();
    if (!TaskManagement::GetPolicyOwnerLookup())
        TaskManagement::SetPolicyOwnerLookup(boost::make_shared<PolicyManagerOwnerLookup>());
}

void AttachOwnerLookup(PolicyManager* manager)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_manager = manager;
}

void DetachOwnerLookup(PolicyManager* manager)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_manager == manager)
        g_manager = nullptr;
}

}  // namespace PolicyManagement
