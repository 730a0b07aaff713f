#include "network/network_error.h"

namespace Network {

Common::Error MakeError(uint64_t site, uint32_t code, const char* text, uint32_t win32)
{
    Common::Error e(site, code, text);
    if (win32 != 0)
        e.AttachWin32Error(win32);
    return e;
}

void ThrowError(uint64_t site, uint32_t code, const char* text, uint32_t win32)
{
    throw MakeError(site, code, text, win32);
}

}  // namespace Network
