#pragma once
// winnt_dir: a directory on disk. Paths are given in Windows or Linux form and turned into
// Linux paths by the platform's path map (docs/formats.md, "Windows paths"): full paths go
// where they say, relative paths are resolved in the directory and may not leave it through
// "..". Both "/" and "\" separate components; the separator the directory writes is "/".
//
// Files open as Common::DiskFile objects (regular files only: a FIFO, device or socket is
// refused instead of waited on). A directory on a network path ("\\server\share") asks the
// credentials callback when access is denied (file_system.h) and keeps the credentials that
// it is handed, which the objects opened from it share.
#include "fs/i_dir.h"
#include "platform/directory.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace FileSystem {
struct NetworkCredentials;
class ChangeRegistration;
}  // namespace FileSystem

class winnt_dir : public i_dir {
public:
    // Where a directory lies: its Linux path and, for a network path, the share it is on.
    struct Location {
        std::string path;            // resolved Linux path (UTF-8)
        bool network = false;
        std::string shareRoot;       // the share's Linux folder (network only)
        std::u16string shareText;    // "\\server\share" as written (network only)
    };

    explicit winnt_dir(Location location);
    // A directory object for a Linux path that is already resolved.
    explicit winnt_dir(const std::string& linuxPath);
    ~winnt_dir() override;

    // A directory object for a path in Windows or Linux form, relative paths taken from
    // `base` (a Linux path); null with the reason in `error` when the path cannot be used.
    // The directory need not exist.
    static std::unique_ptr<winnt_dir> ForPath(const std::u16string& path, const std::string& base,
                                              Common::Error& error);

    file_ptr OpenFileById(const file_identifier* id, unsigned flags = OPEN_READ) override;
    file_ptr OpenFileAt(const iterator* entry, unsigned flags = OPEN_READ) override;
    file_ptr OpenFile(const std::u16string& name, unsigned flags = OPEN_READ) override;
    dir_ptr OpenDirById(const file_identifier* id) override;
    dir_ptr OpenDirAt(const iterator* entry) override;
    dir_ptr OpenDir(const std::u16string& path) override;
    dir_ptr OpenContainingDir(const char16_t*& path) override;
    dir_ptr OpenPath(const char16_t*& path) override;
    dir_ptr CreateDir(const std::u16string& name) override;
    dir_ptr OpenSpecialDir(file_type kind) override;
    iterator_ptr StatById(const file_identifier* id) override;
    iterator_ptr Stat(const std::u16string& name) override;
    iterator_ptr List() override;
    iterator_ptr Self() override;
    const char16_t* GetName() override;
    int Relation(const i_dir& other) override;
    int CompareIds(const file_identifier* a, const file_identifier* b) override;
    file_type GetType() override;
    char16_t GetSeparator() const override { return u'/'; }
    std::u16string GetPathText() override;
    bool Exists() override;
    bool Create() override;
    bool DeleteFile(const std::u16string& name) override;
    bool RemoveTree(unsigned flags) override;
    void SetChangeHandler(notification* handler) override;
    void RearmChangeNotification() override;

    // Takes "SPWD" on a network directory; anything else fails with 0x4000e.
    Common::Error Control(const void* request) override;
    // The Linux path; for a network directory its "\\server\share\..." form.
    std::u16string GetPath() const override;

    const std::string& LinuxPath() const { return m_location.path; }
    bool IsNetwork() const { return m_location.network; }

private:
    // Resolves a path given to this directory.
    uint32_t ResolveLocation(const std::u16string& text, Location& out) const;
    std::unique_ptr<winnt_dir> Derive(Location location) const;
    // Runs a platform call (answering its Win32 error, 0 for success), asking for credentials
    // and trying again when a network path is refused; returns the call's error as the
    // layer's, or success.
    template <class Call>
    Common::Error Attempt(uint64_t site, const char* name, const std::string& path, Call call);
    // The path of an identifier of this directory that still names the entry it was made
    // for; false, with the failure recorded, otherwise. The sites are those of the three
    // failures: another kind of identifier, the entry cannot be looked at, the entry is gone.
    bool IdentifiedPath(const file_identifier* id, uint64_t noIdSite, uint64_t statSite, uint64_t goneSite,
                        std::string& path);
    file_ptr OpenFileAtPath(const std::string& path, unsigned flags, uint64_t site);
    dir_ptr OpenDirAtPath(const std::string& path, uint64_t site);
    iterator_ptr StatPath(const std::string& path, const std::u16string& name, uint64_t site);
    std::u16string TextOf(const std::string& linuxPath) const;

    Location m_location;
    boost::shared_ptr<FileSystem::NetworkCredentials> m_credentials;
    std::unique_ptr<FileSystem::ChangeRegistration> m_watch;
    std::u16string m_name;
};
