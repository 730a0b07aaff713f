#pragma once
// Shared libraries loaded by absolute path, and the file of the module that holds this code.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Common {

class Error;

class SharedLibrary {
public:
    // Loads the library at an absolute path; a bare or relative name is refused rather than
    // searched for. The flags are those of the original loader call and choose nothing here.
    // Failure throws code ErrorCode::kLibraryLoad with catalogue text 266, the path as its
    // "$module" parameter, the loader's message as "detail" and the system error as reason.
    static boost::shared_ptr<SharedLibrary> Load(const std::u16string& path, uint32_t flags = 0);
    // Loads a library that must be trusted (platform/trusted_file.h: it and its folders owned
    // by the agent's user or root and writable by no one else), mapped from the descriptor
    // that was checked, so that what was checked is what runs. A file that cannot be opened
    // or is not trusted throws ErrorCode::kLibraryLoad with catalogue text 266, the path as
    // "$module", why as "detail" and the system error as reason (IsUntrustedRefusal tells
    // the refusal); a failing load throws as Load does, with the path as "$module".
    static boost::shared_ptr<SharedLibrary> LoadTrusted(const std::u16string& path);
    // Whether an error of LoadTrusted refused a file that is not trusted.
    static bool IsUntrustedRefusal(const Error& error);

    // Unloads the library: nothing taken from it may be used afterwards.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an export, or null.
    void* FindExport(const char* name) const noexcept;
    // The address of an export; a missing one throws ErrorCode::kLibraryLoad with the path
    // as "$module", the name as "export" and ERROR_PROC_NOT_FOUND as reason.
    void* GetExport(const char* name) const;

    template <class Function>
    Function FindFunction(const char* name) const noexcept
    {
        return reinterpret_cast<Function>(FindExport(name));
    }

    const std::u16string& Path() const noexcept { return m_path; }

private:
    SharedLibrary(void* handle, const std::u16string& path) : m_handle(handle), m_path(path) {}

    void* m_handle;
    std::u16string m_path;
    // The checked file that a trusted library was mapped from ("/proc/self/fd/N"), held
    // open while the library is loaded, so that its number, and with it the name under
    // which the loader knows the library, is not given to another file meanwhile.
    int m_descriptor = -1;
};

class Module {
public:
    // The full path of the file (the agent's module, or the program it is linked into) that
    // holds this code; empty when the loader does not know it.
    static std::u16string FileName();
};

// The same path, found once and kept.
const std::u16string& GetThisModulePath();

}  // namespace Common
