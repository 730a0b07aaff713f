#include "platform/shared_library.h"

#include "platform/system_error.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace Platform {

namespace {

void* Load(const std::string& absolutePath, int flags, std::string* detail)
{
    // A bare name would be searched along the loader's paths; the caller names the file.
    if (absolutePath.empty() || absolutePath[0] != '/') {
        if (detail)
            *detail = "not an absolute path: " + absolutePath;
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    void* handle = ::dlopen(absolutePath.c_str(), flags);
    if (!handle) {
        const char* why = ::dlerror();
        if (detail)
            *detail = why ? why : "dlopen failed";
        SetLastError(kErrorModNotFound);
    }
    return handle;
}

}  // namespace

void* LoadSharedLibrary(const std::string& absolutePath, std::string* detail)
{
    return Load(absolutePath, RTLD_NOW | RTLD_LOCAL, detail);
}

void* LoadResidentLibrary(const std::string& absolutePath, std::string* detail)
{
    return Load(absolutePath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE, detail);
}

void FreeSharedLibrary(void* handle)
{
    if (handle)
        ::dlclose(handle);
}

void* FindExport(void* handle, const char* name)
{
    if (!handle || !name) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(handle, name);
    if (!p)
        SetLastError(kErrorProcNotFound);
    return p;
}

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname)
        return std::string();
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

}  // namespace Platform
