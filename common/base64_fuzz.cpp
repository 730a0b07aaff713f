// Feeds arbitrary text to the Base64 decoder: it must never write past its bound, and
// whatever it accepts must encode back to the same text without its blanks. Every path of
// the text loops (common/simd.h) must agree on every input: the same bytes or the same
// refusal when decoding, narrow and wide (each byte a unit, and each byte pair a unit), and
// the same text when encoding the input itself.
#include "common/base64.h"
#include "common/testing/every_path.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <class F>
void SameOnEveryPath(F call)
{
    const auto results = CommonTesting::OnEveryPath(call);
    for (const auto& result : results)
        if (!(result == results[0]))
            std::abort();
}

template <class Text>
std::pair<bool, std::vector<uint8_t>> Decoded(const Text& text)
{
    std::vector<uint8_t> bytes;
    const bool ok = Common::Base64Decode(text, bytes);
    return {ok, bytes};
}

void CompareThePaths(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::u16string widened(text.begin(), text.end());
    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(&units[0], data, units.size() * 2);
    SameOnEveryPath([&] { return Decoded(text); });
    SameOnEveryPath([&] { return Decoded(widened); });
    SameOnEveryPath([&] { return Decoded(units); });
    if (Decoded(text) != Decoded(widened))
        std::abort();
    SameOnEveryPath([&] { return Common::Base64Encode(data, size); });
    SameOnEveryPath([&] { return Common::Base64EncodeWide(data, size); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CompareThePaths(data, size);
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
