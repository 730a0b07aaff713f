#include "machine/plugin_loader.h"

#include "binding/component_plugin.h"
#include "common/error.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/directory.h"

#include <cctype>
#include <locale>

namespace Core {

namespace {

const char16_t kLibraryExtension[] = u".dll";
const char16_t kProviderWord[] = u"rovider";

// Refusals of untrusted files go to level 1; every other failure of one library to level 3.
void LogFailedPlugin(const Common::Error& e)
{
    Common::Trace::LogError(
        Common::SharedLibrary::IsUntrustedRefusal(e) ? Common::Trace::kDebug : Common::Trace::kWarning, e);
}

// A copy made from the error's byte form, which holds nothing of the library it came from.
Common::Error Detached(const Common::Error& e)
{
    std::vector<uint8_t> bytes;
    e.Serialize(bytes);
    Common::Error copy;
    Common::Error::Deserialize(copy, bytes.data(), bytes.size());
    return copy;
}

}  // namespace

// ---- scan ---------------------------------------------------------------------------------

std::u16string PluginLoader::PluginFolder(const std::u16string& relativeFolder)
{
    return FolderOfThisModule() + relativeFolder;
}

bool PluginLoader::IsLibraryFileName(const std::u16string& name)
{
    const size_t n = std::char_traits<char16_t>::length(kLibraryExtension);
    if (name.size() <= n)
        return false;
    const std::ctype<char>& classic = std::use_facet<std::ctype<char>>(std::locale::classic());
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = name[name.size() - n + i];
        const char16_t lowered = c < 0x80 ? static_cast<char16_t>(classic.tolower(static_cast<char>(c))) : c;
        if (lowered != kLibraryExtension[i])
            return false;
    }
    return true;
}

bool PluginLoader::IsProviderFileName(const std::u16string& name)
{
    return IsLibraryFileName(name) && name.find(kProviderWord) != std::u16string::npos;
}

void PluginLoader::Load(ComponentManagement::ComponentManager& manager, const std::u16string& relativeFolder)
{
    LoadFolder(manager, PluginFolder(relativeFolder));
}

void PluginLoader::LoadFolder(ComponentManagement::ComponentManager& manager, const std::u16string& folder)
{
    std::u16string base = folder;
    if (!base.empty() && base.back() != u'/')
        base += u'/';
    Platform::DirectoryListing listing;
    if (base.empty() || !listing.Open(Common::WideToUtf8(base)))
        return;
    for (size_t i = 0; i < listing.Count(); ++i) {
        const std::u16string name = Common::Utf8ToWide(listing.Name(i));
        if (!IsProviderFileName(name))
            continue;
        try {
            LoadPlugin(manager, base + name);
        } catch (const Common::Error& e) {
            LogFailedPlugin(e);
        }
    }
}

// ---- provider extractor -------------------------------------------------------------------

PluginObjectExtractor<InstanceManagement::InstanceProvider>::PluginObjectExtractor()
    : m_createName("CreateInstanceProvider"), m_freeName("FreeInstanceProvider")
{
}

PluginObjectExtractor<InstanceManagement::InstanceProvider>::~PluginObjectExtractor() { Clear(); }

void PluginObjectExtractor<InstanceManagement::InstanceProvider>::LoadPlugin(
    ComponentManagement::ComponentManager& manager, const std::u16string& fullPath)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (m_libraries.count(fullPath))
        return;
    // The library stays loaded until the caught error, which its own code may have made
    // and must destroy, is gone; only the copy leaves.
    boost::shared_ptr<Common::SharedLibrary> library;
    Common::Error failure;
    try {
        library = Common::SharedLibrary::LoadTrusted(fullPath);
        TakeProvider(manager, fullPath, library);
    } catch (const Common::Error& e) {
        failure = Detached(e);
    }
    if (failure.IsFailure()) {
        library.reset();
        throw failure;
    }
}

void PluginObjectExtractor<InstanceManagement::InstanceProvider>::TakeProvider(
    ComponentManagement::ComponentManager& manager, const std::u16string& fullPath,
    const boost::shared_ptr<Common::SharedLibrary>& library)
{
    auto freeProvider = library->FindFunction<InstanceManagement::FreeInstanceProviderFunction>(m_freeName.c_str());
    auto createProvider =
        library->FindFunction<InstanceManagement::CreateInstanceProviderFunction>(m_createName.c_str());
    if (!freeProvider || !createProvider)
        return;
    Provider* provider = createProvider(manager);
    if (!provider)
        return;
    boost::shared_ptr<Provider> owner(provider, freeProvider);
    m_libraries[fullPath] = std::make_pair(library, owner);
    m_providers.push_back(provider);
}

void PluginObjectExtractor<InstanceManagement::InstanceProvider>::Clear()
{
    Common::CriticalSectionGuard hold(m_lock);
    m_providers.clear();
    // Each entry frees its provider before its library goes.
    while (!m_libraries.empty())
        m_libraries.erase(m_libraries.begin());
}

size_t PluginObjectExtractor<InstanceManagement::InstanceProvider>::LibraryCount()
{
    Common::CriticalSectionGuard hold(m_lock);
    return m_libraries.size();
}

}  // namespace Core
