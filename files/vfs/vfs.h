#pragma once
// The contract between the file manager and the virtual file-system providers that add-on
// modules register. The file manager holds no file-system code: every drive, folder and
// file it shows belongs to a provider.
//
//   VfsAddon            what an add-on offers in its interface registry: it registers its
//                       providers with the registry it is handed
//   VfsRegistry         the registry as an add-on sees it
//   VfsProvider         one provider: opened for one caller with a credentials provider,
//                       and of a kind (1 unlisted: serves paths, never a root; 2 fallback:
//                       asked last; any other value primary)
//   VirtualFileSystem   a provider opened for one caller: a browser, an accessor, and
//                       whether it serves a path
//   VfsBrowser, VfsEntry, VfsIterator          the reading side
//   VfsAccessor, VfsItem, VfsFile, VfsReader, VfsWriter   the changing side
//
// Operations that return a Common::Error report failure through it and fill their
// out-parameters only on success; they may also throw a Common::Error. Paths are the
// caller's text as it arrives; the file manager hands them on unchanged. Whether a
// provider's objects may be used from several threads is the provider's matter: the file
// manager never shares one between requests.
#include "common/credentials.h"
#include "common/error.h"
#include "clients/archive/file_records.h"

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace FileManagement {
namespace Addon {

// Hands a provider the user name and password of the request it works for.
class CredentialsProvider {
public:
    virtual ~CredentialsProvider() = default;
    virtual Common::Credentials GetCredentials() = 0;
};
typedef boost::shared_ptr<CredentialsProvider> CredentialsProviderPtr;

// One value of an entry's description, alternatives in this order: 0 wide string, 1
// unsigned 64-bit, 2 file_type, 3 signed 64-bit, 4 bool, 5 subdir_existance.
typedef boost::variant<std::u16string, uint64_t, file_type, int64_t, bool, subdir_existance> VfsValue;

// The description of an entry. The keys the file manager reads, with the alternative each
// must hold: "ID", "Path", "FileName", "DisplayName", "PrincipalName" (wide string);
// "Size", "SubDirectoriesNumber", "FilesNumber" (u64); "FileType", "DriveType"
// (file_type); "ModificationTime", "CreationTime", "AccessTime" (i64); "Hidden" (bool);
// "HasSubdirectoriesFlag" (subdir_existance); "PathSeparator" (u64, a character code);
// every other key a wide string, which becomes an entry of the item's Properties.
typedef std::map<std::string, VfsValue> VfsProperties;

class VfsEntry;
typedef boost::shared_ptr<VfsEntry> VfsEntryPtr;

// Owned by whoever created it.
class VfsIterator {
public:
    virtual ~VfsIterator() = default;
    // True when it stands on a further entry.
    virtual bool Next() = 0;
    // The entry it stands on (may be empty).
    virtual VfsEntryPtr Current() = 0;
};

class VfsEntry {
public:
    virtual ~VfsEntry() = default;
    virtual std::u16string GetName() = 0;
    virtual Common::Error GetType(file_type& type) = 0;
    virtual Common::Error GetProperties(VfsProperties& properties) = 0;
    virtual Common::Error CreateIterator(std::unique_ptr<VfsIterator>& iterator) = 0;
    // Empty at the top of the file system.
    virtual VfsEntryPtr GetParent() = 0;
    // Everything below a folder: the bytes of its files, and how many files and folders.
    virtual Common::Error GetFolderSize(uint64_t& bytes, uint64_t& files, uint64_t& subdirectories) = 0;
};

class VfsBrowser {
public:
    virtual ~VfsBrowser() = default;
    virtual Common::Error GetRoot(VfsEntryPtr& root) = 0;
    virtual Common::Error Open(const std::u16string& path, VfsEntryPtr& entry) = 0;
    virtual Common::Error NormalizeUri(const std::u16string& path, std::u16string& normalized) = 0;
};
typedef boost::shared_ptr<VfsBrowser> VfsBrowserPtr;

class VfsLocation {
public:
    virtual ~VfsLocation() = default;
    // The location text, after a rename the new one; VfsBrowser::Open accepts it.
    virtual std::u16string GetLocation() = 0;
};

class VfsItem : public virtual VfsLocation {
public:
    virtual Common::Error Rename(const std::u16string& newName) = 0;
};
typedef boost::shared_ptr<VfsItem> VfsItemPtr;

class VfsReader {
public:
    virtual ~VfsReader() = default;
    // At most `size` bytes from `offset` (fewer at the end of the file).
    virtual Common::Error Read(uint64_t offset, uint64_t size, std::vector<uint8_t>& content) = 0;
};

class VfsWriter {
public:
    virtual ~VfsWriter() = default;
    // The meaning of `mode` is the provider's; the file manager passes the caller's value.
    virtual Common::Error Write(uint64_t offset, uint32_t mode, const std::vector<uint8_t>& content) = 0;
};

class VfsFile {
public:
    virtual ~VfsFile() = default;
    virtual Common::Error OpenReader(std::unique_ptr<VfsReader>& reader) = 0;
    virtual Common::Error OpenWriter(std::unique_ptr<VfsWriter>& writer) = 0;
};
typedef boost::shared_ptr<VfsFile> VfsFilePtr;

class VfsAccessor {
public:
    virtual ~VfsAccessor() = default;
    virtual Common::Error GetItem(const std::u16string& path, VfsItemPtr& item) = 0;
    virtual Common::Error OpenForReading(const std::u16string& path, VfsFilePtr& file) = 0;
    virtual Common::Error CreateDirectory(const std::u16string& parent, const std::u16string& name,
                                          VfsItemPtr& created) = 0;
    virtual Common::Error OpenForWriting(const std::u16string& path, VfsFilePtr& file) = 0;
    // `recursive`: a folder that is not empty goes with everything in it.
    virtual Common::Error Remove(const std::u16string& path, bool recursive) = 0;
};
typedef boost::shared_ptr<VfsAccessor> VfsAccessorPtr;

class VirtualFileSystem {
public:
    virtual ~VirtualFileSystem() = default;
    virtual Common::Error GetBrowser(VfsBrowserPtr& browser) = 0;
    virtual Common::Error GetAccessor(VfsAccessorPtr& accessor) = 0;
    virtual bool Accepts(const std::u16string& path) = 0;
};
typedef boost::shared_ptr<VirtualFileSystem> VirtualFileSystemPtr;

enum ProviderKind : uint32_t {
    kPrimaryProvider = 0,
    kUnlistedProvider = 1,
    kFallbackProvider = 2,
};

class VfsProvider {
public:
    virtual ~VfsProvider() = default;
    // A file system that uses `credentials` for whatever access needs an account.
    virtual Common::Error Open(CredentialsProviderPtr credentials, VirtualFileSystemPtr& fileSystem) = 0;
    virtual uint32_t GetKind() = 0;
};
typedef boost::shared_ptr<VfsProvider> VfsProviderPtr;

class VfsRegistry {
public:
    virtual ~VfsRegistry() = default;
    virtual void RegisterProvider(VfsProviderPtr provider) = 0;
};

class VfsAddon {
public:
    virtual ~VfsAddon() = default;
    virtual void RegisterProviders(VfsRegistry* registry) = 0;
};

class VfsProviderHandler {
public:
    virtual ~VfsProviderHandler() = default;
    virtual void Handle(VfsProviderPtr provider) = 0;
};

}  // namespace Addon
}  // namespace FileManagement
