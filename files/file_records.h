#pragma once
// The records of the file manager (component 146) and their wire form.
//
//   FileManagement::Item                one browsed entry: a drive, folder, file, network
//                                       node or special folder (16 fields, below)
//   FileManagement::GetFileInfoOptions  "IncludeFolderSize"
//   FileManagement::BrowseFilter        which entries a listing returns
//   file_type, subdir_existance         the kinds of entries (fs/file_type.h)
//   StringMap, StringPair               wide names to wide values
//
// Enumerations travel by name: inside the field of the record or argument, one narrow
// string field named after the enumeration ("file_type", "subdir_existance",
// "BrowseFilter") holding the enumerator's name. A value without a name is written as its
// signed decimal text and a text that is no name (compared exactly) is read as the number
// it begins with (0 without one); both are logged at level 3 with 0x9c0008, never failed.
//
// Item readers read each field under a guard: at version 0 a missing or unreadable field
// keeps its former value, from version 1 on its error ends the read. A list of items is
// "vector" holding one "item" per element, each item under the flags word 2 (version 2 on
// the item when the word had to change for it).
#include "fs/file_type.h"
#include "serialization/generic_forms.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace FileManagement {

using ::file_type;
using ::subdir_existance;

typedef std::map<std::u16string, std::u16string> StringMap;
typedef std::pair<std::u16string, std::u16string> StringPair;

enum BrowseFilter : int32_t {
    FILES = 0,
    FOLDERS = 1,
    FILES_AND_FOLDERS = 2,
    COMPUTERS = 3,
    COMPUTERS_AND_FOLDERS = 4,
    FILES_AND_FOLDERS_SKIP_SYMLINKS = 5,
};

struct Item {
    std::u16string ID;
    std::u16string Path;
    std::u16string FileName;
    std::u16string DisplayName;
    std::u16string PrincipalName;
    uint64_t Size = 0;
    file_type FileType = FILE_REGULAR;
    file_type DriveType = FILE_REGULAR;
    int64_t ModificationTime = 0;
    int64_t CreationTime = 0;
    int64_t AccessTime = 0;
    bool Hidden = false;
    subdir_existance HasSubdirectoriesFlag = SUBDIR_ABSENT;
    uint64_t SubDirectoriesNumber = 0;
    uint64_t FilesNumber = 0;
    StringMap Properties;
};

bool operator==(const Item& a, const Item& b);
inline bool operator!=(const Item& a, const Item& b) { return !(a == b); }

struct GetFileInfoOptions {
    bool IncludeFolderSize = false;
};

typedef std::vector<Item> ItemVector;

// The record version of the items of a list.
constexpr uint64_t kItemListVersion = 2;

Serialization::Serializer& SaveFileItem(Serialization::Serializer& s, const Item& item);
Serialization::Deserializer& LoadFileItem(Serialization::Deserializer& d, Item& item);
Serialization::Serializer& SaveFileItemVector(Serialization::Serializer& s, const ItemVector& items);
// A failure that passes the item's guards leaves the partly read item last and passes out.
Serialization::Deserializer& LoadFileItemVector(Serialization::Deserializer& d, ItemVector& items);
Serialization::Serializer& SaveGetFileInfoOptions(Serialization::Serializer& s, const GetFileInfoOptions& options);
Serialization::Deserializer& LoadGetFileInfoOptions(Serialization::Deserializer& d, GetFileInfoOptions& options);
// "map" with one "item" ("first", "second") per entry in key order. The reader empties the
// map first; a key read twice keeps its first value; pairs read before a failure stay.
Serialization::Serializer& SaveStringMap(Serialization::Serializer& s, const StringMap& map);
Serialization::Deserializer& LoadStringMap(Serialization::Deserializer& d, StringMap& map);
Serialization::Serializer& SaveStringPair(Serialization::Serializer& s, const StringPair& pair);
Serialization::Deserializer& LoadStringPair(Serialization::Deserializer& d, StringPair& pair);
// The enumerations: only the inner field named after the enumeration; the caller opens the
// field of the record or argument around it.
Serialization::Serializer& SaveFileType(Serialization::Serializer& s, const file_type& value);
Serialization::Deserializer& LoadFileType(Serialization::Deserializer& d, file_type& value);
Serialization::Serializer& SaveSubdirExistance(Serialization::Serializer& s, const subdir_existance& value);
Serialization::Deserializer& LoadSubdirExistance(Serialization::Deserializer& d, subdir_existance& value);
Serialization::Serializer& SaveBrowseFilter(Serialization::Serializer& s, const BrowseFilter& value);
Serialization::Deserializer& LoadBrowseFilter(Serialization::Deserializer& d, BrowseFilter& value);

}  // namespace FileManagement

// The forms through which fields, items and call arguments hold the records.
namespace Serialization {
template <>
struct Form<FileManagement::Item>
    : FunctionForm<FileManagement::Item, 0, FileManagement::SaveFileItem, FileManagement::LoadFileItem> {};
template <>
struct Form<FileManagement::ItemVector>
    : FunctionForm<FileManagement::ItemVector, 0, FileManagement::SaveFileItemVector,
                   FileManagement::LoadFileItemVector> {};
template <>
struct Form<FileManagement::GetFileInfoOptions>
    : FunctionForm<FileManagement::GetFileInfoOptions, 0, FileManagement::SaveGetFileInfoOptions,
                   FileManagement::LoadGetFileInfoOptions> {};
template <>
struct Form<FileManagement::BrowseFilter>
    : FunctionForm<FileManagement::BrowseFilter, 0, FileManagement::SaveBrowseFilter,
                   FileManagement::LoadBrowseFilter> {};
template <>
struct Form<file_type> : FunctionForm<file_type, 0, FileManagement::SaveFileType, FileManagement::LoadFileType> {};
template <>
struct Form<subdir_existance>
    : FunctionForm<subdir_existance, 0, FileManagement::SaveSubdirExistance, FileManagement::LoadSubdirExistance> {};
}  // namespace Serialization
