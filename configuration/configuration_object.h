#pragma once
// Reading one category of the current configuration from the configuration manager, for
// the components of the module that act on its settings.
#include "configuration/configuration_manager.h"
#include "configuration/records/category_bodies.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace ConfigurationManagement {

// The current configuration of the category (no defaults asked): the first object of the
// answer, or null when the answer is empty. Throws the manager's Common::Error.
ConfigurationPtr GetConfigurationObject(const ConfigurationManager& manager, uint32_t category);

// The General configuration (category 1) as it stands, or its starting values when the
// manager is null, fails or answers something else; the failure is dropped.
GeneralConfiguration ReadGeneralConfiguration(const ConfigurationManager* manager);

}  // namespace ConfigurationManagement
