#include "files/file_manager.h"

#include "serialization/generic_forms.h"

namespace FileManagement {

const char kFileManagerName[] = "FileManager";

namespace {
enum : uint64_t {
    kSiteUnknownMethod = 0x0092010100000001ull,
};
}  // namespace

FileManagerComponentStub::FileManagerComponentStub(FileManager* component)
    : m_component(component), m_componentId(kFileManagerId), m_componentName(kFileManagerName)
{
}

const Core::ComponentInfo& FileManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kFileManagerId>::Instance();
}

void FileManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                             const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                             const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    // The methods cannot run on defaults: every argument must be there.
    Binding::Detail::RoutineDescriptor d{m_componentName, "", interfaceVersion, true};
    FileManager* c = m_component;
    const FileManager* constant = m_component;
    switch (methodId) {
    case kQueryRoots:
        d.MethodName = "QueryRoots";
        return CreateRoutine(routine, c, &FileManager::QueryRoots, d, body, length, handler, {"items", 2});
    case kGetFiles:
        d.MethodName = "GetFiles";
        return CreateRoutine(routine, c, &FileManager::GetFiles, d, body, length, handler, {"path", 0}, {"cred", 0},
                             {"filter", 0}, {"items", 2});
    case kGetFileInfo:
        d.MethodName = "GetFileInfo";
        return CreateRoutine(routine, c, &FileManager::GetFileInfo, d, body, length, handler, {"path", 0},
                             {"cred", 0}, {"options", 0}, {"item", 2});
    case kResolve:
        d.MethodName = "Resolve";
        return CreateRoutine(routine, c, &FileManager::Resolve, d, body, length, handler, {"paths", 0},
                             {"credentials", 0}, {"subPaths", 2});
    case kReadFile:
        d.MethodName = "ReadFile";
        return CreateRoutine(routine, constant, &FileManager::ReadFile, d, body, length, handler, {"path", 0},
                             {"credentials", 0}, {"content", 2}, {"offset", 0}, {"size", 0});
    case kWriteFile:
        d.MethodName = "WriteFile";
        return CreateRoutine(routine, c, &FileManager::WriteFile, d, body, length, handler, {"path", 0},
                             {"credentials", 0}, {"content", 0}, {"mode", 0}, {"offset", 0});
    case kCreateDirectory:
        d.MethodName = "CreateDirectory";
        return CreateRoutine(routine, c, &FileManager::CreateDirectory, d, body, length, handler, {"path", 0},
                             {"credentials", 0}, {"dirName", 0}, {"createdItem", 2});
    case kRemoveItem:
        d.MethodName = "RemoveItem";
        return CreateRoutine(routine, c, &FileManager::RemoveItem, d, body, length, handler, {"path", 0},
                             {"credentials", 0}, {"deleteDirIfNotEmpty", 0});
    case kRenameItem:
        d.MethodName = "RenameItem";
        return CreateRoutine(routine, c, &FileManager::RenameItem, d, body, length, handler, {"path", 0},
                             {"credentials", 0}, {"newName", 0}, {"renamedItem", 2});
    case kNormalizeUri:
        d.MethodName = "NormalizeUri";
        return CreateRoutine(routine, constant, &FileManager::NormalizeUri, d, body, length, handler, {"uri", 0},
                             {"normalizedUri", 2});
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace FileManagement
