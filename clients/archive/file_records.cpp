#include "clients/archive/file_records.h"

#include "clients/archive/record_fields.h"
#include "serialization/field_scope.h"

namespace FileManagement {

namespace {

using Serialization::EnumName;

const EnumName kFileTypeNames[] = {
    {FILE_REGULAR, "FILE_REGULAR"},
    {FILE_CHARACTER_DEVICE, "FILE_CHARACTER_DEVICE"},
    {FILE_BLOCK_DEVICE, "FILE_BLOCK_DEVICE"},
    {FILE_FIFO, "FILE_FIFO"},
    {FILE_SOCKET, "FILE_SOCKET"},
    {FILE_SYMBOLIC_LINK, "FILE_SYMBOLIC_LINK"},
    {FILE_SHELL_LINK, "FILE_SHELL_LINK"},
    {FILE_DIRECTORY, "FILE_DIRECTORY"},
    {FILE_FLOPPY_DRIVE, "FILE_FLOPPY_DRIVE"},
    {FILE_REMOVABLE_DRIVE, "FILE_REMOVABLE_DRIVE"},
    {FILE_FIXED_DRIVE, "FILE_FIXED_DRIVE"},
    {FILE_REMOTE_DRIVE, "FILE_REMOTE_DRIVE"},
    {FILE_CDROM_DRIVE, "FILE_CDROM_DRIVE"},
    {FILE_CDRW_DRIVE, "FILE_CDRW_DRIVE"},
    {FILE_TAPE_DRIVE, "FILE_TAPE_DRIVE"},
    {FILE_RAMDISK_DRIVE, "FILE_RAMDISK_DRIVE"},
    {FILE_UNKNOWN_DRIVE, "FILE_UNKNOWN_DRIVE"},
    {FILE_DRIVES_ROOT, "FILE_DRIVES_ROOT"},
    {FILE_NET_ROOT, "FILE_NET_ROOT"},
    {FILE_NET_WORKGROUP, "FILE_NET_WORKGROUP"},
    {FILE_NET_HOST, "FILE_NET_HOST"},
    {FILE_NET_SHARE, "FILE_NET_SHARE"},
    {FILE_APPDATA_COMMON, "FILE_APPDATA_COMMON"},
    {FILE_APPDATA_USER, "FILE_APPDATA_USER"},
    {FILE_APPDATA_USER_LOCAL, "FILE_APPDATA_USER_LOCAL"},
    {FILE_NET_CONTAINER, "FILE_NET_CONTAINER"},
    {FILE_USER_DOCUMENTS, "FILE_USER_DOCUMENTS"},
    {FILE_USER_DESKTOP, "FILE_USER_DESKTOP"},
    {FILE_TEMP_DIRECTORY, "FILE_TEMP_DIRECTORY"},
    {FILE_JUNCTION, "FILE_JUNCTION"},
    {FILE_DIRECTORY_SYMBOLIC_LINK, "FILE_DIRECTORY_SYMBOLIC_LINK"},
    {FILE_DOMAIN_USER, "FILE_DOMAIN_USER"},
    {FILE_DOMAIN_GROUP, "FILE_DOMAIN_GROUP"},
};

const EnumName kSubdirExistanceNames[] = {
    {SUBDIR_ABSENT, "SUBDIR_ABSENT"},
    {SUBDIR_MAYBE, "SUBDIR_MAYBE"},
    {SUBDIR_PRESENT, "SUBDIR_PRESENT"},
};

const EnumName kBrowseFilterNames[] = {
    {FILES, "FILES"},
    {FOLDERS, "FOLDERS"},
    {FILES_AND_FOLDERS, "FILES_AND_FOLDERS"},
    {COMPUTERS, "COMPUTERS"},
    {COMPUTERS_AND_FOLDERS, "COMPUTERS_AND_FOLDERS"},
    {FILES_AND_FOLDERS_SKIP_SYMLINKS, "FILES_AND_FOLDERS_SKIP_SYMLINKS"},
};

template <class R, class F>
void ItemFields(R& v, const F& f)
{
    f("ID", v.ID);
    f("Path", v.Path);
    f("FileName", v.FileName);
    f("DisplayName", v.DisplayName);
    f("PrincipalName", v.PrincipalName);
    f("Size", v.Size);
    f.Nested("FileType", v.FileType, SaveFileType, LoadFileType);
    f.Nested("DriveType", v.DriveType, SaveFileType, LoadFileType);
    f("ModificationTime", v.ModificationTime);
    f("CreationTime", v.CreationTime);
    f("AccessTime", v.AccessTime);
    f("Hidden", v.Hidden);
    f.Nested("HasSubdirectoriesFlag", v.HasSubdirectoriesFlag, SaveSubdirExistance, LoadSubdirExistance);
    f("SubDirectoriesNumber", v.SubDirectoriesNumber);
    f("FilesNumber", v.FilesNumber);
    f.Nested("Properties", v.Properties, SaveStringMap, LoadStringMap);
}

template <class R, class F>
void GetFileInfoOptionsFields(R& v, const F& f)
{
    f("IncludeFolderSize", v.IncludeFolderSize);
}

}  // namespace

bool operator==(const Item& a, const Item& b)
{
    return a.ID == b.ID && a.Path == b.Path && a.FileName == b.FileName && a.DisplayName == b.DisplayName &&
           a.PrincipalName == b.PrincipalName && a.Size == b.Size && a.FileType == b.FileType &&
           a.DriveType == b.DriveType && a.ModificationTime == b.ModificationTime &&
           a.CreationTime == b.CreationTime && a.AccessTime == b.AccessTime && a.Hidden == b.Hidden &&
           a.HasSubdirectoriesFlag == b.HasSubdirectoriesFlag && a.SubDirectoriesNumber == b.SubDirectoriesNumber &&
           a.FilesNumber == b.FilesNumber && a.Properties == b.Properties;
}

ARCHIVE_RECORD_IO(Item, SaveFileItem, LoadFileItem)
ARCHIVE_RECORD_IO(GetFileInfoOptions, SaveGetFileInfoOptions, LoadGetFileInfoOptions)

Serialization::Serializer& SerializeItemVector(Serialization::Serializer& s, const std::vector<Item>& items)
{
    ArchiveManagement::Detail::SerializeRecordVector(s, items, kItemListVersion, SaveFileItem);
    return s;
}

Serialization::Deserializer& DeserializeItemVector(Serialization::Deserializer& d, std::vector<Item>& items)
{
    ArchiveManagement::Detail::DeserializeRecordVector(d, items, LoadFileItem);
    return d;
}

Serialization::Serializer& SaveStringPair(Serialization::Serializer& s, const StringPair& pair)
{
    s.Write("first", pair.first);
    s.Write("second", pair.second);
    return s;
}

Serialization::Deserializer& LoadStringPair(Serialization::Deserializer& d, StringPair& pair)
{
    d.Read("first", pair.first);
    d.Read("second", pair.second);
    return d;
}

ARCHIVE_ENUM_IO(file_type, SaveFileType, LoadFileType, "file_type", kFileTypeNames)
ARCHIVE_ENUM_IO(subdir_existance, SaveSubdirExistance, LoadSubdirExistance, "subdir_existance", kSubdirExistanceNames)
ARCHIVE_ENUM_IO(BrowseFilter, SaveBrowseFilter, LoadBrowseFilter, "BrowseFilter", kBrowseFilterNames)

}  // namespace FileManagement
