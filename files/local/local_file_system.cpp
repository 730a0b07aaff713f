#include "files/local/local_file_system.h"

#include "common/text.h"
#include "fs/file_system.h"
#include "fs/fs_error.h"
#include "fs/winnt_dir.h"
#include "platform/directory.h"
#include "platform/path_map.h"
#include "platform/system_error.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <vector>

namespace FileManagement {
namespace LocalFileSystem {

namespace {

using Addon::CredentialsProviderPtr;
namespace PathMap = Platform::PathMap;
namespace FileError = Common::FileError;

enum : uint64_t {
    kSiteRelative = 0x0092030100000001ull,
    kSiteResolve = 0x0092030100000002ull,
    kSiteBadName = 0x0092030100000003ull,
    kSiteExists = 0x0092030100000004ull,
    kSiteRename = 0x0092030100000005ull,
    kSiteRemoveRoot = 0x0092030100000006ull,
    kSiteRemoveDirectory = 0x0092030100000007ull,
    kSiteNotAFile = 0x0092030100000008ull,
    kSiteNotAFolder = 0x0092030100000009ull,
    kSiteWrite = 0x009203010000000aull,
    kSiteNoDirectory = 0x009203010000000bull,
};

const char16_t kSeparator = u'\\';

// A path as this provider names it: its anchor ("C:\", "\\server\share\") and the names
// below it, with the Linux path the path map gives.
struct LocalPath {
    std::u16string anchor;
    std::vector<std::u16string> names;
    bool network = false;

    std::u16string Text() const
    {
        std::u16string text = anchor;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i)
                text += kSeparator;
            text += names[i];
        }
        return text;
    }
    bool IsRoot() const { return names.empty(); }
    std::u16string Name() const { return IsRoot() ? anchor : names.back(); }
    LocalPath Parent() const
    {
        LocalPath p = *this;
        p.names.pop_back();
        return p;
    }
    LocalPath Child(const std::u16string& name) const
    {
        LocalPath p = *this;
        p.names.push_back(name);
        return p;
    }
};

std::vector<std::string> SplitComponents(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (PathMap::IsSeparator(c)) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    std::string upper = a;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    return upper == b;
}

// The path in this provider's form, or the reason it is not served.
Common::Error ParsePath(const std::u16string& text, LocalPath& out)
{
    const std::string narrow = Common::WideToUtf8(text);
    PathMap::Anchor anchor;
    uint32_t err = PathMap::ParseAnchor(narrow, anchor);
    if (err == 0 && anchor.kind == PathMap::AnchorKind::kRelative)
        return FileError::Make(kSiteRelative, FileError::kInvalidArgument, "a relative path");
    std::string linuxPath;
    if (err == 0)
        err = PathMap::Resolve(narrow, "/", linuxPath);
    if (err != 0)
        return FileSystem::SystemError(kSiteResolve, "resolve", err, text);
    LocalPath p;
    const std::string head = narrow.substr(0, anchor.length);
    if (anchor.kind == PathMap::AnchorKind::kRoot) {
        p.anchor = u"C:\\";
    } else if (anchor.kind == PathMap::AnchorKind::kDrive) {
        size_t colon = head.find(':');
        char letter = colon == std::string::npos || colon == 0 ? 'C' : head[colon - 1];
        if (letter >= 'a' && letter <= 'z')
            letter = static_cast<char>(letter - 32);
        p.anchor = std::u16string(1, static_cast<char16_t>(letter)) + u":\\";
    } else {
        std::vector<std::string> parts = SplitComponents(head);
        size_t first = parts.size() >= 2 && parts[0] == "?" && EqualsNoCase(parts[1], "UNC") ? 2 : 0;
        if (parts.size() < first + 2)
            return FileSystem::SystemError(kSiteResolve, "resolve", Platform::kErrorBadPathname, text);
        p.anchor = u"\\\\" + Common::Utf8ToWide(parts[first]) + u"\\" + Common::Utf8ToWide(parts[first + 1]) + u"\\";
        p.network = true;
    }
    for (const std::string& name : SplitComponents(narrow.substr(anchor.length))) {
        if (name == ".")
            continue;
        if (name == "..") {
            if (!p.names.empty())
                p.names.pop_back();
            continue;
        }
        p.names.push_back(Common::Utf8ToWide(name));
    }
    out = std::move(p);
    return Common::Error::NoError();
}

// A name that stays in its folder.
Common::Error CheckName(const std::u16string& name)
{
    bool bad = name.empty() || name == u"." || name == u"..";
    for (char16_t c : name)
        bad = bad || c == u'/' || c == u'\\' || c == 0;
    if (bad)
        return FileError::Make(kSiteBadName, FileError::kInvalidArgument, "not a single name");
    return Common::Error::NoError();
}

// The directory object of a path; a network directory gets the request's credentials.
std::unique_ptr<winnt_dir> OpenDirectory(const LocalPath& path, const CredentialsProviderPtr& credentials,
                                         Common::Error& error)
{
    std::unique_ptr<winnt_dir> dir = winnt_dir::ForPath(path.Text(), "/", error);
    if (!dir) {
        if (error.IsSuccess())
            error = FileError::Make(kSiteNoDirectory, FileError::kInvalidArgument, "no directory object");
        return dir;
    }
    if (dir->IsNetwork() && credentials) {
        Common::Credentials c = credentials->GetCredentials();
        if (!c.UserName.empty()) {
            FileControlPassword request{kFileControlPassword, c.UserName.c_str(), c.Password.c_str(), 0};
            dir->Control(&request);
        }
    }
    return dir;
}

// What a listing or a look at one entry told of it.
struct Snapshot {
    file_type type = FILE_REGULAR;
    uint64_t size = 0;
    int64_t modified = 0, accessed = 0, changed = 0;
    bool hidden = false;
    subdir_existance subdirectories = SUBDIR_ABSENT;
};

Snapshot TakeSnapshot(i_dir::iterator& it)
{
    Snapshot s;
    s.type = it.GetType();
    s.size = IsDirectoryType(s.type) ? 0 : it.GetSize();
    it.GetTimes(s.modified, s.accessed, s.changed);
    s.hidden = it.IsHidden();
    s.subdirectories = it.GetSubdirExistence();
    return s;
}

// The entry the path names, as the file layer sees it now.
Common::Error LookAt(const LocalPath& path, const CredentialsProviderPtr& credentials, Snapshot& snapshot)
{
    Common::Error e;
    std::unique_ptr<winnt_dir> dir = OpenDirectory(path, credentials, e);
    if (!dir)
        return e;
    i_dir::iterator_ptr it = dir->Self();
    if (!it)
        return dir->GetError();
    snapshot = TakeSnapshot(*it);
    if (path.IsRoot()) {
        snapshot.type = path.network ? FILE_NET_SHARE : FILE_FIXED_DRIVE;
        snapshot.hidden = false;
    }
    return Common::Error::NoError();
}

// The path parsed and the entry it names looked at.
Common::Error ParseAndLookAt(const std::u16string& text, const CredentialsProviderPtr& credentials, LocalPath& path,
                             Snapshot& snapshot)
{
    Common::Error e = ParsePath(text, path);
    if (e.IsSuccess())
        e = LookAt(path, credentials, snapshot);
    return e;
}

class Entry : public Addon::VfsEntry {
public:
    Entry(LocalPath path, CredentialsProviderPtr credentials)
        : m_path(std::move(path)), m_credentials(std::move(credentials))
    {
    }
    Entry(LocalPath path, CredentialsProviderPtr credentials, const Snapshot& snapshot)
        : m_path(std::move(path)), m_credentials(std::move(credentials)), m_snapshot(snapshot), m_known(true)
    {
    }

    std::u16string GetName() override { return m_path.Name(); }

    Common::Error GetType(file_type& type) override
    {
        Common::Error e = Know();
        if (e.IsSuccess())
            type = m_snapshot.type;
        return e;
    }

    Common::Error GetProperties(Addon::VfsProperties& properties) override
    {
        Common::Error e = Know();
        if (e.IsFailure())
            return e;
        const std::u16string text = m_path.Text();
        std::u16string name = m_path.IsRoot() ? m_path.anchor.substr(0, m_path.anchor.size() - 1) : m_path.Name();
        properties.clear();
        properties["ID"] = text;
        properties["Path"] = text;
        properties["FileName"] = name;
        properties["DisplayName"] = name;
        properties["Size"] = m_snapshot.size;
        properties["FileType"] = m_snapshot.type;
        if (m_path.IsRoot())
            properties["DriveType"] = m_snapshot.type;
        properties["ModificationTime"] = m_snapshot.modified;
        properties["CreationTime"] = m_snapshot.changed;
        properties["AccessTime"] = m_snapshot.accessed;
        properties["Hidden"] = m_snapshot.hidden;
        properties["HasSubdirectoriesFlag"] = m_snapshot.subdirectories;
        properties["PathSeparator"] = static_cast<uint64_t>(kSeparator);
        return Common::Error::NoError();
    }

    Common::Error CreateIterator(std::unique_ptr<Addon::VfsIterator>& iterator) override;

    Addon::VfsEntryPtr GetParent() override
    {
        if (m_path.IsRoot())
            return Addon::VfsEntryPtr();
        return boost::make_shared<Entry>(m_path.Parent(), m_credentials);
    }

    Common::Error GetFolderSize(uint64_t& bytes, uint64_t& files, uint64_t& subdirectories) override;

private:
    Common::Error Know()
    {
        if (m_known)
            return Common::Error::NoError();
        Common::Error e = LookAt(m_path, m_credentials, m_snapshot);
        m_known = e.IsSuccess();
        return e;
    }

    LocalPath m_path;
    CredentialsProviderPtr m_credentials;
    Snapshot m_snapshot;
    bool m_known = false;
};

class Iterator : public Addon::VfsIterator {
public:
    Iterator(LocalPath folder, CredentialsProviderPtr credentials, i_dir::iterator_ptr it)
        : m_folder(std::move(folder)), m_credentials(std::move(credentials)), m_it(std::move(it))
    {
    }
    // The file layer's listing stands on its first entry from the start.
    bool Next() override
    {
        const bool on = m_started ? m_it->Next() : !m_it->HasError();
        m_started = true;
        return on && m_it->GetName();
    }
    Addon::VfsEntryPtr Current() override
    {
        const char16_t* name = m_it->GetName();
        if (!name)
            return Addon::VfsEntryPtr();
        return boost::make_shared<Entry>(m_folder.Child(name), m_credentials, TakeSnapshot(*m_it));
    }

private:
    LocalPath m_folder;
    CredentialsProviderPtr m_credentials;
    i_dir::iterator_ptr m_it;
    bool m_started = false;
};

Common::Error List(const LocalPath& folder, const CredentialsProviderPtr& credentials, i_dir::iterator_ptr& it)
{
    Common::Error e;
    std::unique_ptr<winnt_dir> dir = OpenDirectory(folder, credentials, e);
    if (!dir)
        return e;
    it = dir->List();
    return it ? Common::Error::NoError() : dir->GetError();
}

Common::Error Entry::CreateIterator(std::unique_ptr<Addon::VfsIterator>& iterator)
{
    i_dir::iterator_ptr it;
    Common::Error e = List(m_path, m_credentials, it);
    if (e.IsSuccess())
        iterator.reset(new Iterator(m_path, m_credentials, std::move(it)));
    return e;
}

Common::Error Entry::GetFolderSize(uint64_t& bytes, uint64_t& files, uint64_t& subdirectories)
{
    uint64_t b = 0, f = 0, s = 0;
    std::vector<LocalPath> pending{m_path};
    bool top = true;
    while (!pending.empty()) {
        LocalPath folder = std::move(pending.back());
        pending.pop_back();
        i_dir::iterator_ptr it;
        Common::Error e = List(folder, m_credentials, it);
        if (e.IsFailure()) {
            // Folders below that cannot be listed are passed over; the folder asked for not.
            if (top)
                return e;
            continue;
        }
        top = false;
        for (bool on = !it->HasError(); on && it->GetName(); on = it->Next()) {
            const file_type type = it->GetType();
            if (type == FILE_DIRECTORY) {
                ++s;
                pending.push_back(folder.Child(it->GetName()));
            } else if (IsDirectoryType(type)) {
                // Links to folders and mounted file systems are counted, not followed.
                ++s;
            } else {
                ++f;
                b += it->GetSize();
            }
        }
    }
    bytes = b;
    files = f;
    subdirectories = s;
    return Common::Error::NoError();
}

class Item : public Addon::VfsItem {
public:
    Item(LocalPath path, CredentialsProviderPtr credentials)
        : m_path(std::move(path)), m_credentials(std::move(credentials))
    {
    }
    std::u16string GetLocation() override { return m_path.Text(); }
    Common::Error Rename(const std::u16string& newName) override
    {
        Common::Error e = CheckName(newName);
        if (e.IsFailure())
            return e;
        if (m_path.IsRoot())
            return FileError::Make(kSiteRename, FileError::kInvalidArgument, "a drive cannot be renamed");
        LocalPath target = m_path.Parent().Child(newName);
        std::string from, to;
        PathMap::Resolve(Common::WideToUtf8(m_path.Text()), "/", from);
        PathMap::Resolve(Common::WideToUtf8(target.Text()), "/", to);
        // Unlike the system's rename, an entry already there under the new name stays.
        Platform::EntryInfo info;
        if (Platform::GetEntryInfo(to, info))
            return FileError::Make(kSiteExists, FileError::kExists);
        if (!Platform::RenameFile(from, to))
            return FileSystem::SystemError(kSiteRename, "rename", Platform::GetLastError(), m_path.Text());
        m_path = std::move(target);
        return Common::Error::NoError();
    }

private:
    LocalPath m_path;
    CredentialsProviderPtr m_credentials;
};

class Reader : public Addon::VfsReader {
public:
    explicit Reader(i_dir::file_ptr file) : m_file(std::move(file)) {}
    Common::Error Read(uint64_t offset, uint64_t size, std::vector<uint8_t>& content) override
    {
        const uint64_t length = m_file->size();
        if (m_file->HasError())
            return m_file->GetError();
        const uint64_t available = offset < length ? length - offset : 0;
        std::vector<uint8_t> data(static_cast<size_t>(std::min(size, available)));
        if (!data.empty()) {
            if (!m_file->seek(static_cast<int64_t>(offset)))
                return m_file->GetError();
            data.resize(m_file->read(data.data(), data.size()));
            if (m_file->HasError())
                return m_file->GetError();
        }
        content.swap(data);
        return Common::Error::NoError();
    }

private:
    i_dir::file_ptr m_file;
};

class Writer : public Addon::VfsWriter {
public:
    explicit Writer(i_dir::file_ptr file) : m_file(std::move(file)) {}
    Common::Error Write(uint64_t offset, uint32_t mode, const std::vector<uint8_t>& content) override
    {
        if (offset > static_cast<uint64_t>(INT64_MAX))
            return FileError::Make(kSiteWrite, FileError::kInvalidArgument, "offset");
        if (m_file->seek(static_cast<int64_t>(offset)))
            m_file->write_checked(content.data(), content.size());
        if (!m_file->HasError() && mode == kWriteTruncate)
            m_file->set_size(offset + content.size());
        if (!m_file->HasError())
            m_file->flush();
        return m_file->HasError() ? m_file->GetError() : Common::Error::NoError();
    }

private:
    i_dir::file_ptr m_file;
};

class File : public Addon::VfsFile {
public:
    File(LocalPath path, CredentialsProviderPtr credentials, bool forWriting)
        : m_path(std::move(path)), m_credentials(std::move(credentials)), m_forWriting(forWriting)
    {
    }
    Common::Error OpenReader(std::unique_ptr<Addon::VfsReader>& reader) override
    {
        if (m_forWriting)
            return FileError::Make(kSiteNotAFile, FileError::kNotSupported, "opened for writing");
        i_dir::file_ptr file;
        Common::Error e = Open(i_dir::OPEN_READ, file);
        if (e.IsSuccess())
            reader.reset(new Reader(file));
        return e;
    }
    Common::Error OpenWriter(std::unique_ptr<Addon::VfsWriter>& writer) override
    {
        if (!m_forWriting)
            return FileError::Make(kSiteNotAFile, FileError::kNotSupported, "opened for reading");
        // An existing file is written in place; a missing one is made.
        Snapshot snapshot;
        const bool exists = LookAt(m_path, m_credentials, snapshot).IsSuccess();
        i_dir::file_ptr file;
        Common::Error e = Open(exists ? i_dir::OPEN_WRITE : i_dir::OPEN_CREATE, file);
        if (e.IsSuccess())
            writer.reset(new Writer(file));
        return e;
    }

private:
    Common::Error Open(unsigned flags, i_dir::file_ptr& file)
    {
        if (m_path.IsRoot())
            return FileError::Make(kSiteNotAFile, FileError::kInvalidArgument, "a drive is not a file");
        Common::Error e;
        std::unique_ptr<winnt_dir> dir = OpenDirectory(m_path.Parent(), m_credentials, e);
        if (!dir)
            return e;
        file = dir->OpenFile(m_path.Name(), flags);
        return file ? Common::Error::NoError() : dir->GetError();
    }

    LocalPath m_path;
    CredentialsProviderPtr m_credentials;
    bool m_forWriting;
};

class Accessor : public Addon::VfsAccessor {
public:
    explicit Accessor(CredentialsProviderPtr credentials) : m_credentials(std::move(credentials)) {}

    Common::Error GetItem(const std::u16string& path, Addon::VfsItemPtr& item) override
    {
        LocalPath p;
        Snapshot snapshot;
        Common::Error e = ParseAndLookAt(path, m_credentials, p, snapshot);
        if (e.IsSuccess())
            item = boost::make_shared<Item>(p, m_credentials);
        return e;
    }
    Common::Error OpenForReading(const std::u16string& path, Addon::VfsFilePtr& file) override
    {
        return OpenFile(path, false, file);
    }
    Common::Error CreateDirectory(const std::u16string& parent, const std::u16string& name,
                                  Addon::VfsItemPtr& created) override
    {
        LocalPath p;
        Snapshot snapshot;
        Common::Error e = ParsePath(parent, p);
        if (e.IsSuccess())
            e = CheckName(name);
        if (e.IsSuccess())
            e = LookAt(p, m_credentials, snapshot);
        if (e.IsFailure())
            return e;
        if (!IsDirectoryType(snapshot.type))
            return FileError::Make(kSiteNotAFolder, FileError::kNotFound, "the parent is not a folder");
        if (LookAt(p.Child(name), m_credentials, snapshot).IsSuccess())
            return FileError::Make(kSiteExists, FileError::kExists);
        std::unique_ptr<winnt_dir> dir = OpenDirectory(p, m_credentials, e);
        if (!dir)
            return e;
        if (!dir->CreateDir(name))
            return dir->GetError();
        created = boost::make_shared<Item>(p.Child(name), m_credentials);
        return Common::Error::NoError();
    }
    Common::Error OpenForWriting(const std::u16string& path, Addon::VfsFilePtr& file) override
    {
        return OpenFile(path, true, file);
    }
    Common::Error Remove(const std::u16string& path, bool recursive) override
    {
        LocalPath p;
        Snapshot snapshot;
        Common::Error e = ParsePath(path, p);
        if (e.IsSuccess() && p.IsRoot())
            e = FileError::Make(kSiteRemoveRoot, FileError::kInvalidArgument, "a drive cannot be removed");
        if (e.IsSuccess())
            e = LookAt(p, m_credentials, snapshot);
        if (e.IsFailure())
            return e;
        std::unique_ptr<winnt_dir> dir;
        if (snapshot.type == FILE_DIRECTORY) {
            if (!recursive) {
                std::string linuxPath;
                PathMap::Resolve(Common::WideToUtf8(p.Text()), "/", linuxPath);
                if (!Platform::RemoveDirectory(linuxPath))
                    return FileSystem::SystemError(kSiteRemoveDirectory, "rmdir", Platform::GetLastError(), path);
                return Common::Error::NoError();
            }
            dir = OpenDirectory(p, m_credentials, e);
            if (dir && !dir->RemoveTree(i_dir::REMOVE_WITH_SELF))
                return dir->GetError();
            return e;
        }
        // Files, and links of every kind: the entry itself goes, never what it leads to.
        dir = OpenDirectory(p.Parent(), m_credentials, e);
        if (dir && !dir->DeleteFile(p.Name()))
            return dir->GetError();
        return e;
    }

private:
    Common::Error OpenFile(const std::u16string& path, bool forWriting, Addon::VfsFilePtr& file)
    {
        LocalPath p;
        Common::Error e = ParsePath(path, p);
        if (e.IsSuccess())
            file = boost::make_shared<File>(p, m_credentials, forWriting);
        return e;
    }

    CredentialsProviderPtr m_credentials;
};

class Browser : public Addon::VfsBrowser {
public:
    explicit Browser(CredentialsProviderPtr credentials) : m_credentials(std::move(credentials)) {}
    Common::Error GetRoot(Addon::VfsEntryPtr& root) override
    {
        LocalPath p;
        p.anchor = u"C:\\";
        Snapshot snapshot;
        Common::Error e = LookAt(p, m_credentials, snapshot);
        if (e.IsSuccess())
            root = boost::make_shared<Entry>(p, m_credentials, snapshot);
        return e;
    }
    Common::Error Open(const std::u16string& path, Addon::VfsEntryPtr& entry) override
    {
        LocalPath p;
        Snapshot snapshot;
        Common::Error e = ParseAndLookAt(path, m_credentials, p, snapshot);
        if (e.IsSuccess())
            entry = boost::make_shared<Entry>(p, m_credentials, snapshot);
        return e;
    }
    Common::Error NormalizeUri(const std::u16string& path, std::u16string& normalized) override
    {
        LocalPath p;
        Common::Error e = ParsePath(path, p);
        if (e.IsSuccess())
            normalized = p.Text();
        return e;
    }

private:
    CredentialsProviderPtr m_credentials;
};

class FileSystemImpl : public Addon::VirtualFileSystem {
public:
    explicit FileSystemImpl(CredentialsProviderPtr credentials) : m_credentials(std::move(credentials)) {}
    Common::Error GetBrowser(Addon::VfsBrowserPtr& browser) override
    {
        browser = boost::make_shared<Browser>(m_credentials);
        return Common::Error::NoError();
    }
    Common::Error GetAccessor(Addon::VfsAccessorPtr& accessor) override
    {
        accessor = boost::make_shared<Accessor>(m_credentials);
        return Common::Error::NoError();
    }
    bool Accepts(const std::u16string& path) override
    {
        LocalPath p;
        return ParsePath(path, p).IsSuccess();
    }

private:
    CredentialsProviderPtr m_credentials;
};

class Provider : public Addon::VfsProvider {
public:
    Common::Error Open(CredentialsProviderPtr credentials, Addon::VirtualFileSystemPtr& fileSystem) override
    {
        fileSystem = boost::make_shared<FileSystemImpl>(std::move(credentials));
        return Common::Error::NoError();
    }
    uint32_t GetKind() override { return Addon::kPrimaryProvider; }
};

class LocalAddon : public Core::AddonImpl, public FileManagement::Addon::VfsAddon {
public:
    LocalAddon() { Register<FileManagement::Addon::VfsAddon>(this); }
    std::string GetName() const override { return "LocalFileSystem"; }
    uint32_t GetVersion() const override { return 1; }
    void RegisterProviders(FileManagement::Addon::VfsRegistry* registry) override { registry->RegisterProvider(CreateProvider()); }
};

}  // namespace

Addon::VfsProviderPtr CreateProvider() { return boost::make_shared<Provider>(); }

boost::shared_ptr<Core::Addon> CreateAddon() { return boost::make_shared<LocalAddon>(); }

}  // namespace LocalFileSystem
}  // namespace FileManagement
