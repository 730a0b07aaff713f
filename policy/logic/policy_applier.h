#pragma once
// PolicyManagement::PolicyApplier: what turns one backup plan (a policy applied to one
// instance) into tasks. The policy logic keeps one applier per pair (source kind of the
// policy's backup source, Type of the instance) and hands each plan to the applier of its
// pair; an applier marks every task it makes with CreatorID = the policy's ID and
// InstanceID = the instance's ID.
//
// Appliers come from two places:
//   - the built-in ones, four PolicyApplierProxy objects over the file and disk appliers
//     for (2, 1), (3, 1), (0, 1) and (1, 1); those appliers live in a library above this
//     one, which installs their factory at start-up (SetBuiltInAppliersFactory). With no
//     factory installed there are no built-in appliers;
//   - add-on modules: an add-on (core/service/addon.h) whose interface registry holds
//     PolicyApplier. An add-on can serve a pair that has no applier, never replace one.
//
// Apply returns its failure; it throws no Common::Error (add-ons are called across a
// module boundary). SetComponents is called once, before any Apply; the component manager
// outlives the applier.
#include "binding/component.h"
#include "common/error.h"
#include "common/guid.h"
#include "policy/records/policy.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace PolicyManagement {

class PolicyApplier {
public:
    virtual ~PolicyApplier() = default;
    // The backup-source kind served (BackupSourceData::GetPolicyKind).
    virtual uint32_t GetSourceKind() = 0;
    // The instance Type served.
    virtual uint32_t GetInstanceType() = 0;
    // Builds and deploys the tasks of the plan (policy, instance).
    virtual Common::Error Apply(const Policy& policy, const Common::GUID& instanceId) = 0;
    virtual void SetComponents(ComponentManagement::ComponentManager* manager) = 0;
};

// A built-in applier: each Apply makes a fresh Applier (constructed without arguments),
// gives it the component manager through its own SetComponents, lets it Apply and destroys
// it, so nothing survives from one call to the next. A Common::Error thrown by any of these
// steps is returned; other exceptions pass. Calls may overlap.
template <class Applier, uint32_t Kind, uint32_t InstanceType>
class PolicyApplierProxy : public PolicyApplier {
public:
    uint32_t GetSourceKind() override { return Kind; }
    uint32_t GetInstanceType() override { return InstanceType; }
    void SetComponents(ComponentManagement::ComponentManager* manager) override { m_componentManager = manager; }

    Common::Error Apply(const Policy& policy, const Common::GUID& instanceId) override
    {
        try {
            Applier applier;
            applier.SetComponents(m_componentManager);
            return applier.Apply(policy, instanceId);
        } catch (const Common::Error& e) {
            return e;
        }
    }

private:
    ComponentManagement::ComponentManager* m_componentManager = nullptr;
};

// The four built-in proxies, in the order the logic enters them; any may be empty.
struct BuiltInAppliers {
    boost::shared_ptr<PolicyApplier> file;               // (2, 1)
    boost::shared_ptr<PolicyApplier> centralizedFile;    // (3, 1)
    boost::shared_ptr<PolicyApplier> disk;               // (0, 1)
    boost::shared_ptr<PolicyApplier> centralizedDisk;    // (1, 1)
};

typedef boost::function<BuiltInAppliers()> BuiltInAppliersFactory;

// Installs the factory (empty: none) and returns the one installed before.
BuiltInAppliersFactory SetBuiltInAppliersFactory(const BuiltInAppliersFactory& factory);
// New proxies from the installed factory; none when no factory is installed.
BuiltInAppliers CreateBuiltInAppliers();

}  // namespace PolicyManagement
