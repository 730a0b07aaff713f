/*
 * Makes counted byte buffers, zero-filled or copied from the caller's bytes.
 */
#include "processor/binary.h"

#include <cstring>

namespace Processor {

AutoRef<Binary> Binary::Create(size_t length) { return AutoRef<Binary>(new Binary(length), kAdopt); }

AutoRef<Binary> Binary::Create(const void* data, size_t length)
{
    AutoRef<Binary> b = Create(length);
    // Skipped for length 0, so memcpy never sees a null pointer.
    if (length)
        std::memcpy(b->Data(), data, length);
    return b;
}

}  // namespace Processor
