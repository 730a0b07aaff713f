// A library that reads the calling thread's operational context through its own copy of
// the platform layer, as a component plugin does; the bridge tests load it.
#include "platform/opctx_bridge.h"

extern "C" __attribute__((visibility("default"))) int ProbeOperationalContext(void** context)
{
    return Platform::GetThreadOperationalContext(*context) ? 1 : 0;
}
