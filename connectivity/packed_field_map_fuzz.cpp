// Field paths of packets as an event's raw data brings them: any bytes either give a map or
// a Common::Error.
#include "common/error.h"
#include "connectivity/packed_field_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        Connectivity::FlattenPackedObject(std::vector<uint8_t>(data, data + size));
    } catch (const Common::Error&) {
    }
    return 0;
}
