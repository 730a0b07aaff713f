#pragma once
// The volume map of a space-change alarm: volume names to 64-bit values, ordered by the
// UTF-16 code units of the name (case-sensitive, so "C:" and "c:" are two entries).
//
// Its form inside the open field: "map" holding one "item" per entry in key order, each
// with "first" (the name, wide string) and "second" (u64); no count. The reader empties the
// map, then takes items while the next field is an "item"; a name read twice keeps the
// entry read first. Nothing is guarded: a broken item fails the load with the
// deserializer's error, and the entries read before it stay.
#include "serialization/serializer.h"

#include <cstdint>
#include <map>
#include <string>

namespace ScheduleManagement {

typedef std::map<std::u16string, uint64_t> VolumeMap;

Serialization::Serializer& SaveVolumeMap(Serialization::Serializer& s, const VolumeMap& map);
Serialization::Deserializer& LoadVolumeMap(Serialization::Deserializer& d, VolumeMap& map);

}  // namespace ScheduleManagement
