#pragma once
// The properties block of a call body: u32 N, then an N-byte XML packet (written with
// flags 2) holding one field "ParametersMap" with the call's properties (narrow names to
// wide texts) in the map form. An empty map still makes a packet, with an empty
// "ParametersMap".
#include "serialization/generic_forms.h"

#include <cstdint>
#include <vector>

namespace Core {

typedef Serialization::ParametersMap ParametersMap;

// The property that names the job a call runs as (upper-case GUID text without braces): the
// called side addresses its progress reports to it.
inline constexpr char kJobIdParameter[] = "{A39E6CDD-F057-4473-A1D2-CEADE12352B9}";

// The block of the map. A Common::Error is logged at level 1 and gives no block (empty).
std::vector<uint8_t> WritePropertiesBlock(const ParametersMap& properties);

// Reads a block at `position` of the `remaining` bytes into `properties`. When fewer than
// 4 bytes remain or N runs past them, Common::Error 0xB7000C is logged at level 1 and the
// result is false with position and remaining as they were. Otherwise both move past the
// 4 + N bytes before the packet is read; a packet that does not read is logged at level 1
// and gives false (entries read so far stay).
bool ReadPropertiesBlock(const uint8_t*& position, uint64_t& remaining, ParametersMap& properties);

}  // namespace Core
