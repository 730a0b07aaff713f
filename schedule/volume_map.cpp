#include "schedule/volume_map.h"

#include "serialization/generic_forms.h"

namespace ScheduleManagement {

Serialization::Serializer& SaveVolumeMap(Serialization::Serializer& s, const VolumeMap& map)
{
    Serialization::Save(s, map);
    return s;
}

// The generic map reader keeps the last entry of a name; this form keeps the first.
Serialization::Deserializer& LoadVolumeMap(Serialization::Deserializer& d, VolumeMap& map)
{
    Serialization::DeserializerFieldScope scope(d, "map");
    map.clear();
    while (Serialization::Detail::NextIsItem(d)) {
        std::pair<std::u16string, uint64_t> entry;
        Serialization::LoadField(d, "item", entry);
        map.insert(std::move(entry));
    }
    scope.Close();
    return d;
}

}  // namespace ScheduleManagement
