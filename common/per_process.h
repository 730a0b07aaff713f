#pragma once
// Common::PerProcess<T>: one T for the process, made on first use, for objects that keep
// threads of their own waiting (a thread pool, a timer). A child made by fork has none of
// the parent's threads, and their lock may have been held by one of them at the fork: the
// child gets a new T of its own, made on its first use there. Nothing is made while fork
// returns in the child, since an allocator lock may be held there by a thread that is gone
// (the sanitizers' allocators keep theirs held through fork), and a child that only execs
// never needs one. The parent's object stays reachable (never freed), as the objects live
// as long as the process anyway.
#include "platform/thread_id.h"

#include <atomic>
#include <mutex>
#include <new>

namespace Common {

template <class T>
class PerProcess {
public:
    static T& Instance()
    {
        static T* const first = [] {
            T* made = new T;
            s_current.store(made);
            Platform::CallInForkedChild(&StartAfreshInChild);
            return made;
        }();
        (void)first;
        if (T* current = s_current.load())
            return *current;
        // A forked child's first use.
        std::lock_guard<std::mutex> hold(ChildLock());
        if (T* current = s_current.load())
            return *current;
        T* made = new T;
        s_current.store(made);
        return *made;
    }

private:
    static void StartAfreshInChild()
    {
        s_forkedAway = s_current.load();
        s_current.store(nullptr);
        // A thread that is gone may have held it at the fork; it is made anew in place
        // (no allocation).
        new (&s_childLock) std::mutex;
    }

    static std::mutex& ChildLock() { return *std::launder(reinterpret_cast<std::mutex*>(&s_childLock)); }

    static inline std::atomic<T*> s_current{nullptr};
    static inline T* s_forkedAway = nullptr;
    alignas(std::mutex) static inline unsigned char s_childLock[sizeof(std::mutex)] = {};
};

}  // namespace Common
