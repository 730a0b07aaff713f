#include "clients/disk/file_system.h"

namespace DiskManagement {

namespace {

template <class R, class F>
void FileSystemFields(R& v, const F& f)
{
    f("Label", v.Label);
    f("Size", v.Size);
    f("BlockSize", v.BlockSize);
    f("BlockCount", v.BlockCount);
    f("FreeBlockCount", v.FreeBlockCount);
    f("BadBlockCount", v.BadBlockCount);
    f("FSType", v.FSType);
    f("FSTypeHuman", v.FSTypeHuman);
    f("UsefulInformation", v.UsefulInformation);
    f("SerialNumber", v.SerialNumber);
    f("FilesCount", v.FilesCount);
    f("FoldersCount", v.FoldersCount);
    f("FSErrors", v.FSErrors);
    f("InodeSize", v.InodeSize);
    f("InodeCount", v.InodeCount);
    f("BytesPerInode", v.BytesPerInode);
    f("FreeInodeCount", v.FreeInodeCount);
    f("HardLinkCount", v.HardLinkCount);
    f("SymLinkCount", v.SymLinkCount);
    f("BlockDeviceCount", v.BlockDeviceCount);
    f("CharDeviceCount", v.CharDeviceCount);
    f("SocketCount", v.SocketCount);
    f("FifoCount", v.FifoCount);
    f("SafeShrinkSize", v.SafeShrinkSize);
    f("JournalSize", v.JournalSize);
    f("ReservedSectors", v.ReservedSectors);
    f("FATSize", v.FATSize);
    f("FATCount", v.FATCount);
    f("UsedRootEntries", v.UsedRootEntries);
    f("RootSize", v.RootSize);
}

}  // namespace

DISK_MANAGEMENT_RECORD_IO(FileSystem)

}  // namespace DiskManagement
