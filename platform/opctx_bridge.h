#pragma once
// The operational-context bridge: the calling thread's operational context (a pointer)
// and substitution token (a token handle, platform/token_handle.h), kept by the shared
// library libopctx_bridge.so so that every module of the process sees the same values.
// The library is loaded once, for good, from the folder of the file that holds this code
// (the agent's module, or a test program), by absolute path. A value set on a thread is
// the value got on that thread until it is set again; other threads do not see it.
//
// Each function answers false when the library is not there or refuses the call; the
// last error (Platform::GetLastError) then tells ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND
// or ERROR_INVALID_PARAMETER.
#include <cstdint>
#include <string>

namespace Platform {

// The library's file name, looked for beside this module.
extern const char kOperationalContextBridgeName[];  // "libopctx_bridge.so"

bool GetThreadOperationalContext(void*& context);
bool SetThreadOperationalContext(void* context);
bool GetThreadSubstitutionToken(uint64_t& token);
bool SetThreadSubstitutionToken(uint64_t token);

// The path the library is loaded from, and the loader's message when it could not be.
std::string OperationalContextBridgePath();
std::string OperationalContextBridgeLoadFailure();

}  // namespace Platform
