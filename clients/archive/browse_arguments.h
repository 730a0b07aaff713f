#pragma once
// The call arguments of the file-manager and disk-model types that the archive manager's
// browsing requests and the file manager's own routines carry: a disk layout
// (DiskManagement::Computer), an item, a list of items, a list of lists of paths, the
// browse filter and the file-information options. Each writer opens a field named after
// the argument, writes the value inside and closes the field, for modes 0 to 3 only; each
// reader takes the argument's field when it is the next one and returns whether it stored
// a value. A reader never fails a call: a value that does not read leaves the caller's
// variable as it was (binding/argument.h).
//
// Inside its field:
//   computer                 the four fields of DiskManagement::SerializeComputer; the field
//                            itself carries no version (unlike a computer reached through a
//                            pointer, which travels under version 3)
//   item                     the sixteen fields of FileManagement::SaveFileItem
//   list of items            FileManagement::SerializeItemVector: "vector" of "item"s, each
//                            under the flags word 2
//   list of lists of paths   Serialization::SerializeWStringVectorVector: "vector" of
//                            "item"s, each holding "vector" of wide-string "item"s
//   browse filter            "BrowseFilter" holding the filter's name
//   file-information options "IncludeFolderSize"
//
// The generic argument marshallers of the binding reach the same forms (file_records.h
// gives the file-manager types theirs); the computer's writer is the one specialisation,
// so that every request and routine that carries a computer writes it as above.
#include "binding/argument.h"
#include "clients/archive/file_records.h"
#include "clients/disk/computer.h"

#include <string>
#include <vector>

namespace Binding {
namespace Detail {

typedef std::vector<std::vector<std::u16string>> PathListList;

void WriteComputerArgument(Serialization::Serializer& s, const DiskManagement::Computer& value,
                           const std::string& name, ArgumentMode mode);
bool ReadComputerArgument(Serialization::Deserializer& d, DiskManagement::Computer& value, const std::string& name,
                          ArgumentMode mode);

template <>
inline void WriteArgument<DiskManagement::Computer>(Serialization::Serializer& s,
                                                    const DiskManagement::Computer& value, const std::string& name,
                                                    ArgumentMode mode)
{
    WriteComputerArgument(s, value, name, mode);
}

inline void WriteItemArgument(Serialization::Serializer& s, const FileManagement::Item& value,
                              const std::string& name, ArgumentMode mode)
{
    WriteArgument(s, value, name, mode);
}
inline bool ReadItemArgument(Serialization::Deserializer& d, FileManagement::Item& value, const std::string& name,
                             ArgumentMode mode)
{
    return ReadArgument(d, value, name, mode);
}

inline void WriteItemListArgument(Serialization::Serializer& s, const std::vector<FileManagement::Item>& value,
                                  const std::string& name, ArgumentMode mode)
{
    WriteArgument(s, value, name, mode);
}
inline bool ReadItemListArgument(Serialization::Deserializer& d, std::vector<FileManagement::Item>& value,
                                 const std::string& name, ArgumentMode mode)
{
    return ReadArgument(d, value, name, mode);
}

inline void WriteWStringListListArgument(Serialization::Serializer& s, const PathListList& value,
                                         const std::string& name, ArgumentMode mode)
{
    WriteArgument(s, value, name, mode);
}
inline bool ReadWStringListListArgument(Serialization::Deserializer& d, PathListList& value, const std::string& name,
                                        ArgumentMode mode)
{
    return ReadArgument(d, value, name, mode);
}

inline void WriteBrowseFilterArgument(Serialization::Serializer& s, const FileManagement::BrowseFilter& value,
                                      const std::string& name, ArgumentMode mode)
{
    WriteArgument(s, value, name, mode);
}

inline void WriteGetFileInfoOptionsArgument(Serialization::Serializer& s,
                                            const FileManagement::GetFileInfoOptions& value, const std::string& name,
                                            ArgumentMode mode)
{
    WriteArgument(s, value, name, mode);
}

}  // namespace Detail
}  // namespace Binding
