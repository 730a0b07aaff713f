// A module of its own for tests: it reads the calling thread's operational context through
// its own copy of the platform layer, as an add-on module of the service does. Tests only.
#include "platform/opctx_bridge.h"

extern "C" __attribute__((visibility("default"))) void* ProbeThreadOperationalContext()
{
    void* context = nullptr;
    if (!Platform::GetThreadOperationalContext(context))
        return reinterpret_cast<void*>(1);
    return context;
}
