#pragma once
// MediaBuilderManagerImpl: component 192. Each GetProducts reads the product catalogue and
// the product files afresh, relative to the process's current directory, and keeps nothing
// between calls, so calls on several workers at once share no state.
#include "binding/component.h"
#include "binding/component_model_provider.h"
#include "builder/media_builder_manager.h"

#include <cstdint>
#include <string>

namespace MediaBuilderManagement {

class MediaBuilderManagerImpl : public MediaBuilderManager, public ComponentManagement::Component {
public:
    // Registers its MediaBuilderManager interface in its interface registry.
    MediaBuilderManagerImpl();

    Common::Error GetProducts(ProductList& products) const override;

    uint32_t GetNumber() const override { return kMediaBuilderManagerId; }
    std::string GetName() const override;
    uint64_t GetInterfaceVersion() const override { return 1; }
};

// Appends component 192 with its stub to the module's list.
void AddMediaBuilderManager(Core::ComponentList& list);

}  // namespace MediaBuilderManagement
