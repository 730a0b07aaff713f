#pragma once
// InstanceManagement::InstanceProvider: the contract between the instance manager and the
// provider libraries that report the machine's instances to it. A provider library exports,
// with C linkage,
//   InstanceProvider* CreateInstanceProvider(ComponentManagement::ComponentManager& manager);
//   void FreeInstanceProvider(InstanceProvider* provider);
// The manager makes one provider per library, never deletes it through the interface, and
// frees it through the second export before the library is unloaded. The component manager
// lets the provider reach the agent's components.
//
// Libraries and module exchange C++ objects (Common::Error, std::list, std::u16string)
// across this interface, so a provider must be built by the same compiler with the same
// standard library as the agent (here g++ 12 and libstdc++ on Debian 12); the slot order is
// that compiler's order of declaration.
#include "binding/component.h"
#include "common/error.h"
#include "common/guid.h"
#include "core/records/instance.h"

namespace InstanceManagement {

class InstanceProvider {
public:
    // Fills `instances` (given empty) with what the provider reports now. A result other
    // than success means the provider failed this time; the manager then keeps what it
    // stored of the provider.
    virtual Common::Error GetInstances(InstanceList& instances) = 0;
    // Not called by the agent; the slot is kept for providers built for this contract.
    virtual void Reserved() {}
    // The provider's identifier, stored with each of its instances.
    virtual Common::GUID GetProviderID() = 0;

protected:
    // Freed by FreeInstanceProvider only.
    ~InstanceProvider() = default;
};

extern "C" {
typedef InstanceProvider* (*CreateInstanceProviderFunction)(ComponentManagement::ComponentManager& manager);
typedef void (*FreeInstanceProviderFunction)(InstanceProvider* provider);
}

}  // namespace InstanceManagement
