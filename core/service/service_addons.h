#pragma once
// Service add-ons: add-ons of other modules that run beside the service's components.
//
// An add-on that offers Core::ServiceAddOn in its interface registry is asked, once the
// components are initialised, for a life-cycle object with access to the component
// manager; each object it gives is started then, and stopped at the service's stop, in the
// order of starting. An object whose Start fails is logged (level 4) and dropped; a Stop
// that fails is logged and the others are still stopped. Failures thrown (not returned)
// pass to the caller.
//
// The add-on modules come from the configuration files beside the module
// (core/service/addons_loader.h).
#include "binding/component.h"
#include "common/error.h"
#include "core/service/addon.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Core {

class AddonsLoader;

class ServiceAddOnLifeCycle {
public:
    virtual ~ServiceAddOnLifeCycle() = default;
    virtual Common::Error Start() = 0;
    virtual Common::Error Stop() = 0;
};

class ServiceAddOn {
public:
    virtual ~ServiceAddOn() = default;
    // The add-on's life-cycle object, or empty when it has nothing to run.
    virtual boost::shared_ptr<ServiceAddOnLifeCycle> CreateLifeCycle(ComponentManagement::ComponentManager& manager) = 0;
};

// The visitor of loaded add-ons, of every add-on (Core::Addon) or of those that offer an
// interface.
template <class AddonKind>
class AddonHandler {
public:
    virtual void HandleAddon(AddonKind& addon) = 0;
    virtual ~AddonHandler() = default;
};

// Hands on the add-ons that offer the interface, as that interface.
template <class Interface>
class AddonHandlerImpl : public AddonHandler<Addon> {
public:
    explicit AddonHandlerImpl(AddonHandler<Interface>& next) : m_next(next) {}
    void HandleAddon(Addon& addon) override
    {
        if (Interface* offered = addon.Find<Interface>())
            m_next.HandleAddon(*offered);
    }

private:
    AddonHandler<Interface>& m_next;
};

typedef std::vector<boost::shared_ptr<ServiceAddOnLifeCycle>> StartedLifeCycles;

// Starts the life-cycle object of each service add-on it is handed and keeps those that
// started.
class ServiceAddOnLifeCycleExtractor : public AddonHandler<ServiceAddOn> {
public:
    ServiceAddOnLifeCycleExtractor(ComponentManagement::ComponentManager& manager, StartedLifeCycles& started)
        : m_manager(manager), m_started(started)
    {
    }
    void HandleAddon(ServiceAddOn& addon) override;

private:
    ComponentManagement::ComponentManager& m_manager;
    StartedLifeCycles& m_started;
};

// What the service host holds of its service add-ons.
struct ServiceAddOnState {
    ServiceAddOnState();
    ~ServiceAddOnState();
    ServiceAddOnState(const ServiceAddOnState&) = delete;
    ServiceAddOnState& operator=(const ServiceAddOnState&) = delete;

    // The folder whose configuration files name the add-on modules; empty: the folder of
    // this module.
    std::u16string folder;
    // Owns the loaded modules and their add-ons; null until loaded.
    std::unique_ptr<AddonsLoader> loader;
    StartedLifeCycles started;
};

// Loads the configured add-on modules (replacing what was loaded before) and starts every
// service add-on among them.
void LoadServiceAddons(ServiceAddOnState& state, ComponentManagement::ComponentManager& manager);
// Stops the started life-cycle objects in the order they were started and forgets them.
void StopServiceAddons(ServiceAddOnState& state);

}  // namespace Core
