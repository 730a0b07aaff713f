#include "binding/component_plugin.h"

#include "common/error.h"
#include "common/text.h"
#include "platform/descriptor.h"
#include "platform/library_name.h"
#include "platform/system_error.h"
#include "platform/trusted_file.h"

namespace Core {

namespace {
const uint64_t kSiteCannotOpen = 0x00AD012300000001ull;
// "The dynamic library cannot be loaded."
constexpr uint32_t kTextLibraryLoad = 266;
}  // namespace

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

    // Checked on the open file, and mapped from it, so that what was checked is what runs.
    std::string why;
    Platform::Descriptor file(Platform::OpenTrustedFile(Common::WideToUtf8(path), &why));
    if (!file.Valid()) {
        const uint32_t system = Platform::GetLastError();
        Common::Error e = Common::Error::FromCatalogue(kSiteCannotOpen, Common::ErrorCode::kLibraryLoad, kTextLibraryLoad);
        e.SetParameter("$module", path);
        if (!why.empty())
            e.SetParameter("detail", Common::Utf8ToWide(why));
        throw e.AttachWin32Error(system);
    }
    boost::shared_ptr<Common::SharedLibrary> library;
    try {
        library = Common::SharedLibrary::Load(Common::Utf8ToWide(Platform::DescriptorPath(file.Get())));
    } catch (Common::Error& e) {
        e.SetParameter("$module", path);
        throw;
    }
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
