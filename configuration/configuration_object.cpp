/*
 * Asks the manager for one category at a time and narrows the list answer to a single object,
 * which the General reader then casts, turning a thrown Common::Error into default settings.
 */
#include "configuration/configuration_object.h"

#include <list>

namespace ConfigurationManagement {

ConfigurationPtr GetConfigurationObject(const ConfigurationManager& manager, uint32_t category)
{
    ConfigurationList answer;
    Common::Error e = manager.GetConfiguration(std::list<uint32_t>{category}, false, answer);
    if (e.IsFailure())
        throw e;
    return answer.empty() ? ConfigurationPtr() : answer.front();
}

GeneralConfiguration ReadGeneralConfiguration(const ConfigurationManager* manager)
{
    if (!manager)
        return GeneralConfiguration();
    try {
        boost::shared_ptr<GeneralConfiguration> general =
            boost::dynamic_pointer_cast<GeneralConfiguration>(GetConfigurationObject(*manager, Category::kGeneral));
        // Both an empty answer and an object of another type fail this test; otherwise the caller
        // gets a copy, not the manager's object.
        if (general)
            return *general;
    } catch (const Common::Error&) {
    }
    return GeneralConfiguration();
}

}  // namespace ConfigurationManagement
