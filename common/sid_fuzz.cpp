// Feeds arbitrary text to the SID reader: it must never crash, and every SID it accepts
// must format to a text that reads back to the same SID.
#include "common/security.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes as UTF-16 code units, and each byte widened on its own.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    std::u16string widened(data, data + size);
    for (const std::u16string& text : {units, widened}) {
        Windows::SidHandle sid = Windows::StringToSid(text);
        if (!sid)
            continue;
        std::u16string formatted;
        if (!Windows::SidToString(formatted, sid.get()))
            std::abort();
        Windows::SidHandle again = Windows::StringToSid(formatted);
        if (!again || !(*again == *sid))
            std::abort();
        std::u16string twice;
        if (!Windows::SidToString(twice, again.get()) || twice != formatted)
            std::abort();
    }
    return 0;
}
