#pragma once
// The records of the file manager that also travel in the archive manager's browsing
// requests: FileManagement::Item (one browsed entry: a drive, folder, file, network root,
// workgroup, computer or share, a special folder), FileManagement::GetFileInfoOptions and
// the browse filter FileManagement::BrowseFilter, with the enumerations file_type and
// subdir_existance (fs/file_type.h) that an item carries and the string map of its further
// properties. They are declared here, below the file manager, so that both the archive
// client and the file manager use the one form.
//
// Wire form (every field version 0, no attributes, in the order of the members):
//   an enumeration       a field under the record's or argument's name holding one narrow
//                        string named after the enumeration ("file_type",
//                        "subdir_existance", "BrowseFilter") whose text is the name
//   the string map       a field holding "map" with one "item" per entry in key order, each
//                        with "first" and "second" (wide strings)
//   a list of items      "vector" with one "item" per element, each written under the flags
//                        word 2 (the item carries "version" "2" when the word had to change)
//
// Writers catch nothing. LoadFileItem and LoadGetFileInfoOptions read each field under a
// guard: at version 0 a missing or unreadable field keeps its value and the next one is
// read; at any other version the error passes. The other readers let every error pass. An
// enumeration value or name outside its table is no error: it is logged at level 3 and
// carried as its decimal number.
#include "fs/file_type.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace FileManagement {

// Which entries a listing returns.
enum BrowseFilter : int32_t {
    FILES = 0,
    FOLDERS = 1,
    FILES_AND_FOLDERS = 2,
    COMPUTERS = 3,
    COMPUTERS_AND_FOLDERS = 4,
    FILES_AND_FOLDERS_SKIP_SYMLINKS = 5,
};

typedef std::map<std::u16string, std::u16string> StringMap;
typedef std::pair<std::u16string, std::u16string> StringPair;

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

// The flags word under which each item of a list travels.
constexpr uint64_t kItemListVersion = 2;

// The sixteen fields of an item in the open field.
Serialization::Serializer& SaveFileItem(Serialization::Serializer& s, const Item& item);
Serialization::Deserializer& LoadFileItem(Serialization::Deserializer& d, Item& item);
// "vector" of "item"s. The reader empties the list first; an item whose reading fails
// stays, partly read, at its end, and the error passes.
Serialization::Serializer& SerializeItemVector(Serialization::Serializer& s, const std::vector<Item>& items);
Serialization::Deserializer& DeserializeItemVector(Serialization::Deserializer& d, std::vector<Item>& items);

Serialization::Serializer& SaveGetFileInfoOptions(Serialization::Serializer& s, const GetFileInfoOptions& options);
Serialization::Deserializer& LoadGetFileInfoOptions(Serialization::Deserializer& d, GetFileInfoOptions& options);

// "map" of "item"s. The reader empties the map first; a key read twice keeps its first
// value. The serialization layer's generic form, shared with the policy store.
using Serialization::LoadStringMap;
using Serialization::SaveStringMap;
// "first" then "second".
Serialization::Serializer& SaveStringPair(Serialization::Serializer& s, const StringPair& pair);
Serialization::Deserializer& LoadStringPair(Serialization::Deserializer& d, StringPair& pair);

// The inner field named after the enumeration; the caller opens the field around it.
Serialization::Serializer& SaveFileType(Serialization::Serializer& s, const file_type& value);
Serialization::Deserializer& LoadFileType(Serialization::Deserializer& d, file_type& value);
Serialization::Serializer& SaveSubdirExistance(Serialization::Serializer& s, const subdir_existance& value);
Serialization::Deserializer& LoadSubdirExistance(Serialization::Deserializer& d, subdir_existance& value);
Serialization::Serializer& SaveBrowseFilter(Serialization::Serializer& s, const BrowseFilter& value);
Serialization::Deserializer& LoadBrowseFilter(Serialization::Deserializer& d, BrowseFilter& value);

}  // namespace FileManagement

// The forms of these types where the generic forms and the call arguments meet them: an
// argument or field holding an item, the options or the filter carries version 0; a list
// of items is SerializeItemVector's form.
namespace Serialization {

template <>
struct Form<FileManagement::Item>
    : FunctionForm<FileManagement::Item, 0, FileManagement::SaveFileItem, FileManagement::LoadFileItem> {};

template <>
struct Form<FileManagement::GetFileInfoOptions>
    : FunctionForm<FileManagement::GetFileInfoOptions, 0, FileManagement::SaveGetFileInfoOptions,
                   FileManagement::LoadGetFileInfoOptions> {};

template <>
struct Form<FileManagement::BrowseFilter>
    : FunctionForm<FileManagement::BrowseFilter, 0, FileManagement::SaveBrowseFilter, FileManagement::LoadBrowseFilter> {};

template <>
struct Form<std::vector<FileManagement::Item>>
    : FunctionForm<std::vector<FileManagement::Item>, 0, FileManagement::SerializeItemVector,
                   FileManagement::DeserializeItemVector> {};

}  // namespace Serialization
