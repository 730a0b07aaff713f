/*
 * Repeats getrandom until the whole buffer is filled, since a call may return fewer bytes than
 * asked or be interrupted by a signal.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace Platform {

bool RandomBytes(void* buffer, size_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ssize_t got = getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace Platform
