#pragma once
// The runtime's error class and the codes it raises (component 1).
#include "common/error.h"

#include <cstdint>
#include <string>

namespace Processor {

namespace ErrorCode {
enum : uint32_t {
    // An operation through an empty reference.
    kNullReference = 0x10001,
    // A text that names no value of an enumeration (catalogue text 784).
    kEnumConversion = 0x10074,
    // A variant that cannot be converted to the kind asked for.
    kVariantConversion = 0x10075,
    // A child process that could not be started (catalogue text 865).
    kProcessStart = 0x10076,
    // A child process that ended with an exit code other than 0 (catalogue text 1195).
    kProcessExitCode = 0x10077,
};
}

namespace CatalogueText {
enum : uint32_t {
    kEnumConversion = 784,
    kProcessStart = 865,
    kProcessExitCode = 1195,
};
}

// A Common::Error raised by the runtime and by code built on it; it is caught as a
// Common::Error like any other.
class Error : public Common::Error {
public:
    Error(uint64_t site, uint32_t code) : Common::Error(site, code) {}
    Error(uint64_t site, uint32_t code, const char* text) : Common::Error(site, code, text) {}
    Error(uint64_t site, uint32_t code, const std::u16string& text) : Common::Error(site, code, text) {}
    explicit Error(const Common::Error& error) : Common::Error(error) {}
};

// Raises the null-reference error (0x10001, "Attempt to use null reference.").
[[noreturn]] void ThrowNullReference();

}  // namespace Processor
