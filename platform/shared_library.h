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
// A library that is already in the process under this file name or soname (no path), or
// null: nothing is loaded or searched for. The handle is released with FreeSharedLibrary.
void* FindLoadedLibrary(const std::string& name);
// Whether the library file may be loaded without running code that another user could have
// put there: a regular file (a link is judged by its target) owned by the process's
// effective user or by root, and writable by neither its group nor others. Answers 0, the
// error of the lookup (ERROR_FILE_NOT_FOUND when nothing is there), or ERROR_ACCESS_DENIED.
uint32_t CheckLibraryFile(const std::string& absolutePath);
// The address of an export, or null (last error ERROR_PROC_NOT_FOUND).
void* FindExport(void* handle, const char* name);

// The full path of the loaded file that holds the given address; empty when unknown.
std::string ModulePathOf(const void* address);

}  // namespace Platform
