// Feeds arbitrary bytes to the object storage's record reader, as a stored file that anyone
// with access to the storage folder may have changed. Nothing may crash, allocate without
// bound or fail other than by Common::Error. A record that reads is written again and must
// read back the same.
#include "datasync/db/object_storage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace DataSynchronization::DB;
    if (size > (1u << 20))
        return 0;
    ObjectRecord record;
    try {
        record = ObjectRecordOfPacket(std::vector<uint8_t>(data, data + size));
    } catch (const Common::Error&) {
        return 0;
    }
    ObjectRecord back = ObjectRecordOfPacket(ObjectRecordPacket(record));
    if (back.HasProtectedPart != record.HasProtectedPart || !back.Data != !record.Data ||
        (back.Data && *back.Data != *record.Data))
        std::abort();
    return 0;
}
