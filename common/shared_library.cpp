/*
 * Wraps the platform's loader in an object that owns the library handle, and turns failures into
 * Errors with the path and the system error attached. LoadTrusted opens and checks the file first,
 * then passes the descriptor's path to Load and leaves the descriptor with the object. FindExport
 * answers null for a missing name, and GetExport builds on it to throw instead.
 */
#include "common/shared_library.h"

#include "common/error.h"
#include "common/text.h"
#include "platform/descriptor.h"
#include "platform/shared_library.h"
#include "platform/system_error.h"
#include "platform/trusted_file.h"

#include <new>

namespace Common {

namespace {
enum : uint64_t {
    kSiteLibraryLoad = 0x0000000100110001ull,
    kSiteLibraryExport = 0x0000000100110002ull,
    kSiteUntrusted = 0x0000000100110003ull,
};

// "The dynamic library cannot be loaded."
constexpr uint32_t kTextLibraryLoad = 266;
}  // namespace

boost::shared_ptr<SharedLibrary> SharedLibrary::Load(const std::u16string& path, uint32_t)
{
    std::string detail;
    void* handle = Platform::LoadSharedLibrary(WideToUtf8(path), &detail);
    if (!handle) {
        // Read before the Error is built, since the calls that build it could change the last
        // error.
        const uint32_t systemError = Platform::GetLastError();
        Error error = Error::FromCatalogue(kSiteLibraryLoad, ErrorCode::kLibraryLoad, kTextLibraryLoad);
        error.SetParameter("$module", path);
        if (!detail.empty())
            error.SetParameter("detail", Utf8ToWide(detail));
        error.AttachWin32Error(systemError);
        throw error;
    }
    SharedLibrary* library = nullptr;
    try {
        // Allocating the object or copying the path can throw while nothing owns the handle yet,
        // hence the release below.
        library = new SharedLibrary(handle, path);
    } catch (...) {
        Platform::FreeSharedLibrary(handle);
        throw;
    }
    // From here the object owns the handle; should the holder fail, it deletes the object.
    return boost::shared_ptr<SharedLibrary>(library);
}

boost::shared_ptr<SharedLibrary> SharedLibrary::LoadTrusted(const std::u16string& path)
{
    std::string why;
    Platform::Descriptor file(Platform::OpenTrustedFile(WideToUtf8(path), &why));
    if (!file.Valid()) {
        const uint32_t systemError = Platform::GetLastError();
        Error error = Error::FromCatalogue(kSiteUntrusted, ErrorCode::kLibraryLoad, kTextLibraryLoad);
        error.SetParameter("$module", path);
        if (!why.empty())
            error.SetParameter("detail", Utf8ToWide(why));
        throw error.AttachWin32Error(systemError);
    }
    boost::shared_ptr<SharedLibrary> library;
    try {
        library = Load(Utf8ToWide(Platform::DescriptorPath(file.Get())));
    } catch (Error& e) {
        // Load recorded the descriptor's path, which means nothing to the caller, so the requested
        // path replaces it.
        e.SetParameter("$module", path);
        throw;
    }
    // Released only after the load has succeeded; until then the local Descriptor closes the file
    // on a throw.
    library->m_descriptor = file.Release();
    return library;
}

bool SharedLibrary::IsUntrustedRefusal(const Error& error)
{
    int64_t code = 0;
    // A failed load shares the error code, so the site tells the two apart, and the access-denied
    // reason separates a refusal from other failures to open.
    return error.Code() == ErrorCode::kLibraryLoad && error.Site() == kSiteUntrusted &&
           error.Reason().GetIntParameter("code", code) && code == HResultFromWin32(Platform::kErrorAccessDenied);
}

SharedLibrary::~SharedLibrary()
{
    // Unloaded before the descriptor is closed, so that its number cannot be reused while the
    // loader still knows the library by it.
    Platform::FreeSharedLibrary(m_handle);
    Platform::Descriptor closing(m_descriptor);
}

void* SharedLibrary::FindExport(const char* name) const noexcept
{
    if (!name)
        return nullptr;
    return Platform::FindExport(m_handle, name);
}

void* SharedLibrary::GetExport(const char* name) const
{
    void* address = FindExport(name);
    if (!address) {
        Error error(kSiteLibraryExport, ErrorCode::kLibraryLoad, "The library has no such export.");
        error.SetParameter("$module", m_path);
        error.SetParameter("export", WidenAscii(name ? name : ""));
        error.AttachWin32Error(Platform::kErrorProcNotFound);
        throw error;
    }
    return address;
}

std::u16string Module::FileName()
{
    // The function's own address lies inside the module being sought, which lets the loader name
    // its file.
    return Utf8ToWide(Platform::ModulePathOf(reinterpret_cast<const void*>(&Module::FileName)));
}

const std::u16string& GetThisModulePath()
{
    static const std::u16string path = Module::FileName();
    return path;
}

}  // namespace Common
