#include "core/service/addons_loader.h"

#include "binding/addon_configuration.h"
#include "binding/component_plugin.h"
#include "common/text.h"
#include "common/trace.h"
#include "core/service/service_error.h"
#include "platform/directory.h"
#include "platform/system_error.h"
#include "platform/trusted_file.h"


namespace Core {

namespace {

namespace Code = AddonErrorCode;

enum : uint64_t {
    kSiteModulePath = 0x00B9010500000001ull,
    kSiteOpenDir = 0x00B9010500000002ull,
    kSiteNoEntry = 0x00B9010500000003ull,
    kSiteFailedToLoad = 0x00B9010500000004ull,
    kSiteStopped = 0x00B9010500000005ull,
    kSiteCannotOpen = 0x00B9010500000006ull,
    kSiteUntrusted = 0x00B9010500000007ull,
    kSiteThrown = 0x00B9010500000008ull,
};

const char kConfigurationSuffix[] = ".config";

// The part of the name from its last "." on.
bool IsConfigurationName(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, kConfigurationSuffix) == 0;
}

void LogFailedAddon(const std::u16string& path, const Common::Error& why)
{
    Common::Error e = Common::MakeTextError(kSiteFailedToLoad, Code::kLoader, u"Failed to load addon: " + path);
    Common::Trace::LogError(Common::Trace::kError, e.SetCause(why));
}

void LogStopped(const Common::Error& why)
{
    Common::Error e(kSiteStopped, Code::kLoadingStopped);
    Common::Trace::LogError(Common::Trace::kDebug, e.SetCause(why));
}

// The modules that the trusted configuration files list.
std::vector<std::u16string> ListModules(const std::u16string& folder)
{
    AddonConfiguration configuration;
    for (const std::u16string& file : AddonsLoader::FindConfigurationFiles(folder)) {
        Common::Error result;
        configuration.LoadFile(result, file);
        if (result.Code() == Code::kUntrusted) {
            LogFailedAddon(file, result);
            continue;
        }
        if (result.IsFailure())
            throw result;
    }
    std::vector<std::u16string> modules;
    configuration.GetModules(modules);
    return modules;
}

void Load(std::unique_ptr<AddonsLoader>& loader, const std::u16string& folder)
{
    std::vector<std::u16string> modules = ListModules(folder);
    if (modules.empty()) {
        Common::Trace::LogMessageA(Common::Trace::kDebug, kAddonLoaderSource, Code::kLoader,
                                   "Configuration is empty!");
        return;
    }
    loader.reset(new AddonsLoaderImpl);
    for (const std::u16string& module : modules) {
        Common::Error result = loader->LoadAddon(module);
        if (result.IsFailure())
            LogFailedAddon(module, result);
    }
}

}  // namespace

std::vector<std::u16string> AddonsLoader::FindConfigurationFiles(const std::u16string& folder)
{
    if (folder.empty())
        throw Common::Error(kSiteModulePath, Code::kLoader, "GetModulePath");
    std::u16string base = folder;
    if (base.back() != u'/')
        base += u'/';
    Platform::DirectoryListing listing;
    if (!listing.Open(Common::WideToUtf8(base))) {
        Common::Error e(kSiteOpenDir, Code::kLoader, "OpenDirOfFile");
        e.SetParameter("path", base);
        throw e.AttachWin32Error(Platform::GetLastError());
    }
    std::vector<std::u16string> files;
    for (size_t i = 0; i < listing.Count(); ++i) {
        Platform::EntryInfo info;
        if (!listing.Info(i, info))
            continue;
        if (info.kind != Platform::EntryKind::kFile && info.kind != Platform::EntryKind::kLinkToFile)
            continue;
        if (IsConfigurationName(listing.Name(i)))
            files.push_back(base + Common::Utf8ToWide(listing.Name(i)));
    }
    return files;
}

void AddonsLoader::LoadFromConfiguration(std::unique_ptr<AddonsLoader>& loader)
{
    LoadFromConfiguration(loader, FolderOfThisModule());
}

void AddonsLoader::LoadFromConfiguration(std::unique_ptr<AddonsLoader>& loader, const std::u16string& folder)
{
    loader.reset();
    try {
        Load(loader, folder);
    } catch (...) {
        // Also what a module's export threw: the loading stops as for any other failure.
        LogStopped(CurrentFailure(kSiteThrown, Code::kLoader));
    }
}

Module::Module(const boost::shared_ptr<Common::SharedLibrary>& library, Platform::Descriptor descriptor)
    : m_descriptor(std::move(descriptor)), m_library(library)
{
}

Module::~Module()
{
    m_addons.clear();
    m_binder.reset();
}

void Module::InitializeBinding()
{
    auto initialize = m_library->FindFunction<InitializeBindingLibFunction>("InitializeBindingLib");
    if (!initialize)
        return;
    std::unique_ptr<Binding::Binder> made;
    Binding::CreateBinder(made);
    m_binder.reset(made.release());
    initialize(m_binder);
}

void Module::Register(std::unique_ptr<Addon> addon)
{
    if (addon)
        m_addons.push_back(boost::shared_ptr<Addon>(addon.release()));
}

AddonsLoaderImpl::~AddonsLoaderImpl() = default;

Common::Error AddonsLoaderImpl::LoadAddon(const std::u16string& path)
{
    if (m_modules.count(path))
        return Common::Error::NoError();

    std::string why;
    Platform::Descriptor file(Platform::OpenTrustedFile(Common::WideToUtf8(path), &why));
    if (!file.Valid()) {
        uint32_t system = Platform::GetLastError();
        if (system == Platform::kErrorAccessDenied) {
            Common::Error e(kSiteUntrusted, Code::kUntrusted, why.c_str());
            return e.AttachWin32Error(system);
        }
        Common::Error e(kSiteCannotOpen, Code::kLoader, why.c_str());
        e.SetParameter("$module", path);
        throw e.AttachWin32Error(system);
    }
    // Mapped from the checked descriptor, not the name, which could lead elsewhere by now.
    boost::shared_ptr<Common::SharedLibrary> library;
    try {
        library = Common::SharedLibrary::Load(Common::Utf8ToWide(Platform::DescriptorPath(file.Get())));
    } catch (Common::Error& e) {
        e.SetParameter("path", path);
        throw;
    }
    auto entry = library->FindFunction<LoadAddonsFunction>("LoadAddons");
    if (!entry) {
        Common::Error e(kSiteNoEntry, Code::kNoEntry);
        return e.AttachWin32Error(Platform::kErrorProcNotFound);
    }
    auto module = boost::shared_ptr<Module>(new Module(library, std::move(file)));
    // The binder comes first, so that the module's add-ons may call components from the
    // start.
    module->InitializeBinding();
    entry(module.get());
    m_modules.emplace(path, module);
    return Common::Error::NoError();
}

void AddonsLoaderImpl::ForEachAddon(AddonHandler<Addon>& handler)
{
    for (const auto& module : m_modules)
        for (const auto& addon : module.second->Addons())
            handler.HandleAddon(*addon);
}

}  // namespace Core
