#pragma once
// The writer of cpio archives in the "newc" form (ASCII headers) that the Linux kernel
// unpacks from an initial RAM disk. The caller adds entries (files from memory, from open
// files or from streams, directories, symbolic links, device nodes); Flush writes them in
// name order, with the parent directories their names imply and the trailer, to an output
// file that the appender does not own. The archive is not padded to any block size.
//
// Names are normalised: split at "/", empty parts and "." dropped, ".." removes the part
// before it, joined without a leading or trailing "/" ("/etc//init.d/./rc" is
// etc/init.d/rc). A later add of a name replaces the earlier entry. Every member is owned
// by uid 0 and gid 0 and carries the time of its add, in whole seconds.
//
// Every operation throws Common::Error on failure (codes of the file layer):
//   0x4000a  a name empty after normalisation, a symbolic link without a target (text 985)
//   0x40006  a file of 4 GiB or more, which the header cannot carry (text 1004)
//   0x40013  an implied parent directory that is held as another kind of entry (text 977)
//   0x4000d  a source that delivers another count of bytes than its size (text 984)
//   0x40003  no output when a header is to be written (text 1016)
//   0x40004  a short write to the output (text 988)
// and the error that a source or the output records. After a failed Flush the entries are
// still held. An appender is used by one thread at a time.
#include "common/error.h"
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace LinuxEx {

// Permission bits the add operations give.
constexpr uint32_t kFileMode = 0755;
constexpr uint32_t kDirectoryMode = 0755;
constexpr uint32_t kSymlinkMode = 0777;
constexpr uint32_t kDeviceMode = 0644;

// One member of the archive.
struct RamdiskEntry {
    enum EntryKind : uint32_t {
        kRegularFile = 0,
        kDirectory = 1,
        kSymlink = 2,
        kSocket = 3,
        kFifo = 4,
        kCharDevice = 5,
        kBlockDevice = 6,
        kNotSet = 7,
    };

    uint32_t Inode = 0;
    uint32_t Mode = 0;  // permission bits; the kind's type bits are added in the header
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    uint32_t Links = 0;
    uint32_t MTime = 0;  // seconds since 1970-01-01 00:00 UTC
    uint32_t RdevMajor = 0;
    uint32_t RdevMinor = 0;
    uint32_t Size = 0;
    std::string Name;  // normalised
    EntryKind Kind = kNotSet;
    std::string Data;  // the target of a symbolic link
    boost::shared_ptr<i_file> Source;  // the data of a regular file
};

// The type bits of the header's mode for a kind (0 for kNotSet).
uint32_t TypeBits(RamdiskEntry::EntryKind kind);

// The normalised form of a member name (see above); empty when nothing is left.
std::string NormaliseRamdiskName(const std::string& name);

class RamdiskAppender {
public:
    virtual ~RamdiskAppender() = default;

    // A regular file holding a copy of `size` bytes at `data`.
    virtual void AddMemoryFile(const std::string& name, const void* data, size_t size) = 0;
    // A regular file whose data is read from `source` by Flush, from where the source then
    // stands; its size is taken now, so the source must stay open and unchanged until then.
    // `mode` is the permission bits; a file that only root may read gets 0600.
    virtual void AddFile(const std::string& name, const boost::shared_ptr<ro_file>& source,
                         uint32_t mode = kFileMode) = 0;
    // Reads `stream` to its end now and adds what it held as a regular file.
    virtual void AddStreamFile(const std::string& name, i_file& stream) = 0;
    virtual void AddDirectory(const std::string& name) = 0;
    // A symbolic link `name` pointing to `target` (taken as it is, not normalised).
    virtual void AddSymlink(const std::string& target, const std::string& name) = 0;
    // A block device when `isBlock`, else a character device.
    virtual void AddDevice(const std::string& name, uint32_t major, uint32_t minor, bool isBlock) = 0;
    // Writes every entry in name order (first the parent directories the names imply and
    // that are not held, when `addParentDirectories`), then the trailer when
    // `writeTrailer`, and flushes the output; then lets all entries go, so that the
    // appender can be filled again for a further archive.
    virtual void Flush(bool addParentDirectories, bool writeTrailer) = 0;
};

// An appender writing to `output` (which may be null: writing then fails with 0x40003).
std::unique_ptr<RamdiskAppender> CreateRamdiskAppender(o_file* output);

}  // namespace LinuxEx
