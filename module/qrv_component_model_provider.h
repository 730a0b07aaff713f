#pragma once
// QRVComponentModelProvider: hands the service host the module's components
// (module/component_list.h), a new list for each call.
#include "binding/component_model_provider.h"

class QRVComponentModelProvider : public Core::ComponentModelProvider {
public:
    void GetComponents(std::unique_ptr<Core::ComponentList>& list) override;
};
