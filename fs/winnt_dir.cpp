#include "fs/winnt_dir.h"

#include "common/disk_file.h"
#include "common/impersonation.h"
#include "common/text.h"
#include "fs/change_monitor.h"
#include "fs/file_system.h"
#include "fs/fs_error.h"
#include "platform/path_map.h"
#include "platform/system_error.h"

#include <cstring>
#include <vector>

namespace FileSystem {

// Credentials handed to a network directory, shared with what is opened from it.
struct NetworkCredentials {
    std::u16string userName;
    std::u16string password;
    Windows::TokenHandle token;

    ~NetworkCredentials()
    {
        // The password should not linger in freed memory.
        volatile char16_t* p = &password[0];
        for (size_t i = 0; i < password.size(); ++i)
            p[i] = 0;
    }
};

}  // namespace FileSystem

namespace {

using FileSystem::SystemError;
using Platform::EntryInfo;
using Platform::EntryKind;

file_type TypeOfKind(EntryKind kind)
{
    switch (kind) {
    case EntryKind::kFile: return FILE_REGULAR;
    case EntryKind::kDirectory: return FILE_DIRECTORY;
    case EntryKind::kLinkToFile: return FILE_SYMBOLIC_LINK;
    case EntryKind::kLinkToDirectory: return FILE_DIRECTORY_SYMBOLIC_LINK;
    case EntryKind::kMountPoint: return FILE_JUNCTION;
    case EntryKind::kOtherLink: return FILE_OTHER_REPARSE_POINT;
    case EntryKind::kFifo: return FILE_FIFO;
    case EntryKind::kCharDevice: return FILE_CHARACTER_DEVICE;
    case EntryKind::kBlockDevice: return FILE_BLOCK_DEVICE;
    case EntryKind::kSocket: return FILE_SOCKET;
    }
    return FILE_REGULAR;
}

Common::Error InvalidArgument(uint64_t site, const char* text)
{
    return Common::FileError::Make(site, Common::FileError::kInvalidArgument, text);
}

Common::Error EndOfListing(uint64_t site)
{
    return Common::FileError::Make(site, Common::FileError::kEndOfData, "no further entry");
}

uint32_t Code(bool ok) { return ok ? 0u : Platform::GetLastError(); }

std::string LastComponent(const std::string& path)
{
    if (path == "/")
        return std::string();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The count of UTF-16 code units whose UTF-8 form takes `bytes` bytes.
size_t Utf16Offset(const std::u16string& text, size_t bytes)
{
    size_t units = 0, acc = 0;
    while (units < text.size() && acc < bytes) {
        char16_t u = text[units];
        if (u < 0x80) {
            acc += 1;
        } else if (u < 0x800) {
            acc += 2;
        } else if (u >= 0xD800 && u < 0xDC00 && units + 1 < text.size() && text[units + 1] >= 0xDC00 &&
                   text[units + 1] < 0xE000) {
            acc += 4;
            ++units;
        } else {
            acc += 3;
        }
        ++units;
    }
    return units;
}

class winnt_file_identifier : public file_identifier {
public:
    winnt_file_identifier(std::string path, uint64_t device, uint64_t inode)
        : m_path(std::move(path)), m_device(device), m_inode(inode)
    {
    }
    std::unique_ptr<file_identifier> Clone() const override
    {
        return std::unique_ptr<file_identifier>(new winnt_file_identifier(m_path, m_device, m_inode));
    }
    const std::string& Path() const { return m_path; }
    uint64_t Device() const { return m_device; }
    uint64_t Inode() const { return m_inode; }
    // Whether the path still names the entry the identifier was made for.
    bool Matches(const EntryInfo& info) const { return info.device == m_device && info.inode == m_inode; }

private:
    std::string m_path;
    uint64_t m_device;
    uint64_t m_inode;
};

class winnt_iterator : public i_dir::iterator {
public:
    // Over the entries of a folder; each entry's details are read under the folder's handed
    // credentials, when it has them, as its listing was.
    winnt_iterator(std::string folder, std::unique_ptr<Platform::DirectoryListing> listing,
                   boost::shared_ptr<FileSystem::NetworkCredentials> credentials)
        : m_folder(std::move(folder)), m_listing(std::move(listing)), m_credentials(std::move(credentials))
    {
        Load();
    }
    // On one entry.
    winnt_iterator(std::string path, std::u16string name, const EntryInfo& info)
        : m_entryPath(std::move(path)), m_name(std::move(name)), m_info(info), m_valid(true)
    {
    }

    bool Next() override
    {
        if (HasError())
            return false;
        if (!m_listing) {
            m_valid = false;
            SetError(EndOfListing(0x0004030100000001ull));
            return false;
        }
        ++m_index;
        Load();
        return !HasError();
    }

    std::unique_ptr<file_identifier> GetId() override
    {
        if (!m_valid)
            return std::unique_ptr<file_identifier>();
        return std::unique_ptr<file_identifier>(new winnt_file_identifier(m_entryPath, m_info.device, m_info.inode));
    }

    const char16_t* GetName() override { return m_valid ? m_name.c_str() : nullptr; }
    file_type GetType() override { return m_valid ? TypeOfKind(m_info.kind) : FILE_REGULAR; }
    subdir_existance GetSubdirExistence() override
    {
        return m_valid && IsDirectoryType(GetType()) ? SUBDIR_MAYBE : SUBDIR_ABSENT;
    }
    uint64_t GetSize() override { return m_valid ? m_info.size : 0; }
    bool GetTimes(int64_t& modified, int64_t& accessed, int64_t& changed) override
    {
        if (!m_valid)
            return false;
        modified = m_info.modifiedMs;
        accessed = m_info.accessedMs;
        changed = m_info.changedMs;
        return true;
    }
    bool IsHidden() override { return m_valid && !m_name.empty() && m_name[0] == u'.'; }

    bool HasEntry() const { return m_valid; }
    const std::string& EntryPath() const { return m_entryPath; }
    const EntryInfo& Info() const { return m_info; }

private:
    // Stands on the entry at m_index or the next one still there.
    void Load()
    {
        m_valid = false;
        while (m_index < m_listing->Count()) {
            if (ReadInfo()) {
                const std::string& name = m_listing->Name(m_index);
                m_entryPath = Platform::PathMap::Join(m_folder, name);
                m_name = Common::Utf8ToWide(name);
                m_valid = true;
                return;
            }
            // An entry removed since the listing was read is passed over.
            ++m_index;
        }
        SetError(EndOfListing(0x0004030100000002ull));
    }

    bool ReadInfo()
    {
        if (m_credentials && m_credentials->token) {
            Common::ImpersonationGuard guard(m_credentials->token);
            return m_listing->Info(m_index, m_info);
        }
        return m_listing->Info(m_index, m_info);
    }

    std::string m_folder;
    std::unique_ptr<Platform::DirectoryListing> m_listing;
    boost::shared_ptr<FileSystem::NetworkCredentials> m_credentials;
    size_t m_index = 0;
    std::string m_entryPath;
    std::u16string m_name;
    EntryInfo m_info;
    bool m_valid = false;
};

const winnt_iterator* AsWinntIterator(const i_dir::iterator* entry)
{
    const winnt_iterator* it = dynamic_cast<const winnt_iterator*>(entry);
    return it && it->HasEntry() && !it->HasError() ? it : nullptr;
}

}  // namespace

winnt_dir::winnt_dir(Location location) : m_location(std::move(location)) {}

winnt_dir::winnt_dir(const std::string& linuxPath)
{
    m_location.path = linuxPath;
}

winnt_dir::~winnt_dir()
{
    // Ends notification before the object the handler is given goes away.
    m_watch.reset();
}

std::unique_ptr<winnt_dir> winnt_dir::ForPath(const std::u16string& path, const std::string& base,
                                              Common::Error& error)
{
    winnt_dir anchor(base);
    Location location;
    uint32_t err = anchor.ResolveLocation(path, location);
    if (err != Platform::kErrorSuccess) {
        error = SystemError(0x0004030200000001ull, "resolve", err, path);
        return std::unique_ptr<winnt_dir>();
    }
    error = Common::Error();
    return std::unique_ptr<winnt_dir>(new winnt_dir(std::move(location)));
}

uint32_t winnt_dir::ResolveLocation(const std::u16string& text, Location& out) const
{
    std::string utf8 = Common::WideToUtf8(text);
    Platform::PathMap::Anchor anchor;
    uint32_t err = Platform::PathMap::ParseAnchor(utf8, anchor);
    if (err != Platform::kErrorSuccess)
        return err;
    Location result;
    err = Platform::PathMap::Resolve(utf8, m_location.path, result.path, &result.network);
    if (err != Platform::kErrorSuccess)
        return err;
    if (anchor.kind == Platform::PathMap::AnchorKind::kRelative) {
        result.network = m_location.network;
        result.shareRoot = m_location.shareRoot;
        result.shareText = m_location.shareText;
    } else if (result.network) {
        // The anchor's folder ends with server and share: name them as written.
        result.shareRoot = anchor.root;
        std::string share = LastComponent(anchor.root);
        std::string server = LastComponent(anchor.root.substr(0, anchor.root.size() - share.size() - 1));
        result.shareText = u"\\\\" + Common::Utf8ToWide(server) + u"\\" + Common::Utf8ToWide(share);
    }
    out = std::move(result);
    return Platform::kErrorSuccess;
}

std::unique_ptr<winnt_dir> winnt_dir::Derive(Location location) const
{
    std::unique_ptr<winnt_dir> dir(new winnt_dir(std::move(location)));
    // Objects on the same network share use the credentials given to this one.
    if (dir->m_location.network && m_location.network && dir->m_location.shareRoot == m_location.shareRoot)
        dir->m_credentials = m_credentials;
    return dir;
}

std::u16string winnt_dir::TextOf(const std::string& linuxPath) const
{
    const std::string& root = m_location.shareRoot;
    if (m_location.network && !root.empty() && linuxPath.compare(0, root.size(), root) == 0 &&
        (linuxPath.size() == root.size() || linuxPath[root.size()] == '/')) {
        std::u16string rest = Common::Utf8ToWide(linuxPath.substr(root.size()));
        for (char16_t& c : rest)
            if (c == u'/')
                c = u'\\';
        return m_location.shareText + rest;
    }
    return Common::Utf8ToWide(linuxPath);
}

template <class Call>
Common::Error winnt_dir::Attempt(uint64_t site, const char* name, const std::string& path, Call call)
{
    for (int asks = 0;; ++asks) {
        uint32_t err;
        try {
            boost::shared_ptr<FileSystem::NetworkCredentials> credentials = m_credentials;
            if (credentials && credentials->token) {
                Common::ImpersonationGuard guard(credentials->token);
                err = call();
            } else {
                err = call();
            }
        } catch (const Common::Error& e) {
            return e;
        }
        if (err == Platform::kErrorSuccess)
            return Common::Error();
        if (!m_location.network || err != Platform::kErrorAccessDenied || asks >= kMaxCredentialRequests)
            return SystemError(site, name, err, TextOf(path));
        CredentialsCallback callback = GetCredentialsCallback();
        if (!callback || !callback(this, std::u16string()))
            return SystemError(site, name, err, TextOf(path));
    }
}

i_dir::file_ptr winnt_dir::OpenFileAtPath(const std::string& path, unsigned flags, uint64_t site)
{
    unsigned access = Platform::kFileRead;
    Platform::FileDisposition disposition = Platform::kOpenExisting;
    if (flags & OPEN_CREATE) {
        access = Platform::kFileReadWrite;
        disposition = Platform::kCreateAlways;
    } else if (flags & OPEN_WRITE) {
        access = Platform::kFileReadWrite;
    }
    int fd = -1;
    Common::Error e = Attempt(site, "open", path, [&] {
        fd = Platform::OpenRegularFile(path, access, disposition);
        return fd >= 0 ? 0u : Platform::GetLastError();
    });
    if (!Settle(e))
        return file_ptr();
    return Common::DiskFile::Adopt(fd, access, TextOf(path));
}

i_dir::dir_ptr winnt_dir::OpenDirAtPath(const std::string& path, uint64_t site)
{
    if (!Settle(Attempt(site, "opendir", path, [&] { return Code(Platform::IsDirectory(path)); })))
        return dir_ptr();
    Location location = m_location;
    location.path = path;
    return Derive(std::move(location));
}

i_dir::iterator_ptr winnt_dir::StatPath(const std::string& path, const std::u16string& name, uint64_t site)
{
    EntryInfo info;
    if (!Settle(Attempt(site, "stat", path, [&] { return Code(Platform::GetEntryInfo(path, info)); })))
        return iterator_ptr();
    return iterator_ptr(new winnt_iterator(path, name, info));
}

bool winnt_dir::IdentifiedPath(const file_identifier* id, uint64_t noIdSite, uint64_t statSite, uint64_t goneSite,
                               std::string& path)
{
    const winnt_file_identifier* wid = dynamic_cast<const winnt_file_identifier*>(id);
    if (!wid) {
        Fail(InvalidArgument(noIdSite, "no identifier of this directory"));
        return false;
    }
    EntryInfo info;
    Common::Error e =
        Attempt(statSite, "stat", wid->Path(), [&] { return Code(Platform::GetEntryInfo(wid->Path(), info)); });
    if (e.IsFailure() || !wid->Matches(info)) {
        Fail(e.IsFailure() ? e : Common::FileError::Make(goneSite, Common::FileError::kNotFound, "the entry is gone"));
        return false;
    }
    path = wid->Path();
    return true;
}

i_dir::file_ptr winnt_dir::OpenFileById(const file_identifier* id, unsigned flags)
{
    std::string path;
    if (!IdentifiedPath(id, 0x0004030200000002ull, 0x0004030200000003ull, 0x0004030200000004ull, path))
        return file_ptr();
    return OpenFileAtPath(path, flags, 0x0004030200000005ull);
}

i_dir::file_ptr winnt_dir::OpenFileAt(const iterator* entry, unsigned flags)
{
    const winnt_iterator* it = AsWinntIterator(entry);
    if (!it) {
        Fail(InvalidArgument(0x0004030200000006ull, "the iterator stands on no entry"));
        return file_ptr();
    }
    return OpenFileAtPath(it->EntryPath(), flags, 0x0004030200000007ull);
}

i_dir::file_ptr winnt_dir::OpenFile(const std::u16string& name, unsigned flags)
{
    Location location;
    uint32_t err = ResolveLocation(name, location);
    if (err != Platform::kErrorSuccess) {
        Fail(SystemError(0x0004030200000008ull, "resolve", err, name));
        return file_ptr();
    }
    return OpenFileAtPath(location.path, flags, 0x0004030200000009ull);
}

i_dir::dir_ptr winnt_dir::OpenDirById(const file_identifier* id)
{
    std::string path;
    if (!IdentifiedPath(id, 0x000403020000000aull, 0x000403020000000bull, 0x000403020000000cull, path))
        return dir_ptr();
    return OpenDirAtPath(path, 0x000403020000000dull);
}

i_dir::dir_ptr winnt_dir::OpenDirAt(const iterator* entry)
{
    const winnt_iterator* it = AsWinntIterator(entry);
    if (!it) {
        Fail(InvalidArgument(0x000403020000000eull, "the iterator stands on no entry"));
        return dir_ptr();
    }
    return OpenDirAtPath(it->EntryPath(), 0x000403020000000full);
}

i_dir::dir_ptr winnt_dir::OpenDir(const std::u16string& path)
{
    Location location;
    uint32_t err = ResolveLocation(path, location);
    if (err != Platform::kErrorSuccess) {
        Fail(SystemError(0x0004030200000010ull, "resolve", err, path));
        return dir_ptr();
    }
    if (!Settle(Attempt(0x0004030200000011ull, "opendir", location.path,
                        [&] { return Code(Platform::IsDirectory(location.path)); })))
        return dir_ptr();
    return Derive(std::move(location));
}

i_dir::dir_ptr winnt_dir::OpenContainingDir(const char16_t*& path)
{
    if (!path) {
        Fail(InvalidArgument(0x0004030200000012ull, "no path"));
        return dir_ptr();
    }
    std::u16string text(path);
    size_t split = text.find_last_of(u"/\\:");
    Location location = m_location;
    if (split != std::u16string::npos) {
        // "C:" keeps its colon: it names the drive.
        std::u16string folder = text.substr(0, text[split] == u':' ? split + 1 : split);
        if (folder.empty())
            folder = text.substr(0, 1);
        uint32_t err = ResolveLocation(folder, location);
        if (err != Platform::kErrorSuccess) {
            Fail(SystemError(0x0004030200000013ull, "resolve", err, text));
            return dir_ptr();
        }
        path += split + 1;
    }
    Succeed();
    return Derive(std::move(location));
}

i_dir::dir_ptr winnt_dir::OpenPath(const char16_t*& path)
{
    if (!path) {
        Fail(InvalidArgument(0x0004030200000014ull, "no path"));
        return dir_ptr();
    }
    std::u16string text(path);
    Platform::PathMap::Anchor anchor;
    uint32_t err = Platform::PathMap::ParseAnchor(Common::WideToUtf8(text), anchor);
    Location current = m_location;
    size_t pos = Utf16Offset(text, anchor.length);
    if (err == Platform::kErrorSuccess && anchor.kind != Platform::PathMap::AnchorKind::kRelative)
        err = ResolveLocation(text.substr(0, pos), current);
    if (err != Platform::kErrorSuccess) {
        Fail(SystemError(0x0004030200000015ull, "resolve", err, text));
        return dir_ptr();
    }
    std::vector<std::string> above;  // the folders stepped down from, for ".."
    size_t consumed = pos;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        size_t next = end;
        while (next < text.size() && IsSeparator(text[next]))
            ++next;
        std::u16string part = text.substr(pos, end - pos);
        if (part == u".") {
            pos = consumed = next;
            continue;
        }
        if (part == u"..") {
            if (above.empty()) {
                Fail(SystemError(0x0004030200000016ull, "resolve", Platform::kErrorBadPathname, text));
                return dir_ptr();
            }
            current.path = above.back();
            above.pop_back();
            pos = consumed = next;
            continue;
        }
        std::string candidate = Platform::PathMap::Join(current.path, Common::WideToUtf8(part));
        Common::Error e = Attempt(0x0004030200000017ull, "opendir", candidate,
                                  [&] { return Code(Platform::IsDirectory(candidate)); });
        if (e.IsFailure())
            break;
        above.push_back(current.path);
        current.path = candidate;
        pos = consumed = next;
    }
    path += consumed;
    Succeed();
    return Derive(std::move(current));
}

i_dir::dir_ptr winnt_dir::CreateDir(const std::u16string& name)
{
    Location location;
    uint32_t err = ResolveLocation(name, location);
    if (err != Platform::kErrorSuccess) {
        Fail(SystemError(0x0004030200000018ull, "resolve", err, name));
        return dir_ptr();
    }
    if (!Settle(Attempt(0x0004030200000019ull, "mkdir", location.path,
                        [&] { return Code(Platform::CreateDirectories(location.path)); })))
        return dir_ptr();
    return Derive(std::move(location));
}

i_dir::dir_ptr winnt_dir::OpenSpecialDir(file_type kind)
{
    if (kind != FILE_TEMP_DIRECTORY) {
        FailNotSupported(0x000403020000001aull);
        return dir_ptr();
    }
    Succeed();
    return dir_ptr(new winnt_dir(Platform::TempDirectory()));
}

i_dir::iterator_ptr winnt_dir::StatById(const file_identifier* id)
{
    const winnt_file_identifier* wid = dynamic_cast<const winnt_file_identifier*>(id);
    if (!wid) {
        Fail(Common::FileError::Make(0x000403020000001bull, Common::FileError::kNotFound, "no identifier"));
        return iterator_ptr();
    }
    iterator_ptr it = StatPath(wid->Path(), Common::Utf8ToWide(LastComponent(wid->Path())), 0x000403020000001cull);
    if (it && !wid->Matches(static_cast<winnt_iterator*>(it.get())->Info())) {
        Fail(Common::FileError::Make(0x000403020000001dull, Common::FileError::kNotFound, "the entry is gone"));
        return iterator_ptr();
    }
    return it;
}

i_dir::iterator_ptr winnt_dir::Stat(const std::u16string& name)
{
    Location location;
    uint32_t err = ResolveLocation(name, location);
    if (err != Platform::kErrorSuccess) {
        Fail(SystemError(0x000403020000001eull, "resolve", err, name));
        return iterator_ptr();
    }
    return StatPath(location.path, Common::Utf8ToWide(LastComponent(location.path)), 0x000403020000001full);
}

i_dir::iterator_ptr winnt_dir::List()
{
    std::unique_ptr<Platform::DirectoryListing> listing(new Platform::DirectoryListing);
    if (!Settle(Attempt(0x0004030200000020ull, "opendir", m_location.path,
                        [&] { return Code(listing->Open(m_location.path)); })))
        return iterator_ptr();
    return iterator_ptr(new winnt_iterator(m_location.path, std::move(listing), m_credentials));
}

i_dir::iterator_ptr winnt_dir::Self()
{
    return StatPath(m_location.path, Common::Utf8ToWide(LastComponent(m_location.path)), 0x0004030200000021ull);
}

const char16_t* winnt_dir::GetName()
{
    std::string name = LastComponent(m_location.path);
    if (name.empty())
        return nullptr;
    m_name = Common::Utf8ToWide(name);
    return m_name.c_str();
}

int winnt_dir::Relation(const i_dir& other)
{
    const winnt_dir* o = dynamic_cast<const winnt_dir*>(&other);
    if (!o)
        return 2;
    const std::string& mine = m_location.path;
    const std::string& theirs = o->m_location.path;
    if (mine == theirs)
        return 0;
    EntryInfo a, b;
    if (Platform::GetEntryInfo(mine, a) && Platform::GetEntryInfo(theirs, b) && a.device == b.device &&
        a.inode == b.inode)
        return 0;
    if (mine == "/" || (theirs.size() > mine.size() && theirs.compare(0, mine.size(), mine) == 0 &&
                        theirs[mine.size()] == '/'))
        return 1;
    return 2;
}

int winnt_dir::CompareIds(const file_identifier* a, const file_identifier* b)
{
    const winnt_file_identifier* x = dynamic_cast<const winnt_file_identifier*>(a);
    const winnt_file_identifier* y = dynamic_cast<const winnt_file_identifier*>(b);
    if (!x || !y)
        return x ? 1 : y ? -1 : 0;
    if (x->Device() != y->Device())
        return x->Device() < y->Device() ? -1 : 1;
    if (x->Inode() != y->Inode())
        return x->Inode() < y->Inode() ? -1 : 1;
    return 0;
}

file_type winnt_dir::GetType() { return FILE_DIRECTORY; }

std::u16string winnt_dir::GetPathText()
{
    std::u16string text = TextOf(m_location.path);
    if (text.empty() || !IsSeparator(text.back()))
        text += m_location.network ? u'\\' : u'/';
    return text;
}

bool winnt_dir::Exists()
{
    return Settle(Attempt(0x0004030200000022ull, "opendir", m_location.path,
                          [&] { return Code(Platform::IsDirectory(m_location.path)); }));
}

bool winnt_dir::Create()
{
    return Settle(Attempt(0x0004030200000023ull, "mkdir", m_location.path,
                          [&] { return Code(Platform::CreateDirectories(m_location.path)); }));
}

bool winnt_dir::DeleteFile(const std::u16string& name)
{
    Location location;
    uint32_t err = ResolveLocation(name, location);
    if (err != Platform::kErrorSuccess) {
        Fail(SystemError(0x0004030200000024ull, "resolve", err, name));
        return false;
    }
    return Settle(Attempt(0x0004030200000025ull, "unlink", location.path,
                          [&] { return Code(Platform::DeleteFile(location.path)); }));
}

bool winnt_dir::RemoveTree(unsigned flags)
{
    // Removing the whole file system is never what a caller means.
    if (m_location.path == "/") {
        Fail(InvalidArgument(0x0004030200000026ull, "the root folder is not removed"));
        return false;
    }
    bool keepRoot = (flags & REMOVE_CONTENTS_ONLY) != 0;
    return Settle(Attempt(0x0004030200000027ull, "rmdir", m_location.path, [&] {
        uint32_t err = Code(Platform::RemoveTree(m_location.path, keepRoot));
        // Entries that could not be removed are not reported.
        return err == Platform::kErrorDirNotEmpty ? 0u : err;
    }));
}

void winnt_dir::SetChangeHandler(notification* handler)
{
    if (!handler) {
        m_watch.reset();
        Succeed();
        return;
    }
    if (m_watch) {
        m_watch->SetHandler(handler);
        m_watch->Rearm();
        Succeed();
        return;
    }
    Common::Error e;
    m_watch = FileSystem::ChangeRegistration::Start(m_location.path, *this, handler, e);
    Settle(e);
}

void winnt_dir::RearmChangeNotification()
{
    if (!m_watch) {
        Fail(Common::FileError::Make(0x0004030200000028ull, Common::FileError::kInvalidArgument,
                                     "no change handler is set"));
        return;
    }
    m_watch->Rearm();
    Succeed();
}

Common::Error winnt_dir::Control(const void* request)
{
    uint32_t tag = 0;
    if (request)
        std::memcpy(&tag, request, sizeof tag);
    if (!m_location.network || tag != kFileControlPassword) {
        Fail(Common::FileError::Make(0x0004030200000029ull, Common::FileError::kNotSupported,
                                     "operation not supported"));
        return m_error.error;
    }
    FileControlPassword record;
    std::memcpy(&record, request, sizeof record);
    boost::shared_ptr<FileSystem::NetworkCredentials> credentials(new FileSystem::NetworkCredentials);
    credentials->userName = record.userName ? std::u16string(record.userName) : std::u16string();
    credentials->password = record.password ? std::u16string(record.password) : std::u16string();
    FileSystem::NetworkLogon logon = FileSystem::GetNetworkLogon();
    if (logon) {
        Common::Error e;
        credentials->token = logon(credentials->userName, credentials->password, e);
        if (e.IsFailure() || !credentials->token) {
            Fail(e.IsFailure() ? e
                               : Common::FileError::Make(0x000403020000002aull, Common::FileError::kAccessDenied,
                                                         "the credentials were refused"));
            return m_error.error;
        }
    }
    m_credentials = credentials;
    Succeed();
    return m_error.error;
}

std::u16string winnt_dir::GetPath() const { return TextOf(m_location.path); }
