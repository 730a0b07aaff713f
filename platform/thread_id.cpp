/*
 * Thin wrappers over the Linux thread, process and fork-handler calls.
 */
#include "platform/thread_id.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

uint32_t CurrentThreadId()
{
    // The kernel is asked once per thread; later calls reuse it.
    thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool CallInForkedChild(void (*handler)()) { return ::pthread_atfork(nullptr, nullptr, handler) == 0; }

}  // namespace Platform
