#pragma once
// The cpio newc writer behind LinuxEx::RamdiskAppender (see ramdisk_appender.h).
//
// A member is a 110-byte header ("070701" and 13 fields of 8 upper-case hexadecimal
// digits: inode, mode, uid, gid, links, mtime, size, devmajor, devminor, rdevmajor,
// rdevminor, name size with the zero byte, check), the name and a zero byte, zero bytes up
// to a multiple of 4 counted from the header's start, the data and zero bytes up to a
// multiple of 4. The trailer is the member "TRAILER!!!" with mode 00008000 and one link:
// 124 bytes. The alignment is relative to the archive's start, which a reader such as the
// kernel expects at a multiple of 4 of its stream.
#include "builder/ramdisk_appender.h"
#include "common/memory_file.h"

#include <boost/function.hpp>

#include <map>
#include <vector>

namespace LinuxEx {

class RamdiskAppenderImpl : public RamdiskAppender {
public:
    // The time each add stamps its entry with, in seconds since 1970.
    typedef boost::function<uint32_t()> Clock;

    explicit RamdiskAppenderImpl(o_file* output, Clock clock = Clock());
    ~RamdiskAppenderImpl() override;

    void AddMemoryFile(const std::string& name, const void* data, size_t size) override;
    void AddFile(const std::string& name, const boost::shared_ptr<ro_file>& source,
                 uint32_t mode = kFileMode) override;
    void AddStreamFile(const std::string& name, i_file& stream) override;
    void AddDirectory(const std::string& name) override;
    void AddSymlink(const std::string& target, const std::string& name) override;
    void AddDevice(const std::string& name, uint32_t major, uint32_t minor, bool isBlock) override;
    void Flush(bool addParentDirectories, bool writeTrailer) override;

    // The entries held, by name (byte order).
    const std::map<std::string, RamdiskEntry>& Entries() const noexcept { return m_entries; }

private:
    RamdiskEntry NewEntry(const std::string& name, RamdiskEntry::EntryKind kind, uint32_t mode, uint32_t links);
    void Insert(RamdiskEntry entry);
    boost::shared_ptr<Common::MemoryFile> KeepMemoryFile(std::vector<uint8_t> bytes);
    void AddImpliedParents();
    void WriteEntry(const RamdiskEntry& entry);
    void WriteHeader(const RamdiskEntry& entry);
    void CopyData(const RamdiskEntry& entry);
    void WritePadding(uint64_t length);
    void WriteTrailer();
    void Write(const void* data, size_t size);

    o_file* m_output;
    Clock m_clock;
    std::map<std::string, RamdiskEntry> m_entries;
    std::vector<boost::shared_ptr<Common::MemoryFile>> m_memoryFiles;
};

}  // namespace LinuxEx
