// Feeds arbitrary text to the message format, the argument splitter, the UTF-8 stream
// decoder and the variant conversions: none may crash, and the decoder must give the same
// text whatever piece boundary the bytes arrive with.
#include "processor/error.h"
#include "processor/spawn_operation.h"
#include "processor/string.h"
#include "processor/variant.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cut = data[0] % size;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Processor::String text = Processor::String::FromUtf8(bytes);

    Processor::String::Format2(text, Processor::Variant(static_cast<int32_t>(data[0]) - 100), Processor::Variant(text));
    Processor::String::Format1(text, Processor::Variant(1.5));
    Processor::SplitArguments(text);

    Processor::Utf8Stream whole;
    std::u16string once = whole.Feed(bytes.data(), bytes.size()).ToWide() + whole.Finish().ToWide();
    Processor::Utf8Stream split;
    const size_t at = cut < bytes.size() ? cut : bytes.size();
    std::u16string twice = split.Feed(bytes.data(), at).ToWide();
    twice += split.Feed(bytes.data() + at, bytes.size() - at).ToWide();
    twice += split.Finish().ToWide();
    if (once != twice)
        std::abort();

    for (uint32_t kind = 0; kind < Processor::Variant::kKindCount; ++kind) {
        Processor::Variant v(text);
        try {
            v.SetType(kind);
            v.ToWide();
        } catch (const Processor::Error&) {
        }
    }
    return 0;
}
