#pragma once
// The largest single allocation made while a watch is on, for tests and fuzz targets that
// must show that a length read from input cannot size an allocation. It needs the
// AddressSanitizer allocator (its malloc hooks); without it Available() is false and the
// watch sees nothing. Allocations of every thread count. Tests only.
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define AGENT_TESTING_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AGENT_TESTING_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef AGENT_TESTING_ALLOCATION_HOOKS
// The sanitizer runtime's own declaration (sanitizer/allocator_interface.h, which g++ does
// not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace CommonTesting {

class AllocationWatch {
public:
    AllocationWatch()
    {
        InstallHooks();
        s_largest.store(0);
        s_on.store(true);
    }
    ~AllocationWatch() { s_on.store(false); }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    static bool Available()
    {
#ifdef AGENT_TESTING_ALLOCATION_HOOKS
        return true;
#else
        return false;
#endif
    }
    // In bytes, since the watch began.
    size_t Largest() const { return s_largest.load(); }

private:
    static void OnAllocate(const volatile void*, size_t size)
    {
        if (!s_on.load(std::memory_order_relaxed))
            return;
        size_t seen = s_largest.load(std::memory_order_relaxed);
        while (size > seen && !s_largest.compare_exchange_weak(seen, size))
        {
        }
    }
    static void OnFree(const volatile void*) {}

    static void InstallHooks()
    {
#ifdef AGENT_TESTING_ALLOCATION_HOOKS
        static const bool installed = (__sanitizer_install_malloc_and_free_hooks(&OnAllocate, &OnFree), true);
        (void)installed;
#endif
    }

    // Constant-initialised: the hooks may run before any dynamic initialiser.
    static inline std::atomic<bool> s_on{false};
    static inline std::atomic<size_t> s_largest{0};
};

}  // namespace CommonTesting
