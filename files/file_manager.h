#pragma once
// The file manager as component 146 "FileManager" (interface version 2, lowest 1) serves
// it: the interface FileManagement::FileManager and the server stub that turns a method
// number into the routine of that method.
//
// Methods, with the wire names and modes of their arguments (0: read from the request,
// 2: written to the reply):
//    1 "QueryRoots"       "items" (2)
//    2 "GetFiles"         "path" (0), "cred" (0), "filter" (0), "items" (2)
//    3 "GetFileInfo"      "path" (0), "cred" (0), "options" (0), "item" (2)
//    4 "Resolve"          "paths" (0), "credentials" (0), "subPaths" (2)
//    5 "ReadFile"         "path" (0), "credentials" (0), "content" (2), "offset" (0), "size" (0)
//    6 "WriteFile"        "path" (0), "credentials" (0), "content" (0), "mode" (0), "offset" (0)
//    7 "CreateDirectory"  "path" (0), "credentials" (0), "dirName" (0), "createdItem" (2)
//    8 "RemoveItem"       "path" (0), "credentials" (0), "deleteDirIfNotEmpty" (0)
//    9 "RenameItem"       "path" (0), "credentials" (0), "newName" (0), "renamedItem" (2)
//   10 "NormalizeUri"     "uri" (0), "normalizedUri" (2)
// The routines read their arguments without a guard: a request that lacks one of them, or
// holds one that cannot be read, fails with the deserializer's error and the method is not
// called (a field missing inside an options record is judged by the record's own guard
// against the call's version). Results are written only when the method succeeds. A method
// number outside 1 to 10 throws 0xAD000B before any argument is read. The stub does not
// own the component.
#include "binding/component_info.h"
#include "binding/routine.h"
#include "common/credentials.h"
#include "clients/archive/file_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FileManagement {

typedef std::vector<Item> ItemVector;
typedef std::vector<std::u16string> PathVector;
typedef std::vector<PathVector> SubPathVector;

class FileManager {
public:
    virtual ~FileManager() = default;
    virtual Common::Error QueryRoots(ItemVector& items) = 0;
    virtual Common::Error GetFiles(const std::u16string& path, const Common::Credentials& cred, BrowseFilter filter,
                                   ItemVector& items) = 0;
    virtual Common::Error GetFileInfo(const std::u16string& path, const Common::Credentials& cred,
                                      GetFileInfoOptions options, Item& item) = 0;
    virtual Common::Error Resolve(const PathVector& paths, const Common::Credentials& credentials,
                                  SubPathVector& subPaths) = 0;
    virtual Common::Error ReadFile(const std::u16string& path, const Common::Credentials& credentials,
                                   std::vector<uint8_t>& content, uint64_t offset, uint64_t size) const = 0;
    virtual Common::Error WriteFile(const std::u16string& path, const Common::Credentials& credentials,
                                    const std::vector<uint8_t>& content, uint32_t mode, uint64_t offset) = 0;
    virtual Common::Error CreateDirectory(const std::u16string& path, const Common::Credentials& credentials,
                                          const std::u16string& dirName, Item& createdItem) = 0;
    virtual Common::Error RemoveItem(const std::u16string& path, const Common::Credentials& credentials,
                                     bool deleteDirIfNotEmpty) = 0;
    virtual Common::Error RenameItem(const std::u16string& path, const Common::Credentials& credentials,
                                     const std::u16string& newName, Item& renamedItem) = 0;
    virtual Common::Error NormalizeUri(const std::u16string& uri, std::u16string& normalizedUri) const = 0;
};

enum FileManagerMethod : uint32_t {
    kQueryRoots = 1,
    kGetFiles = 2,
    kGetFileInfo = 3,
    kResolve = 4,
    kReadFile = 5,
    kWriteFile = 6,
    kCreateDirectory = 7,
    kRemoveItem = 8,
    kRenameItem = 9,
    kNormalizeUri = 10,
};

constexpr uint32_t kFileManagerId = 146;
extern const char kFileManagerName[];  // "FileManager"

class FileManagerComponentStub : public Core::ComponentStub {
public:
    explicit FileManagerComponentStub(FileManager* component);
    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

    uint32_t ComponentId() const { return m_componentId; }
    const std::string& ComponentName() const { return m_componentName; }

private:
    FileManager* m_component;
    uint32_t m_componentId;
    std::string m_componentName;
};

}  // namespace FileManagement
