#pragma once
// The instances that the agent owns: InstanceManagement::OwnedInstance (an instance and the
// provider that reported it) and the store interface through which the instance manager
// keeps them. Instances added by clients carry the all-zero provider identifier.
//
// Every operation throws Common::Error on failure. Update and Remove tell whether an
// instance of that identifier was stored: nothing changes for one that was not.
#include "common/guid.h"
#include "core/records/instance.h"

#include <list>

namespace InstanceManagement {

struct OwnedInstance : Instance {
    // The provider that reports the instance; all zero for one added through the interface.
    Common::GUID ProviderID;

    OwnedInstance() = default;
    OwnedInstance(const Instance& instance, const Common::GUID& provider) : Instance(instance), ProviderID(provider) {}
};

inline bool operator==(const OwnedInstance& a, const OwnedInstance& b)
{
    return static_cast<const Instance&>(a) == static_cast<const Instance&>(b) && a.ProviderID == b.ProviderID;
}

typedef std::list<OwnedInstance> OwnedInstanceList;

class OwnedInstanceStore {
public:
    virtual ~OwnedInstanceStore() = default;
    // An identifier already stored fails with the store's key violation and stores nothing.
    virtual void Add(const OwnedInstance& instance) = 0;
    // The stored instances of one provider, in the store's order.
    virtual OwnedInstanceList GetByProvider(const Common::GUID& provider) = 0;
    virtual OwnedInstanceList GetAll() = 0;
    // Replaces the stored data of the instance, keeping its stored provider.
    virtual bool Update(const Instance& instance) = 0;
    virtual bool Remove(const Common::GUID& id) = 0;
};

}  // namespace InstanceManagement
