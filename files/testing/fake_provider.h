#pragma once
// Test support: file-system providers made of entries held in memory, which record how
// they are opened and used, and an add-on that registers them. Tests only.
#include "core/service/addon.h"
#include "files/vfs/vfs.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FilesTesting {

namespace A = FileManagement::Addon;

inline Common::Error Failure(uint32_t code, const char* text = "fake failure") { return Common::Error(7, code, text); }

class FakeEntry : public A::VfsEntry, public boost::enable_shared_from_this<FakeEntry> {
public:
    FakeEntry(std::u16string name, file_type type) : name(std::move(name)), type(type)
    {
        properties["FileName"] = this->name;
        properties["FileType"] = type;
        properties["PathSeparator"] = uint64_t(u'\\');
    }
    std::u16string GetName() override { return name; }
    Common::Error GetType(file_type& t) override
    {
        if (typeError.IsFailure())
            return typeError;
        t = type;
        return Common::Error();
    }
    Common::Error GetProperties(A::VfsProperties& p) override
    {
        if (propertiesError.IsFailure())
            return propertiesError;
        p = properties;
        return Common::Error();
    }
    Common::Error CreateIterator(std::unique_ptr<A::VfsIterator>& iterator) override;
    A::VfsEntryPtr GetParent() override { return parent.lock(); }
    Common::Error GetFolderSize(uint64_t& bytes, uint64_t& files, uint64_t& subdirectories) override
    {
        ++folderSizeCalls;
        bytes = folderBytes;
        files = folderFiles;
        subdirectories = folderSubdirectories;
        return Common::Error();
    }

    // Appends a child and returns it.
    boost::shared_ptr<FakeEntry> Add(const std::u16string& childName, file_type childType)
    {
        auto child = boost::make_shared<FakeEntry>(childName, childType);
        child->parent = shared_from_this();
        children.push_back(child);
        return child;
    }

    std::u16string name;
    file_type type;
    A::VfsProperties properties;
    std::vector<A::VfsEntryPtr> children;  // null children are empty entries of a listing
    boost::weak_ptr<FakeEntry> parent;
    Common::Error typeError, propertiesError;
    uint64_t folderBytes = 0, folderFiles = 0, folderSubdirectories = 0;
    int folderSizeCalls = 0;
};
typedef boost::shared_ptr<FakeEntry> FakeEntryPtr;

class FakeIterator : public A::VfsIterator {
public:
    explicit FakeIterator(std::vector<A::VfsEntryPtr> entries) : m_entries(std::move(entries)) {}
    bool Next() override { return ++m_at < m_entries.size(); }
    A::VfsEntryPtr Current() override { return m_entries.at(m_at); }

private:
    std::vector<A::VfsEntryPtr> m_entries;
    size_t m_at = size_t(-1);
};

inline Common::Error FakeEntry::CreateIterator(std::unique_ptr<A::VfsIterator>& iterator)
{
    iterator.reset(new FakeIterator(children));
    return Common::Error();
}

// What a provider holds and records; shared by the provider and all it opened.
struct FakeWorld {
    uint32_t kind = A::kPrimaryProvider;
    std::u16string prefix;             // the paths it serves begin with it
    std::u16string tag;                // tells the providers apart
    bool openFails = false;
    std::vector<Common::Credentials> opened;  // every Open, with the credentials it was given
    std::map<std::u16string, FakeEntryPtr> entries;  // by path
    FakeEntryPtr root;
    // The accessor's answers; `throwing` makes every accessor operation throw it instead.
    Common::Error removeResult, throwing;
    std::vector<std::u16string> removed;
    int reads = 0;
};
typedef boost::shared_ptr<FakeWorld> FakeWorldPtr;

class FakeItem : public A::VfsItem {
public:
    FakeItem(FakeWorldPtr world, std::u16string location) : m_world(std::move(world)), m_location(std::move(location)) {}
    std::u16string GetLocation() override { return m_location; }
    Common::Error Rename(const std::u16string& newName) override
    {
        if (m_world->throwing.IsFailure())
            throw m_world->throwing;
        m_location = m_world->prefix + newName;
        return Common::Error();
    }

private:
    FakeWorldPtr m_world;
    std::u16string m_location;
};

class FakeReader : public A::VfsReader {
public:
    explicit FakeReader(FakeWorldPtr world) : m_world(std::move(world)) {}
    Common::Error Read(uint64_t, uint64_t size, std::vector<uint8_t>& content) override
    {
        ++m_world->reads;
        content.assign(static_cast<size_t>(size), 0x5A);
        return Common::Error();
    }

private:
    FakeWorldPtr m_world;
};

class FakeFile : public A::VfsFile {
public:
    explicit FakeFile(FakeWorldPtr world) : m_world(std::move(world)) {}
    Common::Error OpenReader(std::unique_ptr<A::VfsReader>& reader) override
    {
        reader.reset(new FakeReader(m_world));
        return Common::Error();
    }
    Common::Error OpenWriter(std::unique_ptr<A::VfsWriter>&) override { return Failure(0x4000e); }

private:
    FakeWorldPtr m_world;
};

class FakeBrowser : public A::VfsBrowser {
public:
    explicit FakeBrowser(FakeWorldPtr world) : m_world(std::move(world)) {}
    Common::Error GetRoot(A::VfsEntryPtr& root) override
    {
        if (!m_world->root)
            return Failure(0x40011, "no root");
        root = m_world->root;
        return Common::Error();
    }
    Common::Error Open(const std::u16string& path, A::VfsEntryPtr& entry) override
    {
        auto found = m_world->entries.find(path);
        if (found == m_world->entries.end())
            return Failure(0x40011, "no such entry");
        entry = found->second;
        return Common::Error();
    }
    Common::Error NormalizeUri(const std::u16string& path, std::u16string& normalized) override
    {
        normalized = m_world->tag + u":" + path;
        return Common::Error();
    }

private:
    FakeWorldPtr m_world;
};

class FakeAccessor : public A::VfsAccessor {
public:
    explicit FakeAccessor(FakeWorldPtr world) : m_world(std::move(world)) {}
    Common::Error GetItem(const std::u16string& path, A::VfsItemPtr& item) override
    {
        Throw();
        item = boost::make_shared<FakeItem>(m_world, path);
        return Common::Error();
    }
    Common::Error OpenForReading(const std::u16string&, A::VfsFilePtr& file) override
    {
        Throw();
        file = boost::make_shared<FakeFile>(m_world);
        return Common::Error();
    }
    Common::Error CreateDirectory(const std::u16string&, const std::u16string& name, A::VfsItemPtr& created) override
    {
        Throw();
        created = boost::make_shared<FakeItem>(m_world, m_world->prefix + name);
        return Common::Error();
    }
    Common::Error OpenForWriting(const std::u16string&, A::VfsFilePtr& file) override
    {
        Throw();
        file = boost::make_shared<FakeFile>(m_world);
        return Common::Error();
    }
    Common::Error Remove(const std::u16string& path, bool) override
    {
        Throw();
        m_world->removed.push_back(path);
        return m_world->removeResult;
    }

private:
    void Throw()
    {
        if (m_world->throwing.IsFailure())
            throw m_world->throwing;
    }
    FakeWorldPtr m_world;
};

class FakeFileSystem : public A::VirtualFileSystem {
public:
    explicit FakeFileSystem(FakeWorldPtr world) : world(std::move(world)) {}
    Common::Error GetBrowser(A::VfsBrowserPtr& browser) override
    {
        browser = boost::make_shared<FakeBrowser>(world);
        return Common::Error();
    }
    Common::Error GetAccessor(A::VfsAccessorPtr& accessor) override
    {
        accessor = boost::make_shared<FakeAccessor>(world);
        return Common::Error();
    }
    bool Accepts(const std::u16string& path) override { return path.compare(0, world->prefix.size(), world->prefix) == 0; }

    FakeWorldPtr world;
};

class FakeProvider : public A::VfsProvider {
public:
    explicit FakeProvider(FakeWorldPtr world) : world(std::move(world)) {}
    Common::Error Open(A::CredentialsProviderPtr credentials, A::VirtualFileSystemPtr& fileSystem) override
    {
        world->opened.push_back(credentials->GetCredentials());
        if (world->openFails)
            return Failure(0x40005, "cannot open");
        fileSystem = boost::make_shared<FakeFileSystem>(world);
        return Common::Error();
    }
    uint32_t GetKind() override { return world->kind; }

    FakeWorldPtr world;
};

// A world of the kind and prefix with a root entry named after the tag.
inline FakeWorldPtr MakeWorld(const std::u16string& tag, uint32_t kind, const std::u16string& prefix)
{
    auto w = boost::make_shared<FakeWorld>();
    w->tag = tag;
    w->kind = kind;
    w->prefix = prefix;
    w->root = boost::make_shared<FakeEntry>(tag, FILE_FIXED_DRIVE);
    w->entries[prefix] = w->root;
    return w;
}

// An add-on whose VfsAddon registers providers over the given worlds, in order.
class FakeAddon : public Core::AddonImpl, public FileManagement::Addon::VfsAddon {
public:
    explicit FakeAddon(std::vector<FakeWorldPtr> worlds) : m_worlds(std::move(worlds))
    {
        Register<FileManagement::Addon::VfsAddon>(this);
    }
    std::string GetName() const override { return "FakeFiles"; }
    uint32_t GetVersion() const override { return 1; }
    void RegisterProviders(FileManagement::Addon::VfsRegistry* registry) override
    {
        for (const FakeWorldPtr& w : m_worlds) {
            auto provider = boost::make_shared<FakeProvider>(w);
            providers.push_back(provider);
            registry->RegisterProvider(provider);
        }
    }
    std::vector<boost::weak_ptr<FakeProvider>> providers;

private:
    std::vector<FakeWorldPtr> m_worlds;
};

}  // namespace FilesTesting
