#include "binding/component_plugin.h"

#include "common/error.h"
#include "common/text.h"
#include "platform/library_name.h"

namespace Core {

ComponentPluginImpl::ComponentPluginImpl(const boost::shared_ptr<Common::SharedLibrary>& library)
    : m_library(library),
      m_getVersion(library->FindFunction<ComponentGetPluginVersionFunction>("ComponentGetPluginVersion")),
      m_initialize(library->FindFunction<ComponentInitializePluginFunction>("ComponentInitializePlugin"))
{
}

uint32_t ComponentPluginImpl::GetVersion() { return m_getVersion ? m_getVersion() : 0xFFFFFFFFu; }

intptr_t ComponentPluginImpl::Initialize(void* argument) { return m_initialize ? m_initialize(argument) : 0; }

std::u16string FolderOfThisModule()
{
    const std::u16string& path = Common::GetThisModulePath();
    size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

boost::shared_ptr<ComponentPlugin> CreateComponentPlugin(const std::u16string& fileName, const std::u16string& folder)
{
    std::u16string path = folder;
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    path += Common::Utf8ToWide(Platform::LibraryFileName(Common::WideToUtf8(fileName)));

    boost::shared_ptr<Common::SharedLibrary> library = Common::SharedLibrary::LoadTrusted(path);
    return boost::shared_ptr<ComponentPlugin>(new ComponentPluginImpl(library));
}

boost::shared_ptr<ComponentPlugin> LoadComponentPlugin(ComponentPluginList& list, const std::u16string& fileName,
                                                       const std::u16string& folder)
{
    boost::shared_ptr<ComponentPlugin> plugin = CreateComponentPlugin(fileName, folder);
    list.push_back(plugin);
    return plugin;
}

}  // namespace Core
