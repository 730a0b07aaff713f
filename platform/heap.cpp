#include "platform/heap.h"

#include <malloc.h>

namespace Platform {

void KeepFreedHeapForReuse()
{
    // Fixed thresholds also end glibc's own adjustment of them, which trims the heap again
    // after every large free.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace Platform
