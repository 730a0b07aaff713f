#pragma once
#include <cstdint>

namespace Platform {

// The kernel's identifier of the calling thread; fits 32 bits like a Win32 thread id.
uint32_t CurrentThreadId();

// The process identifier.
uint32_t CurrentProcessId();

// Calls `handler` in the child of every later fork, on its one thread, before fork returns
// there: for those that keep threads waiting, which the child does not have. False when it
// cannot be registered.
bool CallInForkedChild(void (*handler)());

}  // namespace Platform
