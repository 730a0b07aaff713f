#pragma once
// What a new thread takes over from the thread that creates it: its impersonation.
//
// The thread wrappers of the foundation call the installed hook; the identity layer
// installs it at start-up. Without a hook, threads start with the process identity.
#include <boost/shared_ptr.hpp>

namespace Common {

class ThreadIdentityHook {
public:
    virtual ~ThreadIdentityHook() = default;
    // On the creating thread: what the new thread is to take over (null for nothing).
    virtual boost::shared_ptr<void> Capture() = 0;
    // First thing on the new thread, with what Capture returned. Throws Common::Error when
    // the identity cannot be taken over; the thread then does not run its routine and
    // ends with that error.
    virtual void Adopt(const boost::shared_ptr<void>& identity) = 0;
    // Last thing on the new thread, after its routine (also when the routine threw).
    virtual void Leave() = 0;
};

// Installs the hook (null removes it) and returns the previous one. The hook must outlive
// every thread started while it is installed.
ThreadIdentityHook* SetThreadIdentityHook(ThreadIdentityHook* hook);
ThreadIdentityHook* GetThreadIdentityHook();

}  // namespace Common
