/*
 * Writes and reads the saved-category event's data from one shared field list, so both directions
 * use the same element name and version.
 */
#include "configuration/records/configuration_saved_event.h"

namespace ConfigurationManagement {

namespace {

template <class F, class R>
void ConfigurationTypeFields(F& f, R& r)
{
    f.Value("ConfigurationType", 1, r.ConfigurationType);
}

}  // namespace

CONFIGURATION_RECORD_FUNCTIONS(ConfigurationSavedEventData, SaveConfigurationType, LoadConfigurationType,
                               ConfigurationTypeFields)

}  // namespace ConfigurationManagement
