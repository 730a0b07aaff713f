#include "platform/shared_library.h"

#include "platform/system_error.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

uint32_t CheckLibraryFile(const std::string& absolutePath)
{
    struct stat st{};
    if (absolutePath.empty() || ::stat(absolutePath.c_str(), &st) != 0)
        return absolutePath.empty() ? static_cast<uint32_t>(kErrorInvalidParameter) : Win32FromErrno(errno);
    if (!S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return kErrorAccessDenied;
    return kErrorSuccess;
}

void* FindLoadedLibrary(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        ::dlerror();
        SetLastError(kErrorModNotFound);
    }
    return handle;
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
