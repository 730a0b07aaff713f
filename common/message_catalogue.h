#pragma once
// The message catalogue: the user texts of the agent, UTF-16, selected by number.
//
// Image layout (all integers 32-bit little-endian):
//   count, data size in bytes, count offsets (bytes from the start of the data),
//   data: the zero-terminated UTF-16LE texts.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

class MessageCatalogue {
public:
    // The number of texts the agent's catalogue holds; loading refuses any other count.
    static constexpr uint32_t kTextCount = 2512;

    // Checks and installs a catalogue image. The previous catalogue's texts stay readable
    // for pointers already handed out. Returns the no-error value or what is wrong.
    static Error Load(const uint8_t* image, size_t size, uint32_t expectedCount = kTextCount);
    static bool IsLoaded() noexcept;
    static uint32_t Count() noexcept;

    // The text of a number, or null when the number is outside the catalogue.
    static const char16_t* Text(uint32_t number) noexcept;
    // The text as a string; empty when absent.
    static std::u16string String(uint32_t number);
    // The text as a string, or `fallback` (the text the build ships) when it is absent or
    // empty, as when no catalogue is loaded.
    static std::u16string StringOr(uint32_t number, const char16_t* fallback);
    // When `text` is the start of one of the loaded texts, its number.
    static bool NumberOf(const char16_t* text, uint32_t& number) noexcept;

    // Builds an image from texts (the packer of the build and the tests use it).
    static std::string BuildImage(const std::u16string* texts, size_t count);
};

// A copy of the text with every U+2382 (the catalogue's access-key mark) removed.
std::u16string RemoveMnemonicMarks(const std::u16string& text);

}  // namespace Common
