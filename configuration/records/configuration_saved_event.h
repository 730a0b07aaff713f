#pragma once
// ConfigurationManagement::ConfigurationSavedEventData: the data of the event (11, 1) that
// the configuration manager raises when it has saved a category. It travels packed in the
// event's raw data: the record inside the field "PackedObject" of an XML packet.
#include "configuration/records/record_fields.h"

#include <cstdint>

namespace ConfigurationManagement {

struct ConfigurationSavedEventData {
    uint32_t ConfigurationType = 0;  // the category saved (configuration/records/category.h)
};

inline bool operator==(const ConfigurationSavedEventData& a, const ConfigurationSavedEventData& b)
{
    return a.ConfigurationType == b.ConfigurationType;
}

Serializer& SaveConfigurationType(Serializer& s, const ConfigurationSavedEventData& r);
Deserializer& LoadConfigurationType(Deserializer& d, ConfigurationSavedEventData& r);

CONFIGURATION_RECORD_IO(ConfigurationSavedEventData, SaveConfigurationType, LoadConfigurationType);

}  // namespace ConfigurationManagement

namespace Serialization {

// The packed form of the event's data: the record's one field, no version.
template <>
struct Form<ConfigurationManagement::ConfigurationSavedEventData>
    : FunctionForm<ConfigurationManagement::ConfigurationSavedEventData, 0, ConfigurationManagement::SaveConfigurationType,
                   ConfigurationManagement::LoadConfigurationType> {};

}  // namespace Serialization
