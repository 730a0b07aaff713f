#include "tasks/reboot_manager.h"

#include "binding/component.h"
#include "common/message_catalogue.h"

namespace RebootManagement {

RebootManager::~RebootManager() = default;

RebootManager* FindRebootManager(ComponentManagement::ComponentManager& manager)
{
    ComponentManagement::Component* component = manager.GetComponent(kRebootManagerId);
    return component ? component->Find<RebootManager>() : nullptr;
}

}  // namespace RebootManagement

namespace TaskManagement {

Common::Error NoRebootManager(uint64_t site)
{
    return Common::Error(site, ErrorCode::kNoRebootManager,
                         Common::MessageCatalogue::StringOr(CatalogueText::kNoRebootManager,
                                                            u"Диспетчер перезагрузки не найден."));
}

}  // namespace TaskManagement
