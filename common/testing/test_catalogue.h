#pragma once
// Message catalogues made up by tests: a few numbered texts, every other text empty. Tests
// only.
#include "common/error.h"
#include "common/message_catalogue.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CommonTesting {

// Builds a catalogue of `count` texts, empty but for `texts` (number to text), and loads it
// in place of the one loaded before; what Load returns.
inline Common::Error LoadCatalogue(const std::map<uint32_t, std::u16string>& texts,
                                   uint32_t count = Common::MessageCatalogue::kTextCount)
{
    std::vector<std::u16string> all(count);
    for (const auto& t : texts)
        all.at(t.first) = t.second;
    std::string image = Common::MessageCatalogue::BuildImage(all.data(), all.size());
    return Common::MessageCatalogue::Load(reinterpret_cast<const uint8_t*>(image.data()), image.size(), count);
}

}  // namespace CommonTesting
