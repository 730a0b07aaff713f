#pragma once
// Loading of shared libraries and the file name of a loaded module (dlopen, dladdr).
#include <cstdint>
#include <string>

namespace Platform {

// Loads the library at an absolute path. Returns null and sets the last error
// (ERROR_MOD_NOT_FOUND, or ERROR_INVALID_PARAMETER for a relative path) on failure;
// `detail` receives the loader's own message.
void* LoadSharedLibrary(const std::string& absolutePath, std::string* detail);
// The same, loaded for good: the library is never unmapped, not even by a later
// FreeSharedLibrary, so that functions it registered with the C library (exit handlers,
// thread-local destructors) stay callable until the process ends. The host loads the
// agent's module this way.
void* LoadResidentLibrary(const std::string& absolutePath, std::string* detail);
void FreeSharedLibrary(void* handle);
// The address of an export, or null (last error ERROR_PROC_NOT_FOUND).
void* FindExport(void* handle, const char* name);

// The full path of the loaded file that holds the given address; empty when unknown.
std::string ModulePathOf(const void* address);

}  // namespace Platform
