#include "platform/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define AGENT_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AGENT_SANITIZER_HEAP 1
#endif
#endif

#ifdef AGENT_SANITIZER_HEAP
// The sanitizer runtime's own declaration (sanitizer/allocator_interface.h, which g++ does
// not ship).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace Platform {

namespace {

// Four heaps per processor spare the threads of a loaded host nearly every wait for each
// other's heap locks (a host serving 64 clients runs some hundred threads); what every
// heap keeps stays with the process, so a computer with many processors gets no more
// than this.
const long kHeapsPerProcessor = 4;
const long kMostHeaps = 64;

}  // namespace

void KeepFreedHeapForReuse()
{
    // Fixed thresholds also end glibc's own adjustment of them, which trims the heap again
    // after every large free.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::min(kMostHeaps, kHeapsPerProcessor * std::max(1L, processors))));
}

void GiveBackFreedHeap()
{
    // Also the free pages inside the heaps, not only their tops: a burst leaves its freed
    // memory in every heap of the threads that served it, below what they still hold.
    ::malloc_trim(0);
#ifdef AGENT_SANITIZER_HEAP
    // The sanitizer build's heap is the sanitizer's own, which malloc_trim does not reach:
    // its quarantine and caches are drained and its free memory handed back too.
    __sanitizer_purge_allocator();
#endif
}

}  // namespace Platform
