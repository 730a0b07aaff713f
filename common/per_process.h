#pragma once
// Common::PerProcess<T>: one T for the process, made on first use, for objects that keep
// threads of their own waiting (a thread pool, a timer). A child made by fork has none of
// the parent's threads, and their lock may have been held by one of them at the fork: the
// child starts with a new T of its own on its one thread, before fork returns there. The
// parent's object stays reachable (never freed), as the objects live as long as the
// process anyway.
#include "platform/thread_id.h"

#include <atomic>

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
        return *s_current.load();
    }

private:
    static void StartAfreshInChild()
    {
        s_forkedAway = s_current.load();
        s_current.store(new T);
    }

    static inline std::atomic<T*> s_current{nullptr};
    static inline T* s_forkedAway = nullptr;
};

}  // namespace Common
