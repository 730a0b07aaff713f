#include "platform/opctx_bridge.h"

#include "platform/shared_library.h"
#include "platform/system_error.h"

#include <mutex>

namespace Platform {

const char kOperationalContextBridgeName[] = "libopctx_bridge.so";

namespace {

typedef uint8_t (*GetContextFunction)(void** context, uint32_t kind);
typedef uint8_t (*SetContextFunction)(void* context, uint32_t kind);
typedef uint8_t (*GetTokenFunction)(void* buffer, uint32_t* size);
typedef uint8_t (*SetTokenFunction)(uint64_t token, uint32_t size);

constexpr uint32_t kContextKind = 1;
constexpr uint32_t kTokenSize = 8;

struct Bridge {
    std::string path;
    std::string failure;
    GetContextFunction getContext = nullptr;
    SetContextFunction setContext = nullptr;
    GetTokenFunction getToken = nullptr;
    SetTokenFunction setToken = nullptr;
    uint32_t error = 0;
};

std::string FolderOfThisModule()
{
    std::string self = ModulePathOf(reinterpret_cast<const void*>(&FolderOfThisModule));
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

template <class F>
bool Find(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(FindExport(library, name));
    return function != nullptr;
}

// Loaded on first use; the library stays for the life of the process, so the functions
// stay valid even for static destructors.
const Bridge& TheBridge()
{
    static const Bridge* bridge = [] {
        Bridge* b = new Bridge;
        // Every module of the process must share one bridge, so one that another module
        // has loaded wins. It is also the only way to reach it from a module that was
        // loaded through a descriptor (/proc/self/fd/N), which has no folder of its own.
        void* library = FindLoadedLibrary(kOperationalContextBridgeName);
        if (library) {
            b->path = ModulePathOf(FindExport(library, "GetOperationalContext"));
        } else {
            std::string folder = FolderOfThisModule();
            b->path = folder.empty() ? std::string() : folder + "/" + kOperationalContextBridgeName;
            library = LoadResidentLibrary(b->path, &b->failure);
        }
        if (!library) {
            b->error = GetLastError();
            return b;
        }
        if (!Find(library, "GetOperationalContext", b->getContext) ||
            !Find(library, "SetOperationalContext", b->setContext) ||
            !Find(library, "GetSubstitutionToken", b->getToken) ||
            !Find(library, "SetSubstitutionToken", b->setToken)) {
            b->error = kErrorProcNotFound;
            b->failure = b->path + " lacks a function of the bridge";
            b->getContext = nullptr;
            b->setContext = nullptr;
            b->getToken = nullptr;
            b->setToken = nullptr;
        }
        return b;
    }();
    return *bridge;
}

bool Refused(const Bridge& b)
{
    SetLastError(b.error ? b.error : kErrorInvalidParameter);
    return false;
}

}  // namespace

bool GetThreadOperationalContext(void*& context)
{
    const Bridge& b = TheBridge();
    void* value = nullptr;
    if (!b.getContext || !b.getContext(&value, kContextKind))
        return Refused(b);
    context = value;
    return true;
}

bool SetThreadOperationalContext(void* context)
{
    const Bridge& b = TheBridge();
    if (!b.setContext || !b.setContext(context, kContextKind))
        return Refused(b);
    return true;
}

bool GetThreadSubstitutionToken(uint64_t& token)
{
    const Bridge& b = TheBridge();
    uint64_t value = 0;
    uint32_t size = kTokenSize;
    if (!b.getToken || !b.getToken(&value, &size) || size != kTokenSize)
        return Refused(b);
    token = value;
    return true;
}

bool SetThreadSubstitutionToken(uint64_t token)
{
    const Bridge& b = TheBridge();
    if (!b.setToken || !b.setToken(token, kTokenSize))
        return Refused(b);
    return true;
}

std::string OperationalContextBridgePath() { return TheBridge().path; }
std::string OperationalContextBridgeLoadFailure() { return TheBridge().failure; }

}  // namespace Platform
