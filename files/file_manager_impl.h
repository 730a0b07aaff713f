#pragma once
// The file manager component (146): the ten methods of FileManagement::FileManager over
// the file-system providers that add-ons register when the component starts.
//
// Every method finds the provider that serves its path (vfs/vfs_registry.h), opens its
// objects with the caller's credentials, fills the records from what they give and turns
// every failure into the error it returns (NormalizeError); no exception leaves a method,
// not even a provider's malformed description (0x920024). Before the start, and without
// providers, every path-based method fails with 0x92001e and QueryRoots lists nothing.
//
// Limits: GetFiles returns at most 5000 entries (success; clients page by folder);
// ReadFile refuses a size above the read limit with 0x920023 before reading anything (16
// MiB unless "MaxReadSize" under kFileManagerSettingsKey says otherwise, at most 32 MiB,
// so that the Base64 reply stays well under the packet cap); clients read larger files in
// pieces by offset.
//
// The methods run on the dispatcher's workers, several at once, in the caller's identity;
// they keep no state between calls. A lock guards only the directory-service browser.
//
// GetFileInfo is also the component's FileInfoSource, which the file-backup policy applier
// finds in the component's interface registry and asks in process how a path resolves.
#include "binding/component.h"
#include "clients/archive/file_info_source.h"
#include "core/service/addon.h"
#include "core/service/addon_browser.h"
#include "core/service/service_addons.h"
#include "files/file_manager.h"
#include "files/vfs/credentials_provider.h"
#include "files/vfs/vfs_registry.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FileManagement {

extern const char16_t kFileManagerSettingsKey[];  // SOFTWARE\Vornite\PlateMarshal\Settings\FileManager

// GetFiles stops after this many entries.
constexpr size_t kMaxListedEntries = 5000;
constexpr uint64_t kDefaultReadLimit = 16ull << 20;
constexpr uint64_t kHighestReadLimit = 32ull << 20;

class FileManagerImpl : public FileManager,
                        public FileInfoSource,
                        public ComponentManagement::Component,
                        public Addon::VfsRegistry {
public:
    FileManagerImpl();
    ~FileManagerImpl() override;

    uint32_t GetNumber() const override { return kFileManagerId; }
    std::string GetName() const override { return kFileManagerName; }
    uint64_t GetInterfaceVersion() const override { return 2; }
    uint64_t GetSecondVersion() const override { return 1; }
    void Deinitialize() override { UnloadVfsAddons(); }
    // The start: the add-ons register their providers.
    void PostInitialize() override;

    Common::Error QueryRoots(ItemVector& items) override;
    Common::Error GetFiles(const std::u16string& path, const Common::Credentials& cred, BrowseFilter filter,
                           ItemVector& items) override;
    Common::Error GetFileInfo(const std::u16string& path, const Common::Credentials& cred, GetFileInfoOptions options,
                              Item& item) override;
    Common::Error Resolve(const PathVector& paths, const Common::Credentials& credentials,
                          SubPathVector& subPaths) override;
    Common::Error ReadFile(const std::u16string& path, const Common::Credentials& credentials,
                           std::vector<uint8_t>& content, uint64_t offset, uint64_t size) const override;
    Common::Error WriteFile(const std::u16string& path, const Common::Credentials& credentials,
                            const std::vector<uint8_t>& content, uint32_t mode, uint64_t offset) override;
    Common::Error CreateDirectory(const std::u16string& path, const Common::Credentials& credentials,
                                  const std::u16string& dirName, Item& createdItem) override;
    Common::Error RemoveItem(const std::u16string& path, const Common::Credentials& credentials,
                             bool deleteDirIfNotEmpty) override;
    Common::Error RenameItem(const std::u16string& path, const Common::Credentials& credentials,
                             const std::u16string& newName, Item& renamedItem) override;
    Common::Error NormalizeUri(const std::u16string& uri, std::u16string& normalizedUri) const override;

    virtual void LoadVfsAddons() = 0;
    virtual void UnloadVfsAddons() = 0;
    void SetADBrowser(const ADBrowserPtr& browser);

    // Forwards to the provider registry.
    void RegisterProvider(Addon::VfsProviderPtr provider) override { m_registry.RegisterProvider(std::move(provider)); }

    // The names from the top of the file system down to the entry the path names; thrown
    // failures pass.
    PathVector SplitPath(const std::u16string& path, const Common::Credentials& credentials) const;

    uint64_t ReadLimit() const { return m_readLimit; }

protected:
    Addon::VfsRegistryHelper& Registry() { return m_registry; }
    // Reads the read limit from the settings.
    void LoadSettings();

private:
    ADBrowserPtr m_adBrowser;
    std::mutex m_adLock;
    Addon::VfsRegistryHelper m_registry;
    uint64_t m_readLimit = kDefaultReadLimit;
};

// The component as it runs: the add-ons come from the add-on modules that the
// configuration files name, after the module's own add-ons (its local file system), all
// through the same VfsAddon interface. Unloading drops every registered provider before
// the modules are released, so no provider outlives its code.
class FileManagerImplAddonLoader : public FileManagerImpl, public Core::AddonHandler<Addon::VfsAddon> {
public:
    // `builtIn`: the module's own add-ons; `folder`: where the configuration files are
    // (empty: beside this module).
    FileManagerImplAddonLoader(std::vector<boost::shared_ptr<Core::Addon>> builtIn, std::u16string folder);
    ~FileManagerImplAddonLoader() override;

    void LoadVfsAddons() override;
    void UnloadVfsAddons() override;
    void HandleAddon(Addon::VfsAddon& addon) override;

private:
    std::vector<boost::shared_ptr<Core::Addon>> m_builtIn;
    std::u16string m_folder;
    std::unique_ptr<Core::AddonBrowser> m_browser;
};

// The component as the module registers it: with the local file system as its own add-on,
// its interfaces (the component, FileManager, FileManagerImpl) entered in its registry.
std::unique_ptr<FileManagerImplAddonLoader> CreateFileManager();

}  // namespace FileManagement
