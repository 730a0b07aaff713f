// Feeds arbitrary text to the Base64 decoder: it must never write past its bound, and
// whatever it accepts must encode back to the same text without its blanks.
#include "common/base64.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // Exactly the documented room, so that ASan sees any write past it.
    std::vector<uint8_t> out(Common::Base64DecodedBound(size));
    uint8_t dummy;
    uint8_t* begin = out.empty() ? &dummy : out.data();
    uint8_t* end = Common::Base64Decode(begin, text.data(), text.data() + size);
    std::vector<uint8_t> viaString;
    bool ok = Common::Base64Decode(text, viaString);
    if ((end != nullptr) != ok)
        std::abort();
    if (!ok)
        return 0;
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact.push_back(c);
    std::vector<uint8_t> decoded(begin, end);
    if (decoded != viaString)
        std::abort();
    // Non-zero bits below the last digit decode but do not survive a round trip; the
    // decoded bytes must.
    std::string again = Common::Base64Encode(decoded);
    std::vector<uint8_t> back;
    if (!Common::Base64Decode(again, back) || back != decoded || again.size() != compact.size())
        std::abort();
    return 0;
}
