#include "files/vfs/vfs_registry.h"

#include "common/text.h"
#include "files/file_manager_error.h"
#include "files/vfs/credentials_provider.h"

#include <boost/variant/get.hpp>

namespace FileManagement {

namespace {
enum : uint64_t {
    kSiteNoFileSystem = 0x0092020200000001ull,
};

template <class T>
const T& Get(const std::string& key, const Addon::VfsValue& value)
{
    if (const T* v = boost::get<T>(&value))
        return *v;
    throw BadProperty(key);
}

// Opens the provider with the credentials; null when it refuses.
Addon::VirtualFileSystemPtr OpenProvider(Addon::VfsProvider& provider, const Addon::CredentialsProviderPtr& credentials)
{
    Addon::VirtualFileSystemPtr fileSystem;
    if (provider.Open(credentials, fileSystem).IsFailure())
        return Addon::VirtualFileSystemPtr();
    return fileSystem;
}
}  // namespace

namespace Addon {

VfsRegistryHelper::~VfsRegistryHelper() { Clear(); }

void VfsRegistryHelper::RegisterProvider(VfsProviderPtr provider)
{
    if (!provider)
        return;
    const uint32_t kind = provider->GetKind();
    std::lock_guard<std::mutex> lock(m_lock);
    if (kind == kFallbackProvider)
        m_fallback.push_back(std::move(provider));
    else if (kind == kUnlistedProvider)
        m_unlisted.push_back(std::move(provider));
    else
        m_primary.push_back(std::move(provider));
}

void VfsRegistryHelper::Clear()
{
    std::vector<VfsProviderPtr> primary, unlisted, fallback;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        primary.swap(m_primary);
        unlisted.swap(m_unlisted);
        fallback.swap(m_fallback);
    }
    // Released outside the lock, in the order the lists were filled last.
    fallback.clear();
    unlisted.clear();
    primary.clear();
}

std::vector<VfsProviderPtr> VfsRegistryHelper::Providers() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<VfsProviderPtr> all(m_primary);
    all.insert(all.end(), m_unlisted.begin(), m_unlisted.end());
    all.insert(all.end(), m_fallback.begin(), m_fallback.end());
    return all;
}

VirtualFileSystemPtr VfsRegistryHelper::FindFileSystem(const std::u16string& path,
                                                       const Common::Credentials& credentials) const
{
    for (const VfsProviderPtr& provider : Providers()) {
        // Asked without the caller's credentials first: a provider that does not serve the
        // path never sees them.
        VirtualFileSystemPtr probe = OpenProvider(*provider, MakeEmptyCredentialsProvider());
        if (!probe || !probe->Accepts(path))
            continue;
        probe.reset();
        VirtualFileSystemPtr fileSystem = OpenProvider(*provider, MakeCredentialsProvider(credentials));
        if (fileSystem && fileSystem->Accepts(path))
            return fileSystem;
    }
    throw Common::Error::FromCatalogue(kSiteNoFileSystem, ErrorCode::kNoFileSystem, ErrorCode::kTextNoFileSystem);
}

VfsBrowserPtr VfsRegistryHelper::OpenBrowser(const std::u16string& path, const Common::Credentials& credentials) const
{
    VfsBrowserPtr browser;
    Common::Error e = FindFileSystem(path, credentials)->GetBrowser(browser);
    if (e.IsFailure())
        throw e;
    return browser;
}

VfsAccessorPtr VfsRegistryHelper::OpenAccessor(const std::u16string& path, const Common::Credentials& credentials) const
{
    VfsAccessorPtr accessor;
    Common::Error e = FindFileSystem(path, credentials)->GetAccessor(accessor);
    if (e.IsFailure())
        throw e;
    return accessor;
}

void VfsRegistryHelper::ForEachProvider(VfsProviderHandler& handler) const
{
    for (const VfsProviderPtr& provider : Providers())
        handler.Handle(provider);
}

}  // namespace Addon

Common::Error FillItemFromEntry(Addon::VfsEntry& entry, Item& item)
{
    Addon::VfsProperties properties;
    Common::Error e = entry.GetProperties(properties);
    if (e.IsFailure())
        return NormalizeError(e);
    for (const auto& p : properties) {
        const std::string& key = p.first;
        const Addon::VfsValue& v = p.second;
        if (key == "ID")
            item.ID = Get<std::u16string>(key, v);
        else if (key == "Path")
            item.Path = Get<std::u16string>(key, v);
        else if (key == "FileName")
            item.FileName = Get<std::u16string>(key, v);
        else if (key == "DisplayName")
            item.DisplayName = Get<std::u16string>(key, v);
        else if (key == "PrincipalName")
            item.PrincipalName = Get<std::u16string>(key, v);
        else if (key == "Size")
            item.Size = Get<uint64_t>(key, v);
        else if (key == "FileType")
            item.FileType = Get<file_type>(key, v);
        else if (key == "DriveType")
            item.DriveType = Get<file_type>(key, v);
        else if (key == "ModificationTime")
            item.ModificationTime = Get<int64_t>(key, v);
        else if (key == "CreationTime")
            item.CreationTime = Get<int64_t>(key, v);
        else if (key == "AccessTime")
            item.AccessTime = Get<int64_t>(key, v);
        else if (key == "Hidden")
            item.Hidden = Get<bool>(key, v);
        else if (key == "HasSubdirectoriesFlag")
            item.HasSubdirectoriesFlag = Get<subdir_existance>(key, v);
        else if (key == "SubDirectoriesNumber")
            item.SubDirectoriesNumber = Get<uint64_t>(key, v);
        else if (key == "FilesNumber")
            item.FilesNumber = Get<uint64_t>(key, v);
        else if (key != "PathSeparator")
            item.Properties.insert(std::make_pair(Common::WidenAscii(key), Get<std::u16string>(key, v)));
    }
    return Common::Error::NoError();
}

Common::Error GetRootItem(Addon::VirtualFileSystem& fileSystem, Item& item)
{
    Addon::VfsBrowserPtr browser;
    Common::Error e = fileSystem.GetBrowser(browser);
    if (e.IsFailure())
        return e;
    Addon::VfsEntryPtr root;
    e = browser->GetRoot(root);
    if (e.IsFailure())
        return e;
    return FillItemFromEntry(*root, item);
}

uint64_t GetUInt64Property(Addon::VfsEntry& entry, const std::string& key)
{
    Addon::VfsProperties properties;
    if (entry.GetProperties(properties).IsFailure())
        return 0;
    auto found = properties.find(key);
    if (found == properties.end())
        throw BadProperty(key);
    return Get<uint64_t>(key, found->second);
}

Common::Error BadPropertiesError(uint64_t site, const std::u16string& path, const char* what)
{
    // The names go into the text, which is what survives NormalizeError's copy.
    const std::u16string key = Common::WidenAscii(what ? what : "");
    Common::Error e(site, ErrorCode::kBadProperties,
                    u"The file system's description of \"" + path + u"\" lacks \"" + key +
                        u"\" or holds a value of another kind");
    e.SetParameter("Path", path);
    e.SetParameter("Property", key);
    return e;
}

}  // namespace FileManagement
