/*
 * Holds one process-wide hook pointer in an atomic, so threads can swap and read it without a
 * lock.
 */
#include "common/thread_identity.h"

#include <atomic>

namespace Common {

namespace {
std::atomic<ThreadIdentityHook*> g_hook{nullptr};
}

ThreadIdentityHook* SetThreadIdentityHook(ThreadIdentityHook* hook)
{
    return g_hook.exchange(hook, std::memory_order_acq_rel);
}

ThreadIdentityHook* GetThreadIdentityHook() { return g_hook.load(std::memory_order_acquire); }

}  // namespace Common
