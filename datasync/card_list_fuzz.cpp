// Feeds arbitrary bytes to the packet reader and reads a list of cards from what it
// accepts, at version 0 (every card field tolerated) and at version 1 (the first failure
// ends the list). Nothing may crash, allocate without bound or fail other than by
// Common::Error. A list that reads is written again and must read back the same.
#include "datasync/card.h"

#include <cstdlib>

namespace {

void ReadList(const uint8_t* data, size_t size, uint64_t baseVersion)
{
    using namespace DataSynchronization;
    CardList cards;
    try {
        auto d = Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), baseVersion);
        LoadCardList(*d, cards);
    } catch (const Common::Error&) {
        return;
    }
    std::vector<uint8_t> again;
    try {
        auto w = Serialization::CreateXMLPacketSerializer(Serialization::kXmlBinary);
        SaveCardList(*w, cards);
        again = w->GetOutput();
    } catch (const Common::Error&) {
        return;
    }
    CardList back;
    auto d = Serialization::CreateXMLPacketDeserializer(again.data(), static_cast<uint32_t>(again.size()), 1);
    LoadCardList(*d, back);
    if (back != cards)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    ReadList(data, size, 0);
    ReadList(data, size, 1);
    return 0;
}
