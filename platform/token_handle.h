#pragma once
// Token handles: 64-bit numbers that stand for tokens, for the places that keep a token as
// a plain value (the substitution token of the operational-context bridge). A handle keeps
// its token until it is closed; each open gives a new number, never 0 and never all ones,
// and numbers are not reused while the process runs. The table is process-wide and safe
// to use from any thread.
#include "platform/token.h"

#include <cstdint>

namespace Platform {

// The value that stands for no handle where a handle is expected (besides 0).
constexpr uint64_t kInvalidTokenHandle = ~0ull;

// A new handle of the token; 0 for a null token.
uint64_t OpenTokenHandle(const TokenRef& token);
// The token of an open handle; null (ERROR_INVALID_HANDLE) for 0, all ones, a closed or an
// unknown number.
TokenRef TokenFromHandle(uint64_t handle);
// Forgets the handle; false (ERROR_INVALID_HANDLE) when it was not open.
bool CloseTokenHandle(uint64_t handle);

}  // namespace Platform
