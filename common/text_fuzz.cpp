// Feeds arbitrary bytes to the conversions between UTF-8 and UTF-16, as UTF-8 and as UTF-16
// units (each byte pair one unit): every path of the text loops (common/simd.h) must give
// the same text, and what it gives must hold what the conversions promise: valid
// UTF-8 reads back as the same units, UTF-16 becomes valid UTF-8, and the byte-for-unit
// copies are exact.
#include "common/testing/every_path.h"
#include "common/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <class F>
auto SameOnEveryPath(F call)
{
    const auto results = CommonTesting::OnEveryPath(call);
    for (const auto& result : results)
        if (!(result == results[0]))
            std::abort();
    return results[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(&units[0], data, units.size() * 2);

    const std::u16string wide = SameOnEveryPath([&] { return Common::Utf8ToWide(bytes); });
    const std::string utf8 = SameOnEveryPath([&] { return Common::WideToUtf8(units); });
    if (!Common::Text::IsUtf8(utf8))
        std::abort();
    // Valid UTF-8 goes there and back unchanged; any text of units, once converted, too.
    if (Common::Text::IsUtf8(bytes) && SameOnEveryPath([&] { return Common::WideToUtf8(wide); }) != bytes)
        std::abort();
    if (SameOnEveryPath([&] { return Common::WideToUtf8(Common::Utf8ToWide(utf8)); }) != utf8)
        std::abort();

    const std::u16string widened = SameOnEveryPath([&] { return Common::WidenAscii(bytes); });
    if (widened.size() != bytes.size())
        std::abort();
    for (size_t i = 0; i < bytes.size(); ++i)
        if (widened[i] != static_cast<unsigned char>(bytes[i]))
            std::abort();
    const std::string narrowed = SameOnEveryPath([&] { return Common::NarrowAscii(units); });
    if (narrowed.size() != units.size())
        std::abort();
    for (size_t i = 0; i < units.size(); ++i)
        if (static_cast<unsigned char>(narrowed[i]) != (units[i] & 0xFF))
            std::abort();
    if (SameOnEveryPath([&] { return Common::NarrowAscii(widened); }) != bytes)
        std::abort();
    return 0;
}
