#pragma once
#include <cstddef>

namespace Platform {

// Fills the buffer from the kernel's random source. There is no weaker fallback: when the
// kernel cannot give random bytes the call fails and the buffer content is unspecified.
bool RandomBytes(void* buffer, size_t count);

}  // namespace Platform
