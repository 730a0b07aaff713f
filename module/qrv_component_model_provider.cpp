#include "module/qrv_component_model_provider.h"

#include "module/component_list.h"

void QRVComponentModelProvider::GetComponents(std::unique_ptr<Core::ComponentList>& list)
{
    std::unique_ptr<Core::ComponentList> built(new Core::ComponentList);
    BuildComponentList(*built);
    list = std::move(built);
}
