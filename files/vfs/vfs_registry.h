#pragma once
// The registry of file-system providers that the file manager holds, and the conversion of
// an entry's description into an item.
//
// Providers are filed by kind into three lists, each in registration order: primary, then
// unlisted (kind 1), then fallback (kind 2). FindFileSystem asks them in that order and
// the first whose file system accepts the path serves it. A provider sees the caller's
// credentials only once it has said that it serves the path: each is first opened with
// empty credentials to ask Accepts, and only the one that accepts is opened again with the
// request's credentials. Nothing is cached between requests.
//
// The lists are written while add-ons register (at the file manager's start) and emptied
// by Clear before the add-on modules are released; lookups take a copy under a lock, so a
// lookup never sees a list half-changed.
#include "common/credentials.h"
#include "common/error.h"
#include "clients/archive/file_records.h"
#include "files/vfs/vfs.h"

#include <boost/variant/get.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace FileManagement {
namespace Addon {

class VfsRegistryHelper : public VfsRegistry {
public:
    ~VfsRegistryHelper() override;

    // Fallback for kind 2, unlisted for 1, primary for any other kind; a provider registered
    // twice is listed twice. A null provider is ignored.
    void RegisterProvider(VfsProviderPtr provider) override;
    // Releases every provider: fallback, unlisted, then primary.
    void Clear();

    // The file system that serves the path; throws 0x92001e (text 1047) when none does.
    VirtualFileSystemPtr FindFileSystem(const std::u16string& path, const Common::Credentials& credentials) const;
    // The browser or accessor of the file system that serves the path; the provider's
    // refusal to give one is thrown.
    VfsBrowserPtr OpenBrowser(const std::u16string& path, const Common::Credentials& credentials) const;
    VfsAccessorPtr OpenAccessor(const std::u16string& path, const Common::Credentials& credentials) const;
    // Every provider once: primary, unlisted, fallback, each in registration order.
    void ForEachProvider(VfsProviderHandler& handler) const;

private:
    std::vector<VfsProviderPtr> Providers() const;

    mutable std::mutex m_lock;
    std::vector<VfsProviderPtr> m_primary;
    std::vector<VfsProviderPtr> m_unlisted;
    std::vector<VfsProviderPtr> m_fallback;
};

}  // namespace Addon

// What a description that lacks a key or holds a value of the wrong kind throws: a
// boost::bad_get that names the key.
class BadProperty : public boost::bad_get {
public:
    explicit BadProperty(std::string key) : m_key(std::move(key)) {}
    const std::string& Key() const { return m_key; }

private:
    std::string m_key;
};

// Fills the item from the entry's description: the known keys into their fields,
// "PathSeparator" skipped, every other key into Properties (an earlier value kept); fields
// the description does not name keep their values. An entry that cannot describe itself
// gives its error normalised (NormalizeError) and leaves the item alone. A value of the
// wrong kind throws BadProperty (the methods turn it into 0x920024).
Common::Error FillItemFromEntry(Addon::VfsEntry& entry, Item& item);
// The root entry of the file system, described; errors of the browser come as they are.
Common::Error GetRootItem(Addon::VirtualFileSystem& fileSystem, Item& item);
// A u64 of the entry's description; 0 when the entry cannot describe itself; a missing key
// or a value of another kind throws BadProperty.
uint64_t GetUInt64Property(Addon::VfsEntry& entry, const std::string& key);

// The error that a description which lacks a key or holds a value of the wrong kind
// becomes: 0x920024 naming the path and the key (or the library's text) in its text and
// in the parameters "Path" and "Property".
Common::Error BadPropertiesError(uint64_t site, const std::u16string& path, const char* what);

}  // namespace FileManagement
