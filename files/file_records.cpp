#include "files/file_records.h"

#include "serialization/field_scope.h"

namespace FileManagement {

namespace {

using Serialization::Deserializer;
using Serialization::DeserializerFieldScope;
using Serialization::EnumName;
using Serialization::FieldInfo;
using Serialization::Serializer;
using Serialization::SerializerFieldScope;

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
static_assert(sizeof kFileTypeNames / sizeof kFileTypeNames[0] == 33, "the wire knows 33 kinds");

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

// A field of an item: missing or unreadable data of version 0 keeps the former value.
template <class T>
void LoadItemField(Deserializer& d, const char* name, T& value)
{
    Serialization::LoadGuardedField(d, 1, FieldInfo(name), value);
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

Serializer& SaveFileItem(Serializer& s, const Item& item)
{
    s.Write("ID", item.ID);
    s.Write("Path", item.Path);
    s.Write("FileName", item.FileName);
    s.Write("DisplayName", item.DisplayName);
    s.Write("PrincipalName", item.PrincipalName);
    s.Write("Size", item.Size);
    Serialization::SaveField(s, "FileType", item.FileType);
    Serialization::SaveField(s, "DriveType", item.DriveType);
    s.Write("ModificationTime", item.ModificationTime);
    s.Write("CreationTime", item.CreationTime);
    s.Write("AccessTime", item.AccessTime);
    s.Write("Hidden", item.Hidden);
    Serialization::SaveField(s, "HasSubdirectoriesFlag", item.HasSubdirectoriesFlag);
    s.Write("SubDirectoriesNumber", item.SubDirectoriesNumber);
    s.Write("FilesNumber", item.FilesNumber);
    SerializerFieldScope properties(s, "Properties");
    SaveStringMap(s, item.Properties);
    properties.Close();
    return s;
}

Deserializer& LoadFileItem(Deserializer& d, Item& item)
{
    LoadItemField(d, "ID", item.ID);
    LoadItemField(d, "Path", item.Path);
    LoadItemField(d, "FileName", item.FileName);
    LoadItemField(d, "DisplayName", item.DisplayName);
    LoadItemField(d, "PrincipalName", item.PrincipalName);
    LoadItemField(d, "Size", item.Size);
    LoadItemField(d, "FileType", item.FileType);
    LoadItemField(d, "DriveType", item.DriveType);
    LoadItemField(d, "ModificationTime", item.ModificationTime);
    LoadItemField(d, "CreationTime", item.CreationTime);
    LoadItemField(d, "AccessTime", item.AccessTime);
    LoadItemField(d, "Hidden", item.Hidden);
    LoadItemField(d, "HasSubdirectoriesFlag", item.HasSubdirectoriesFlag);
    LoadItemField(d, "SubDirectoriesNumber", item.SubDirectoriesNumber);
    LoadItemField(d, "FilesNumber", item.FilesNumber);
    Serialization::TolerantRead(d, 1, [&] {
        // Read into a fresh map: a map that fails half-way is not left half-replaced when
        // the guard drops the failure.
        StringMap read;
        DeserializerFieldScope properties(d, "Properties");
        LoadStringMap(d, read);
        properties.Close();
        item.Properties.swap(read);
    });
    return d;
}

Serializer& SaveFileItemVector(Serializer& s, const ItemVector& items)
{
    SerializerFieldScope vector(s, "vector");
    for (const Item& item : items) {
        Serialization::SerializerRecordScope field(s, "item", kItemListVersion);
        SaveFileItem(s, item);
        field.Close();
    }
    vector.Close();
    return s;
}

Deserializer& LoadFileItemVector(Deserializer& d, ItemVector& items)
{
    DeserializerFieldScope vector(d, "vector");
    items.clear();
    while (Serialization::Detail::NextIsItem(d)) {
        items.emplace_back();
        DeserializerFieldScope field(d, "item");
        LoadFileItem(d, items.back());
        field.Close();
    }
    vector.Close();
    return d;
}

Serializer& SaveGetFileInfoOptions(Serializer& s, const GetFileInfoOptions& options)
{
    s.Write("IncludeFolderSize", options.IncludeFolderSize);
    return s;
}

Deserializer& LoadGetFileInfoOptions(Deserializer& d, GetFileInfoOptions& options)
{
    LoadItemField(d, "IncludeFolderSize", options.IncludeFolderSize);
    return d;
}

Serializer& SaveStringMap(Serializer& s, const StringMap& map)
{
    SerializerFieldScope scope(s, "map");
    for (const auto& entry : map) {
        SerializerFieldScope item(s, "item");
        SaveStringPair(s, entry);
        item.Close();
    }
    scope.Close();
    return s;
}

Deserializer& LoadStringMap(Deserializer& d, StringMap& map)
{
    DeserializerFieldScope scope(d, "map");
    map.clear();
    while (Serialization::Detail::NextIsItem(d)) {
        StringPair pair;
        DeserializerFieldScope item(d, "item");
        LoadStringPair(d, pair);
        item.Close();
        map.insert(std::move(pair));
    }
    scope.Close();
    return d;
}

Serializer& SaveStringPair(Serializer& s, const StringPair& pair)
{
    s.Write("first", pair.first);
    s.Write("second", pair.second);
    return s;
}

Deserializer& LoadStringPair(Deserializer& d, StringPair& pair)
{
    d.Read("first", pair.first);
    d.Read("second", pair.second);
    return d;
}

Serializer& SaveFileType(Serializer& s, const file_type& value)
{
    Serialization::SaveEnum(s, "file_type", value, kFileTypeNames);
    return s;
}

Deserializer& LoadFileType(Deserializer& d, file_type& value)
{
    Serialization::LoadEnum(d, "file_type", value, kFileTypeNames);
    return d;
}

Serializer& SaveSubdirExistance(Serializer& s, const subdir_existance& value)
{
    Serialization::SaveEnum(s, "subdir_existance", value, kSubdirExistanceNames);
    return s;
}

Deserializer& LoadSubdirExistance(Deserializer& d, subdir_existance& value)
{
    Serialization::LoadEnum(d, "subdir_existance", value, kSubdirExistanceNames);
    return d;
}

Serializer& SaveBrowseFilter(Serializer& s, const BrowseFilter& value)
{
    Serialization::SaveEnum(s, "BrowseFilter", value, kBrowseFilterNames);
    return s;
}

Deserializer& LoadBrowseFilter(Deserializer& d, BrowseFilter& value)
{
    Serialization::LoadEnum(d, "BrowseFilter", value, kBrowseFilterNames);
    return d;
}

}  // namespace FileManagement
