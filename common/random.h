#pragma once
#include <cstddef>

namespace Common {

// What the caller will accept. Only the kernel's cryptographic source is ever used, so both
// values behave the same; the flag stays for callers that state what they need.
enum RandomKind : unsigned {
    kRandomAny = 0,
    kRandomCryptographicOnly = 1,
};

// Fills the buffer with random bytes from the kernel's cryptographic source. There is no
// time-seeded fallback: predictable bytes would turn identifiers and keys guessable. False
// when the kernel gives no random bytes (the buffer content is then unspecified).
bool RandomBytes(void* buffer, size_t count, unsigned kind = kRandomCryptographicOnly);

}  // namespace Common
