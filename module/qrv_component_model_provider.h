#pragma once
// QRVComponentModelProvider: hands the service host the components to serve, a new list for
// each call: the module's own (module/component_list.h), then those that the component
// plugin "HullBundleEx.dll" appends (binding/component_plugin.h). A plugin that is missing,
// untrusted or cannot be loaded, or whose initialisation throws a Common::Error, is logged
// at level 4 and the list keeps what it holds; a failure of the module's own list reaches
// the caller, and what was built of it is freed.
//
// Each call loads the plugin once more and keeps it in the provider's plugin list, so that
// the code of the components it added stays loaded until the provider is destroyed: the
// service host, which owns those components, must go first.
#include "binding/component_model_provider.h"
#include "binding/component_plugin.h"

#include <string>

// The plugin's name, as the module has always named it.
extern const char kComponentPluginName[];  // "HullBundleEx.dll"

class QRVComponentModelProvider : public Core::ComponentModelProvider {
public:
    typedef void (*ListBuilder)(Core::ComponentList& list);

    // `build` makes the module's own entries; the plugin is looked for in `pluginFolder`.
    explicit QRVComponentModelProvider(ListBuilder build = &BuildModuleComponents,
                                       const std::u16string& pluginFolder = Core::FolderOfThisModule());
    ~QRVComponentModelProvider() override;

    void GetComponents(std::unique_ptr<Core::ComponentList>& list) override;

    const Core::ComponentPluginList& Plugins() const { return m_plugins; }

    // The module's own list (BuildComponentList).
    static void BuildModuleComponents(Core::ComponentList& list);

private:
    void AddPluginComponents(Core::ComponentList& list);

    ListBuilder m_build;
    std::u16string m_pluginFolder;
    Core::ComponentPluginList m_plugins;
};
