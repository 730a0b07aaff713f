// Feeds arbitrary bytes to the events-file reader and to the context reader. Nothing may
// crash, allocate beyond the packet limit or fail other than by Common::Error; the reader's
// account of the file must add up, and every entry or context it accepts must write and
// read back the same.
#include "common/memory_file.h"
#include "logs/log_entry.h"
#include "logs/log_store.h"

#include <cstdlib>

namespace {

// Small, so that the fuzzer reaches the limit.
constexpr uint32_t kMaxPacket = 64 * 1024;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadEvents(const uint8_t* data, size_t size)
{
    using namespace LogViewManagement;
    Common::MemoryFile file(std::vector<uint8_t>(data, data + size));
    std::vector<LogEntryPtr> entries;
    Common::Error error;
    EventsReadResult r = ReadEntries(file, Common::GUID(), kMaxPacket, entries, error);
    Check(error.IsSuccess());
    Check(r.wholeEnd <= size && r.damagedBytes == size - r.wholeEnd);
    for (const LogEntryPtr& entry : entries) {
        std::vector<uint8_t> packet;
        try {
            packet = SaveLogEntry(*entry);
        } catch (const Common::Error&) {
            continue;  // text that XML cannot carry
        }
        Check(*LoadLogEntry(packet.data(), packet.size()) == *entry);
    }
}

void ReadContext(const uint8_t* data, size_t size)
{
    using namespace LogViewManagement;
    Serialization::ParametersMap context;
    try {
        LoadLogContextFile(data, size, context);
    } catch (const Common::Error&) {
        return;
    }
    std::vector<uint8_t> packet;
    try {
        packet = SaveLogContextFile(context);
    } catch (const Common::Error&) {
        return;
    }
    Serialization::ParametersMap back;
    LoadLogContextFile(packet.data(), packet.size(), back);
    Check(back == context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadEvents(data, size);
    ReadContext(data, size);
    return 0;
}
