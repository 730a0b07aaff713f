#pragma once
// DiskManagement::FileSystem: the file system on one volume, as the outside disk manager
// reports it: label, type, sizes and counts, the inode and FAT figures of the file systems
// that have them (each optional), and the errors found in it. The module only reads and
// passes these records on; "FSType" "FS_NONE" means that the volume carries none.
//
// Widths are part of the wire form: "InodeSize", "BytesPerInode", "ReservedSectors",
// "FATSize", "UsedRootEntries" and "RootSize" are 32 bits, "FATCount" 8 bits, every other
// number 64 bits. "FSErrors" is a "list" of "item" elements, each a packed Common::Error.
// Writing and reading follow record_form.h; a volume holds its file system by pointer, so
// inside a packet the record stands under version 3 and every field is required.
#include "clients/disk/disk_records.h"
#include "common/error.h"
#include "serialization/optional.h"

#include <cstdint>
#include <list>
#include <string>

namespace DiskManagement {

struct FileSystem {
    std::u16string Label;
    uint64_t Size = 0;
    uint64_t BlockSize = 0;
    uint64_t BlockCount = 0;
    uint64_t FreeBlockCount = 0;
    uint64_t BadBlockCount = 0;
    std::u16string FSType;
    std::u16string FSTypeHuman;
    uint64_t UsefulInformation = 0;
    std::u16string SerialNumber;
    uint64_t FilesCount = 0;
    uint64_t FoldersCount = 0;
    std::list<Common::Error> FSErrors;
    Serialization::Checked<uint32_t> InodeSize;
    Serialization::Checked<uint64_t> InodeCount;
    Serialization::Checked<uint32_t> BytesPerInode;
    Serialization::Checked<uint64_t> FreeInodeCount;
    Serialization::Checked<uint64_t> HardLinkCount;
    Serialization::Checked<uint64_t> SymLinkCount;
    Serialization::Checked<uint64_t> BlockDeviceCount;
    Serialization::Checked<uint64_t> CharDeviceCount;
    Serialization::Checked<uint64_t> SocketCount;
    Serialization::Checked<uint64_t> FifoCount;
    Serialization::Checked<uint64_t> SafeShrinkSize;
    Serialization::Checked<uint64_t> JournalSize;
    Serialization::Checked<uint32_t> ReservedSectors;
    Serialization::Checked<uint32_t> FATSize;
    Serialization::Checked<uint8_t> FATCount;
    Serialization::Checked<uint32_t> UsedRootEntries;
    Serialization::Checked<uint32_t> RootSize;
};

// The 30 fields in the open field.
Serialization::Serializer& SerializeFileSystem(Serialization::Serializer& s, const FileSystem& v);
Serialization::Deserializer& DeserializeFileSystem(Serialization::Deserializer& d, FileSystem& v);

}  // namespace DiskManagement

DISK_MANAGEMENT_FORM(FileSystem, DiskManagement::kRecordVersion)
