#pragma once
// Threads of the agent.
//
// Every thread is started through Common::BeginThread, the module's replaceable thread-start
// routine, and goes through the installed thread identity hook (common/thread_identity.h):
// the creating thread captures what the new thread takes over, and the new thread adopts it
// before its routine runs and leaves it afterwards. A thread that cannot adopt it does not
// run its routine and ends with the hook's error.
//
// A thread object does not own the system thread: destroying it neither waits for nor stops
// the thread, which keeps what it needs until it ends. A routine that throws ends its thread
// with an error instead of ending the process: a Common::Error as thrown, anything else as a
// system error (ERROR_UNHANDLED_EXCEPTION) whose text is the exception's; Wait throws it.
#include "common/error.h"
#include "common/sync.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Common {

// The routine of a thread: its result is the thread's exit code.
typedef uint32_t (*ThreadRoutine)(void* argument);

// A thread-start routine: starts a system thread that runs routine(argument) once, without
// anyone joining it, and returns 0; or returns the errno value of the failure, and then never
// calls the routine.
typedef int (*BeginThreadRoutine)(ThreadRoutine routine, void* argument);

// Starts a thread through the installed thread-start routine. This is the bottom layer of the
// thread objects below and knows nothing of identities; start threads with those.
int BeginThread(ThreadRoutine routine, void* argument);
// Installs a thread-start routine (null restores the default, which starts a std::thread)
// and returns the previous one.
BeginThreadRoutine SetBeginThread(BeginThreadRoutine routine);
// The default thread-start routine.
int DefaultBeginThread(ThreadRoutine routine, void* argument);

namespace Detail {
struct ThreadState;
}

class Thread {
public:
    // The exit code of a thread that has not ended (Win32 STILL_ACTIVE).
    static constexpr uint32_t kStillActive = 259;

    // Starts routine(argument) at once, taking over the creating thread's identity. Fails
    // with ErrorCode::kThreadCreate and the system error as its reason.
    Thread(ThreadRoutine routine, void* argument);
    // The same for a function; the thread's exit code is 0.
    explicit Thread(const boost::function<void()>& function);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when the thread ended within the time (kInfinite: no limit).
    virtual bool TimedWait(uint32_t milliseconds);
    // Waits without limit for the end of the thread; throws the error it ended with.
    virtual void Wait();
    void Join() { Wait(); }
    // A thread cannot be stopped from outside without leaving its locks and memory in an
    // unknown state: always false.
    virtual bool Terminate();
    // The system thread id (as Platform::CurrentThreadId gives it on that thread). Every
    // object stands for a started thread, so it is never 0; the first call may wait for the
    // new thread to record it.
    virtual uint32_t Id();
    // Thread priorities are not applied here: SetPriority answers false and GetPriority
    // the normal priority, 0.
    virtual bool SetPriority(int priority);
    virtual int GetPriority();
    // The routine's result once the thread ended (the error's code when it ended with an
    // error), kStillActive before.
    virtual uint32_t ExitCode();

protected:
    // TakeOverReused: as TakeOver, on a reused thread of the pool (ThreadAccessor).
    enum class Identity { TakeOver, Process, TakeOverReused };
    Thread(const boost::function<uint32_t()>& body, Identity identity);

private:
    boost::shared_ptr<Detail::ThreadState> m_state;
};

// A thread of the thread pool. Pool threads are plain threads here, except the reused ones.
class ThreadAccessor : public Thread {
public:
    // Flag of CreatePoolThread: the thread takes over the creating thread's identity.
    static constexpr uint32_t kImpersonated = 2;

    // Starts routine(argument); with kImpersonated in the flags under the creating thread's
    // identity, otherwise under the process identity. The caller owns the accessor (which
    // converts to a boost::shared_ptr when it is to be shared); destroying it leaves the
    // thread running. Fails with ErrorCode::kThreadCreate.
    static std::unique_ptr<ThreadAccessor> CreatePoolThread(ThreadRoutine routine, void* argument, uint32_t flags);
    // The same for a function, which is released when the thread ends, also when it never
    // ran (its identity could not be adopted): what it holds can tell by its release.
    static std::unique_ptr<ThreadAccessor> CreatePoolThread(const boost::function<void()>& function, uint32_t flags);
    // The same, always under the creating thread's identity; the flags choose nothing more.
    static std::unique_ptr<ThreadAccessor> CreateImpersonatedPoolThread(ThreadRoutine routine, void* argument,
                                                                        uint32_t flags);
    // The same on a thread that has run routines before, when one is idle, so that short
    // routines do not pay for a new thread each. The accessor stands for this routine's
    // run: its id is the thread's, its waits end with the routine, and the routine's
    // thread-local values may be seen by a later routine of the same thread. Every run
    // adopts the creating thread's identity and leaves it afterwards; a thread whose
    // identity could not be adopted or left, or whose routine called RetireCurrentThread,
    // ends after it. Idle threads wait in this code: only for code that stays loaded for
    // the whole life of the process. Fails with ErrorCode::kThreadCreate.
    static std::unique_ptr<ThreadAccessor> CreateReusedPoolThread(ThreadRoutine routine, void* argument);
    // The same for a function, released like the function of CreatePoolThread.
    static std::unique_ptr<ThreadAccessor> CreateReusedPoolThread(const boost::function<void()>& function);
    // Called by a routine of a reused pool thread: the thread ends after the routine instead
    // of running another (it must not go on, e.g. with an identity it cannot give back).
    // Does nothing on other threads.
    static void RetireCurrentThread();

private:
    ThreadAccessor(const boost::function<uint32_t()>& body, Identity identity) : Thread(body, identity) {}
};

}  // namespace Common
