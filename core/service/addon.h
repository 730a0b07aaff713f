#pragma once
// Add-ons: what passes between a module and the host that loaded it.
//
// A module's export LoadAddons hands its add-ons to the host's Core::AddonRegistry, which
// takes each over. A module that calls components itself also exports InitializeBindingLib,
// which the add-on loader calls first with a binder of the module's own
// (binding/binder.h); the module may keep it until its add-ons are gone. An add-on is reached through its interface registry: the host
// asks it for an interface by the interface's key (common/dynamic_caster.h), which every
// module forms from the type the same way, and compares as text, since each module keeps
// its own type information. Nothing here throws across a module boundary.
#include "common/dynamic_caster.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Binding {
class Binder;
}

namespace Core {

class Addon : public virtual Common::DynamicCaster {
public:
    virtual std::string GetName() const = 0;
    virtual uint32_t GetVersion() const = 0;
};

// An add-on with its own interface registry, which answers Common::DynamicCaster from the
// start; the add-on registers its other interfaces itself.
class AddonImpl : public virtual Addon, public Common::DynamicCasterImpl {};

class AddonRegistry {
public:
    // Takes the add-on over; a null add-on is ignored.
    virtual void Register(std::unique_ptr<Addon> addon) = 0;
    virtual ~AddonRegistry() = default;
};

// The export "LoadAddons" of every module.
typedef void (*LoadAddonsFunction)(AddonRegistry* registry);
// The export "InitializeBindingLib" of a module that calls components through a binder.
typedef void (*InitializeBindingLibFunction)(const boost::shared_ptr<Binding::Binder>& binder);

// A registry that keeps what it is given, in order: the host's.
class AddonCollection : public AddonRegistry {
public:
    std::vector<std::unique_ptr<Addon>> addons;
    void Register(std::unique_ptr<Addon> addon) override
    {
        if (addon)
            addons.push_back(std::move(addon));
    }
};

}  // namespace Core
