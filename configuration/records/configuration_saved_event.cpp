#include "configuration/records/configuration_saved_event.h"

namespace ConfigurationManagement {

Serializer& SaveConfigurationType(Serializer& s, const ConfigurationSavedEventData& r)
{
    s.Write("ConfigurationType", r.ConfigurationType);
    return s;
}

Deserializer& LoadConfigurationType(Deserializer& d, ConfigurationSavedEventData& r)
{
    Detail::LoadValue(d, "ConfigurationType", 1, r.ConfigurationType);
    return d;
}

}  // namespace ConfigurationManagement
