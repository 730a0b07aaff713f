/*
 * Settles empty requests (true, even for a null buffer) and other null buffers (false) before
 * asking Platform.
 */
#include "common/random.h"

#include "platform/random.h"

namespace Common {

bool RandomBytes(void* buffer, size_t count, unsigned /*kind*/)
{
    if (count == 0)
        return true;
    if (!buffer)
        return false;
    return Platform::RandomBytes(buffer, count);
}

}  // namespace Common
