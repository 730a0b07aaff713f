// Feeds arbitrary bytes to the readers of what a peer sends with progress: the packed
// start-up information of a call body (the first byte 0) and a progress record inside an
// XML packet (any other first byte). Nothing may crash, read past the bytes or throw
// anything but Common::Error; an unpacking that fails leaves the cursor where it was or
// past a length word that fits, and one that succeeds lands exactly on 4 + L.
#include "common/bytes.h"
#include "core/progress/startup_info.h"
#include "core/records/progress.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    // A copy of exactly the bytes, so that a read past them is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const uint8_t* start = bytes.empty() ? nullptr : bytes.data();
    if (data[0] == 0) {
        const uint8_t* cursor = start;
        uint64_t remaining = bytes.size();
        Core::ParametersMap map;
        const bool read = Core::DeserializeStartupInfo(cursor, remaining, map);
        if (cursor == start) {
            if (read || remaining != bytes.size())
                std::abort();
        } else {
            const uint64_t moved = static_cast<uint64_t>(cursor - start);
            if (bytes.size() < 4 || moved != 4ull + Common::GetU32(start) || moved + remaining != bytes.size())
                std::abort();
        }
        // What was read writes and reads back.
        if (read) {
            std::vector<uint8_t> packed;
            Core::SerializeStartupInfo(map, packed);
            if (!packed.empty()) {
                const uint8_t* again = packed.data();
                uint64_t left = packed.size();
                Core::ParametersMap back;
                if (!Core::DeserializeStartupInfo(again, left, back) || back != map || left != 0)
                    std::abort();
            }
        }
        return 0;
    }
    Core::Progress progress;
    try {
        auto d = Serialization::CreateXMLPacketDeserializer(start, static_cast<uint32_t>(bytes.size()), 0);
        Serialization::DeserializerFieldScope field(*d, "progress");
        Core::LoadProgress(*d, progress);
        field.Close();
    } catch (const Common::Error&) {
    }
    return 0;
}
