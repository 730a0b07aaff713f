#pragma once
#include <cstdint>

namespace Platform {

// The kernel's identifier of the calling thread; fits 32 bits like a Win32 thread id.
uint32_t CurrentThreadId();

// The process identifier.
uint32_t CurrentProcessId();

}  // namespace Platform
