#pragma once
// Error codes of the boot-media builder (component 0x18) and the catalogue texts they carry.
#include "common/error.h"

#include <cstdint>
#include <string>

namespace Builder {
namespace ErrorCode {
enum : uint32_t {
    // An XML element that lacks a required child, or whose "guid" is not 38 characters
    // long; raised as a Processor::Error without text.
    kMalformedElement = 105,
    // A RAM disk whose initrd image would also be one of its own files (catalogue text 1205).
    kNoComponentPart = 1100,
    // A RAM-disk configuration that cannot be used (catalogue text 1205).
    kInvalidRamdisk = 0x180010,
    // A RAM-disk file that cannot be opened; the text is the file's path.
    kRamdiskFileOpen = 0x180011,
    // A RAM-disk add-on that cannot be run, fails, or leaves a file that cannot be read.
    kRamdiskAddon = 0x180012,
    // A text that would change the structure of the document it goes into: a line break
    // in a loader-menu field, a parameter name that is no XML element name (catalogue text
    // 695); the parameter "field" names it.
    kUnsafeText = 0x180013,
};

// Catalogue numbers of the texts the builder uses.
enum : uint32_t {
    kTextNoAdapter = 1479,        // "Сетевая плата {0}: нет"
    kTextAdapter = 1480,          // "Сетевая плата {0}: {1}"
    kTextAbsent = 1168,           // "Отсутствует"
    kTextInvalidRamdisk = 1205,   // "Недопустимая конфигурация RAMDISK."
    kTextInvalidParameter = 695,  // "Недопустимый параметр."
};
}  // namespace ErrorCode

// The error of a malformed element (code 105, no text).
[[noreturn]] void ThrowMalformedElement(uint64_t site);
// Common::Error 0x180010 with catalogue text 1205.
Common::Error InvalidRamdiskError(uint64_t site);
// Common::Error 0x180013 with catalogue text 695 and the parameter "field".
Common::Error UnsafeTextError(uint64_t site, const std::u16string& field);

}  // namespace Builder
