#include "files/file_manager_impl.h"

#include "common/registry.h"
#include "common/trace.h"
#include "files/file_manager_error.h"
#include "files/local/local_file_system.h"

#include <boost/make_shared.hpp>
#include <boost/variant/get.hpp>

#include <algorithm>

namespace FileManagement {

const char16_t kFileManagerSettingsKey[] = u"SOFTWARE\\Vornite\\PlateMarshal\\Settings\\FileManager";

namespace {

enum : uint64_t {
    kSiteBadProperties = 0x0092010200000001ull,
    kSiteReadTooLarge = 0x0092010200000002ull,
    kSiteCreateDirectory = 0x0092010200000003ull,
    kSiteRemove = 0x0092010200000004ull,
    kSiteRename = 0x0092010200000005ull,
};

// A failure the method returns at once, normalised.
struct Failure {
    Common::Error error;
};

// Fails the method with `e` when it is a failure.
void Check(const Common::Error& e)
{
    if (e.IsFailure())
        throw Failure{e};
}

// What a method wraps a thrown error in (CreateDirectory, RemoveItem, RenameItem), or none.
struct Wrapping {
    uint64_t site;
    uint32_t code;
    uint32_t text;
};

// Runs one method's body and turns whatever leaves it into the method's result: a returned
// failure normalised, a thrown Common::Error (wrapped when the method wraps) normalised, a
// malformed description into 0x920024 naming the path and the key.
template <class Body>
Common::Error RunMethod(const std::u16string& path, const Wrapping* wrapping, Body body)
{
    try {
        body();
        return Common::Error::NoError();
    } catch (const Failure& f) {
        return NormalizeError(f.error);
    } catch (const Common::Error& e) {
        if (!wrapping)
            return NormalizeError(e);
        Common::Error wrapped = Common::Error::FromCatalogue(wrapping->site, wrapping->code, wrapping->text);
        return NormalizeError(wrapped.SetCause(e));
    } catch (const BadProperty& e) {
        return NormalizeError(BadPropertiesError(kSiteBadProperties, path, e.Key().c_str()));
    } catch (const boost::bad_get& e) {
        return NormalizeError(BadPropertiesError(kSiteBadProperties, path, e.what()));
    }
}

const Wrapping kCreateWrapping{kSiteCreateDirectory, ErrorCode::kCreateDirectoryFailed,
                               ErrorCode::kTextCreateDirectoryFailed};
const Wrapping kRemoveWrapping{kSiteRemove, ErrorCode::kRemoveFailed, ErrorCode::kTextRemoveFailed};
const Wrapping kRenameWrapping{kSiteRename, ErrorCode::kRenameFailed, ErrorCode::kTextRenameFailed};

// Whether a listing with the filter shows an entry of the type.
bool FilterAdmits(BrowseFilter filter, file_type type)
{
    const bool directoryLike = static_cast<int32_t>(type) >= 128;
    switch (filter) {
    case FILES:
        return !directoryLike;
    case FOLDERS:
        return directoryLike;
    case FILES_AND_FOLDERS:
        return true;
    case FILES_AND_FOLDERS_SKIP_SYMLINKS:
        return type != FILE_SYMBOLIC_LINK && type != FILE_JUNCTION && type != FILE_DIRECTORY_SYMBOLIC_LINK;
    default:
        // COMPUTERS and COMPUTERS_AND_FOLDERS: the computers are a directory of their own,
        // not entries of a folder.
        return false;
    }
}

Addon::VfsEntryPtr OpenEntry(const Addon::VfsBrowserPtr& browser, const std::u16string& path)
{
    Addon::VfsEntryPtr entry;
    Check(browser->Open(path, entry));
    return entry;
}

// Collects the roots of the listed providers.
class RootCollector : public Addon::VfsProviderHandler {
public:
    explicit RootCollector(ItemVector& items) : m_items(items) {}
    void Handle(Addon::VfsProviderPtr provider) override
    {
        if (provider->GetKind() == Addon::kUnlistedProvider)
            return;
        Addon::VirtualFileSystemPtr fileSystem;
        Common::Error e = provider->Open(Addon::MakeEmptyCredentialsProvider(), fileSystem);
        if (e.IsFailure()) {
            Common::Trace::LogError(Common::Trace::kError, e);
            return;
        }
        Item root;
        e = GetRootItem(*fileSystem, root);
        if (e.IsFailure()) {
            Common::Trace::LogError(Common::Trace::kError, e);
            return;
        }
        m_items.push_back(std::move(root));
    }

private:
    ItemVector& m_items;
};

}  // namespace

FileManagerImpl::FileManagerImpl() : m_adBrowser(MakeNullADBrowser().release())
{
    Register<Common::DynamicCaster>(this);
}

FileManagerImpl::~FileManagerImpl() = default;

void FileManagerImpl::PostInitialize()
{
    LoadSettings();
    LoadVfsAddons();
}

void FileManagerImpl::LoadSettings()
{
    Common::RegVariant value;
    m_readLimit = kDefaultReadLimit;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kFileManagerSettingsKey, 0, u"MaxReadSize", value).IsSuccess())
        if (const uint32_t* n = boost::get<uint32_t>(&value))
            m_readLimit = std::min<uint64_t>(*n, kHighestReadLimit);
}

void FileManagerImpl::SetADBrowser(const ADBrowserPtr& browser)
{
    ADBrowserPtr old;
    std::lock_guard<std::mutex> lock(m_adLock);
    old.swap(m_adBrowser);
    m_adBrowser = browser;
}

Common::Error FileManagerImpl::QueryRoots(ItemVector& items)
{
    items.clear();
    return RunMethod(std::u16string(), nullptr, [&] {
        RootCollector collector(items);
        m_registry.ForEachProvider(collector);
    });
}

Common::Error FileManagerImpl::GetFiles(const std::u16string& path, const Common::Credentials& cred,
                                        BrowseFilter filter, ItemVector& items)
{
    items.clear();
    return RunMethod(path, nullptr, [&] {
        Addon::VfsEntryPtr directory = OpenEntry(m_registry.OpenBrowser(path, cred), path);
        std::unique_ptr<Addon::VfsIterator> iterator;
        Check(directory->CreateIterator(iterator));
        while (iterator->Next() && items.size() < kMaxListedEntries) {
            Addon::VfsEntryPtr entry = iterator->Current();
            if (!entry)
                continue;
            file_type type = FILE_REGULAR;
            Check(entry->GetType(type));
            Item item;
            Check(FillItemFromEntry(*entry, item));
            if (FilterAdmits(filter, type))
                items.push_back(std::move(item));
        }
    });
}

Common::Error FileManagerImpl::GetFileInfo(const std::u16string& path, const Common::Credentials& cred,
                                           GetFileInfoOptions options, Item& item)
{
    item = Item();
    return RunMethod(path, nullptr, [&] {
        Addon::VfsEntryPtr entry = OpenEntry(m_registry.OpenBrowser(path, cred), path);
        Check(FillItemFromEntry(*entry, item));
        if (static_cast<int32_t>(item.FileType) >= 128 && options.IncludeFolderSize) {
            uint64_t bytes = 0, files = 0, subdirectories = 0;
            Check(entry->GetFolderSize(bytes, files, subdirectories));
            item.Size += bytes;
            item.FilesNumber = files;
            item.SubDirectoriesNumber = subdirectories;
        }
    });
}

PathVector FileManagerImpl::SplitPath(const std::u16string& path, const Common::Credentials& credentials) const
{
    Addon::VfsEntryPtr entry = OpenEntry(m_registry.OpenBrowser(path, credentials), path);
    PathVector names;
    for (Addon::VfsEntryPtr e = entry; e; e = e->GetParent())
        names.push_back(e->GetName());
    const char16_t separator = static_cast<char16_t>(GetUInt64Property(*entry, "PathSeparator") & 0xFFFF);
    if (!path.empty() && path.back() != separator && !names.front().empty() && names.front().back() == separator)
        names.front().pop_back();
    std::reverse(names.begin(), names.end());
    return names;
}

Common::Error FileManagerImpl::Resolve(const PathVector& paths, const Common::Credentials& credentials,
                                       SubPathVector& subPaths)
{
    subPaths.clear();
    for (const std::u16string& path : paths) {
        Common::Error e = RunMethod(path, nullptr, [&] { subPaths.push_back(SplitPath(path, credentials)); });
        if (e.IsFailure())
            return e;
    }
    return Common::Error::NoError();
}

Common::Error FileManagerImpl::ReadFile(const std::u16string& path, const Common::Credentials& credentials,
                                        std::vector<uint8_t>& content, uint64_t offset, uint64_t size) const
{
    content.clear();
    if (size > m_readLimit) {
        Common::Error e(kSiteReadTooLarge, ErrorCode::kReadTooLarge, "The size asked for is above the read limit");
        e.SetParameter("Size", static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)));
        e.SetParameter("Limit", static_cast<int64_t>(m_readLimit));
        return e;
    }
    Common::Error result;
    Common::Error failure = RunMethod(path, nullptr, [&] {
        try {
            Addon::VfsFilePtr file;
            Check(m_registry.OpenAccessor(path, credentials)->OpenForReading(path, file));
            std::unique_ptr<Addon::VfsReader> reader;
            Check(file->OpenReader(reader));
            // The reader's own result reaches the caller as it is.
            result = reader->Read(offset, size, content);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
            throw;
        }
    });
    return failure.IsFailure() ? failure : result;
}

Common::Error FileManagerImpl::WriteFile(const std::u16string& path, const Common::Credentials& credentials,
                                         const std::vector<uint8_t>& content, uint32_t mode, uint64_t offset)
{
    Common::Error result;
    Common::Error failure = RunMethod(path, nullptr, [&] {
        Addon::VfsFilePtr file;
        Check(m_registry.OpenAccessor(path, credentials)->OpenForWriting(path, file));
        std::unique_ptr<Addon::VfsWriter> writer;
        Check(file->OpenWriter(writer));
        if (!content.empty())
            result = writer->Write(offset, mode, content);
    });
    return failure.IsFailure() ? failure : result;
}

Common::Error FileManagerImpl::CreateDirectory(const std::u16string& path, const Common::Credentials& credentials,
                                               const std::u16string& dirName, Item& createdItem)
{
    createdItem = Item();
    return RunMethod(path, &kCreateWrapping, [&] {
        Addon::VfsItemPtr created;
        Check(m_registry.OpenAccessor(path, credentials)->CreateDirectory(path, dirName, created));
        Addon::VfsEntryPtr entry = OpenEntry(m_registry.OpenBrowser(path, credentials), created->GetLocation());
        Check(FillItemFromEntry(*entry, createdItem));
    });
}

Common::Error FileManagerImpl::RemoveItem(const std::u16string& path, const Common::Credentials& credentials,
                                          bool deleteDirIfNotEmpty)
{
    return RunMethod(path, &kRemoveWrapping,
                     [&] { Check(m_registry.OpenAccessor(path, credentials)->Remove(path, deleteDirIfNotEmpty)); });
}

Common::Error FileManagerImpl::RenameItem(const std::u16string& path, const Common::Credentials& credentials,
                                          const std::u16string& newName, Item& renamedItem)
{
    renamedItem = Item();
    return RunMethod(path, &kRenameWrapping, [&] {
        Addon::VfsItemPtr item;
        Check(m_registry.OpenAccessor(path, credentials)->GetItem(path, item));
        Check(item->Rename(newName));
        Addon::VfsEntryPtr entry = OpenEntry(m_registry.OpenBrowser(path, credentials), item->GetLocation());
        Check(FillItemFromEntry(*entry, renamedItem));
    });
}

Common::Error FileManagerImpl::NormalizeUri(const std::u16string& uri, std::u16string& normalizedUri) const
{
    return RunMethod(uri, nullptr, [&] {
        Check(m_registry.OpenBrowser(uri, Common::Credentials())->NormalizeUri(uri, normalizedUri));
    });
}

// ---- the component as it runs ----------------------------------------------------------------

FileManagerImplAddonLoader::FileManagerImplAddonLoader(std::vector<boost::shared_ptr<Core::Addon>> builtIn,
                                                       std::u16string folder)
    : m_builtIn(std::move(builtIn)), m_folder(std::move(folder))
{
}

FileManagerImplAddonLoader::~FileManagerImplAddonLoader() { UnloadVfsAddons(); }

void FileManagerImplAddonLoader::LoadVfsAddons()
{
    UnloadVfsAddons();
    Core::AddonHandlerImpl<Addon::VfsAddon> handler(*this);
    for (const auto& addon : m_builtIn)
        handler.HandleAddon(*addon);
    m_browser.reset(new Core::AddonBrowser(m_folder));
    if (Core::AddonsLoader* loader = m_browser->GetLoader())
        loader->ForEachAddon(handler);
}

void FileManagerImplAddonLoader::UnloadVfsAddons()
{
    // The providers hold code of the modules: they go before the modules do.
    Registry().Clear();
    m_browser.reset();
}

void FileManagerImplAddonLoader::HandleAddon(Addon::VfsAddon& addon) { addon.RegisterProviders(this); }

std::unique_ptr<FileManagerImplAddonLoader> CreateFileManager()
{
    std::vector<boost::shared_ptr<Core::Addon>> builtIn{LocalFileSystem::CreateAddon()};
    std::unique_ptr<FileManagerImplAddonLoader> manager(new FileManagerImplAddonLoader(builtIn, std::u16string()));
    manager->Register<ComponentManagement::Component>(manager.get());
    manager->Register<FileManager>(manager.get());
    manager->Register<FileManagerImpl>(manager.get());
    return manager;
}

}  // namespace FileManagement
