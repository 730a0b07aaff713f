#include "module/qrv_component_model_provider.h"

#include "common/trace.h"
#include "module/component_list.h"

const char kComponentPluginName[] = "HullBundleEx.dll";

QRVComponentModelProvider::QRVComponentModelProvider(ListBuilder build, const std::u16string& pluginFolder)
    : m_build(build), m_pluginFolder(pluginFolder)
{
}

QRVComponentModelProvider::~QRVComponentModelProvider()
{
    // In the order they were loaded.
    Core::ComponentPluginList plugins;
    plugins.swap(m_plugins);
    for (auto& plugin : plugins)
        plugin.reset();
}

void QRVComponentModelProvider::BuildModuleComponents(Core::ComponentList& list) { BuildComponentList(list); }

void QRVComponentModelProvider::GetComponents(std::unique_ptr<Core::ComponentList>& list)
{
    // Until it is handed over, a failure frees every entry made so far with its objects.
    std::unique_ptr<Core::ComponentList> built(new Core::ComponentList);
    m_build(*built);
    AddPluginComponents(*built);
    list = std::move(built);
}

void QRVComponentModelProvider::AddPluginComponents(Core::ComponentList& list)
{
    // Each byte of the name is one UTF-16 unit of the same value.
    std::u16string name;
    for (const char* p = kComponentPluginName; *p; ++p)
        name += static_cast<char16_t>(static_cast<unsigned char>(*p));
    try {
        boost::shared_ptr<Core::ComponentPlugin> plugin = Core::LoadComponentPlugin(m_plugins, name, m_pluginFolder);
        plugin->Initialize(&list);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}
