#pragma once
// Add-on modules named by configuration files.
//
// Core::AddonsLoader::LoadFromConfiguration reads every file whose name ends in ".config"
// (exactly, case included) in the module's folder (binding/addon_configuration.h for their
// form), loads each module they list, once, hands a module that exports
// "InitializeBindingLib" a binder of its own through it, then calls its "LoadAddons" with a
// registry of its own, and hands back a loader that owns the modules and visits their
// add-ons: the modules in ascending order of their paths, each module's add-ons in the
// order it registered them.
//
// Only trusted files are used (platform/trusted_file.h): a configuration file or module
// that others than the agent's user or root may change is refused and logged ("Failed to
// load addon: " and its path), and a module is loaded from the very descriptor that was
// checked. A module without "LoadAddons" is logged and skipped; a module that cannot be
// loaded at all, or an unreadable configuration file, stops the loading (logged, code
// 0xC10004), and the loader keeps the modules loaded before. A loader is built and used on
// one thread.
#include "binding/binder.h"
#include "common/error.h"
#include "common/shared_library.h"
#include "core/service/addon.h"
#include "core/service/service_addons.h"
#include "platform/descriptor.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Core {

class AddonsLoader {
public:
    // Loads one module unless the same path is loaded already. A module without
    // "LoadAddons" (0xC10002) or an untrusted one (0xC10005) is answered; a module that
    // cannot be loaded throws.
    virtual Common::Error LoadAddon(const std::u16string& path) = 0;
    virtual void ForEachAddon(AddonHandler<Addon>& handler) = 0;
    virtual ~AddonsLoader() = default;

    // The loader of the modules that the configuration files beside this module name, or
    // null when none is named or the loading failed before any loader existed. Failures are
    // logged, never thrown.
    static void LoadFromConfiguration(std::unique_ptr<AddonsLoader>& loader);
    // The same with the files of another folder.
    static void LoadFromConfiguration(std::unique_ptr<AddonsLoader>& loader, const std::u16string& folder);

    // The configuration files of a folder, in the folder's order; throws 0xC10001 when the
    // folder cannot be listed.
    static std::vector<std::u16string> FindConfigurationFiles(const std::u16string& folder);
};

// One loaded module: the registry that its "LoadAddons" fills, and the binder it was handed
// when it exports "InitializeBindingLib".
class Module : public AddonRegistry {
public:
    Module(const boost::shared_ptr<Common::SharedLibrary>& library, Platform::Descriptor descriptor);
    // Releases the add-ons, then the binder, then the library: its code goes only after its
    // objects.
    ~Module() override;

    void Register(std::unique_ptr<Addon> addon) override;

    const std::vector<boost::shared_ptr<Addon>>& Addons() const { return m_addons; }
    Common::SharedLibrary& Library() const { return *m_library; }
    // Null unless the module exports "InitializeBindingLib".
    const boost::shared_ptr<Binding::Binder>& Binder() const { return m_binder; }

    // Makes the module's binder and hands it to "InitializeBindingLib"; nothing when the
    // module has no such export. What the export throws passes on.
    void InitializeBinding();

private:
    // The checked file stays open while the library is mapped from it.
    Platform::Descriptor m_descriptor;
    boost::shared_ptr<Common::SharedLibrary> m_library;
    boost::shared_ptr<Binding::Binder> m_binder;
    std::vector<boost::shared_ptr<Addon>> m_addons;
};

class AddonsLoaderImpl : public AddonsLoader {
public:
    ~AddonsLoaderImpl() override;
    Common::Error LoadAddon(const std::u16string& path) override;
    void ForEachAddon(AddonHandler<Addon>& handler) override;

private:
    std::map<std::u16string, boost::shared_ptr<Module>> m_modules;
};

}  // namespace Core
