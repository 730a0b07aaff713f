#include "module/component_list.h"

#include "builder/media_builder_manager_impl.h"
#include "core/storage/protected_storage_impl.h"
#include "files/file_manager_impl.h"
#include "security/security_manager_impl.h"

// Each component joins this list when it is built. The protected storage has no stub: the
// other components reach it through the component manager, remote callers never.
void BuildComponentList(Core::ComponentList& list)
{
    Core::ComponentListEntry storage;
    storage.component = Core::CreateProtectedStorage();
    list.push_back(std::move(storage));

    Core::ComponentListEntry security;
    std::unique_ptr<SecurityManagement::SecurityManagerImpl> manager = SecurityManagement::CreateSecurityManager();
    security.stub.reset(new SecurityManagement::SecurityManagerComponentStub(manager.get()));
    security.component = std::move(manager);
    list.push_back(std::move(security));

    MediaBuilderManagement::AddMediaBuilderManager(list);

    Core::ComponentListEntry files;
    std::unique_ptr<FileManagement::FileManagerImplAddonLoader> fileManager = FileManagement::CreateFileManager();
    files.stub.reset(new FileManagement::FileManagerComponentStub(fileManager.get()));
    files.component = std::move(fileManager);
    list.push_back(std::move(files));
}
