#include "common/thread.h"

#include "common/per_process.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/thread_identity.h"
#include "common/trace.h"
#include "common/wait_notice.h"
#include "platform/system_error.h"
#include "platform/thread_id.h"

#include <boost/make_shared.hpp>
#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace Common {

namespace Detail {

// What a thread object and its system thread share; the last of the two frees it.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable cond;
    bool idKnown = false;
    uint32_t id = 0;
    bool ended = false;
    uint32_t exitCode = Thread::kStillActive;
    Error error;
};

}  // namespace Detail

namespace {

// The crypto library frees its state and destroys its locks in a handler at the process's
// exit unless told otherwise before its first use. Our threads are detached and let go of
// their crypto state as each routine ends (RunStart), so one may still take the library's
// lock while the main thread's exit destroys it. The process's end frees the memory anyway.
[[maybe_unused]] const bool g_cryptoKeptThroughExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

enum : uint64_t {
    kSiteThreadCreate = 0x0000000100100001ull,
    kSitePoolThreadCreate = 0x0000000100100002ull,
    kSiteImpersonatedThreadCreate = 0x0000000100100003ull,
    kSiteUnhandled = 0x0000000100100004ull,
};

// Win32 ERROR_UNHANDLED_EXCEPTION.
constexpr uint32_t kErrorUnhandledException = 574;

std::atomic<BeginThreadRoutine> g_beginThread{&DefaultBeginThread};

// The error that the exception being handled stands for. Call only inside a catch block.
Error CurrentExceptionError() noexcept
{
    try {
        try {
            throw;
        } catch (const Error& e) {
            return e;
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory();
        } catch (const std::exception& e) {
            Error error = MakeTextError(kSiteUnhandled, ErrorCode::kSystem, Utf8ToWide(e.what()));
            error.SetParameter("code", static_cast<int64_t>(HResultFromWin32(kErrorUnhandledException)));
            return error;
        } catch (...) {
            Error error(kSiteUnhandled, ErrorCode::kSystem, "unknown exception");
            error.SetParameter("code", static_cast<int64_t>(HResultFromWin32(kErrorUnhandledException)));
            return error;
        }
    } catch (...) {
        return Error::OutOfMemory();
    }
}

// What the creating thread hands to the new one.
struct ThreadStart {
    boost::shared_ptr<Detail::ThreadState> state;
    boost::function<uint32_t()> body;
    ThreadIdentityHook* hook = nullptr;  // the hook at creation, used for the whole thread
    boost::shared_ptr<void> identity;
};

thread_local bool t_retire = false;

// Runs one start record on the calling thread: adopts its identity, runs its body, leaves
// the identity, and announces the end. False when the identity could not be adopted or
// left, or the routine asked for its thread to end: the thread must then run nothing more.
bool RunStart(std::unique_ptr<ThreadStart> start)
{
    boost::shared_ptr<Detail::ThreadState> state = start->state;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->id = Platform::CurrentThreadId();
        state->idKnown = true;
    }
    state->cond.notify_all();

    Error error;
    uint32_t exitCode = 0;
    bool adopted = !start->hook;
    if (start->hook) {
        try {
            start->hook->Adopt(start->identity);
            adopted = true;
        } catch (...) {
            error = CurrentExceptionError();
            Trace::LogError(Trace::kWarning, error);
        }
    }
    if (adopted) {
        try {
            exitCode = start->body();
        } catch (const Error& e) {
            error = e;
        } catch (...) {
            // Not an error of ours: a fault in the routine.
            error = CurrentExceptionError();
            Trace::LogError(Trace::kError, error);
        }
        if (start->hook) {
            try {
                start->hook->Leave();
            } catch (...) {
                Trace::LogError(Trace::kError, CurrentExceptionError());
                adopted = false;
            }
        }
    }
    if (error.IsFailure())
        exitCode = error.Code();
    // What the routine held goes before the end is announced, so a waiter finds it released.
    start.reset();
    // So does the crypto library's state of this thread (its error queue, for one), which it
    // would otherwise free only as the system thread ends: the thread is detached, and a
    // process may end while it is still on its way out.
    OPENSSL_thread_stop();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->error = error;
        state->exitCode = exitCode;
        state->ended = true;
    }
    state->cond.notify_all();
    return adopted && !t_retire;
}

uint32_t ThreadMain(void* argument)
{
    RunStart(std::unique_ptr<ThreadStart>(static_cast<ThreadStart*>(argument)));
    return 0;
}

// The reused pool threads. A thread whose routine ended waits a while for the next start
// record; the pool keeps a bounded number of them, and each ends after a short idle time,
// so that a quiet process keeps none. The pool is never destroyed: idle threads may still
// wait on it while the process ends.
constexpr size_t kMaxIdlePoolThreads = 16;
constexpr auto kPoolIdleTime = std::chrono::seconds(2);

struct PoolThread {
    std::condition_variable wake;
    ThreadStart* job = nullptr;  // handed over under the pool's lock
};

struct ThreadPool {
    std::mutex lock;
    // The most recently idle last. Shared, so that whoever hands a thread its record can
    // wake it after letting go of the lock (a thread woken under the lock would only block
    // on it once more) even if the thread has run the record and ended meanwhile.
    std::vector<std::shared_ptr<PoolThread>> idle;
};

// Idle threads of a forked child's parent never come back to it: a child has a pool of its
// own.
ThreadPool& Pool() { return PerProcess<ThreadPool>::Instance(); }

uint32_t PoolThreadMain(void* argument)
{
    std::unique_ptr<std::shared_ptr<PoolThread>> box(static_cast<std::shared_ptr<PoolThread>*>(argument));
    std::shared_ptr<PoolThread> self = std::move(*box);
    box.reset();
    ThreadPool& pool = Pool();
    ThreadStart* job = self->job;
    for (;;) {
        t_retire = false;
        if (!RunStart(std::unique_ptr<ThreadStart>(job)))
            break;
        std::unique_lock<std::mutex> hold(pool.lock);
        if (pool.idle.size() >= kMaxIdlePoolThreads)
            break;
        self->job = nullptr;
        pool.idle.push_back(self);
        PoolThread* me = self.get();
        if (!self->wake.wait_for(hold, kPoolIdleTime, [me] { return me->job != nullptr; })) {
            pool.idle.erase(std::find(pool.idle.begin(), pool.idle.end(), self));
            break;
        }
        job = self->job;
    }
    return 0;
}

// Hands the start record to an idle pool thread, or starts a new one; the errno value of
// a failed start, 0 otherwise (the record then belongs to the thread).
int BeginPoolThread(ThreadStart* start)
{
    ThreadPool& pool = Pool();
    std::shared_ptr<PoolThread> idle;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (!pool.idle.empty()) {
            idle = std::move(pool.idle.back());
            pool.idle.pop_back();
            idle->job = start;
        }
    }
    if (idle) {
        idle->wake.notify_one();
        return 0;
    }
    std::unique_ptr<std::shared_ptr<PoolThread>> box;
    try {
        box.reset(new std::shared_ptr<PoolThread>(std::make_shared<PoolThread>()));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    (*box)->job = start;
    const int err = BeginThread(&PoolThreadMain, box.get());
    if (err == 0)
        box.release();  // the thread's now
    return err;
}

Error CreateError(uint64_t site, int err)
{
    Error error(site, ErrorCode::kThreadCreate);
    error.AttachErrno(err);
    return error;
}

boost::shared_ptr<Detail::ThreadState> StartThread(const boost::function<uint32_t()>& body, bool takeOver,
                                                   uint64_t site, bool reuse = false)
{
    if (body.empty()) {
        Error error(site, ErrorCode::kThreadCreate);
        error.AttachWin32Error(Platform::kErrorInvalidParameter);
        throw error;
    }
    std::unique_ptr<ThreadStart> start;
    boost::shared_ptr<Detail::ThreadState> state;
    try {
        start.reset(new ThreadStart());
        state = boost::make_shared<Detail::ThreadState>();
        start->state = state;
        start->body = body;
    } catch (const std::bad_alloc&) {
        throw CreateError(site, ENOMEM);
    }
    start->hook = GetThreadIdentityHook();
    if (start->hook && takeOver) {
        try {
            start->identity = start->hook->Capture();
        } catch (...) {
            Error error(site, ErrorCode::kThreadCreate);
            error.SetCause(CurrentExceptionError());
            throw error;
        }
    }
    const int err = reuse ? BeginPoolThread(start.get()) : BeginThread(&ThreadMain, start.get());
    if (err != 0)
        throw CreateError(site, err);
    // The new thread owns the start record now and may already have freed it.
    start.release();
    return state;
}

}  // namespace

int DefaultBeginThread(ThreadRoutine routine, void* argument)
{
    try {
        std::thread(routine, argument).detach();
        return 0;
    } catch (const std::system_error& e) {
        return e.code().value() ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int BeginThread(ThreadRoutine routine, void* argument)
{
    if (!routine)
        return EINVAL;
    return g_beginThread.load(std::memory_order_acquire)(routine, argument);
}

BeginThreadRoutine SetBeginThread(BeginThreadRoutine routine)
{
    return g_beginThread.exchange(routine ? routine : &DefaultBeginThread, std::memory_order_acq_rel);
}

namespace {
boost::function<uint32_t()> RoutineBody(ThreadRoutine routine, void* argument)
{
    if (!routine)
        return boost::function<uint32_t()>();
    return [routine, argument] { return routine(argument); };
}

boost::function<uint32_t()> FunctionBody(const boost::function<void()>& function)
{
    if (function.empty())
        return boost::function<uint32_t()>();
    return [function]() -> uint32_t {
        function();
        return 0;
    };
}
}  // namespace

Thread::Thread(ThreadRoutine routine, void* argument)
    : m_state(StartThread(RoutineBody(routine, argument), true, kSiteThreadCreate))
{
}

Thread::Thread(const boost::function<void()>& function)
    : m_state(StartThread(FunctionBody(function), true, kSiteThreadCreate))
{
}

Thread::Thread(const boost::function<uint32_t()>& body, Identity identity)
    : m_state(StartThread(body, identity != Identity::Process,
                          identity != Identity::Process ? kSiteImpersonatedThreadCreate : kSitePoolThreadCreate,
                          identity == Identity::TakeOverReused))
{
}

Thread::~Thread() = default;

bool Thread::TimedWait(uint32_t milliseconds)
{
    Detail::ThreadState& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (WaitNotice* notice = ThreadWaitNotice()) {
        if (!s.ended && milliseconds != 0) {
            lock.unlock();
            notice->BeforeWait();
            lock.lock();
        }
    }
    if (milliseconds == kInfinite) {
        s.cond.wait(lock, [&s] { return s.ended; });
        return true;
    }
    return s.cond.wait_for(lock, std::chrono::milliseconds(milliseconds), [&s] { return s.ended; });
}

void Thread::Wait()
{
    Detail::ThreadState& s = *m_state;
    Error error;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        WaitNotice* notice = ThreadWaitNotice();
        if (notice && !s.ended) {
            lock.unlock();
            notice->BeforeWait();
            lock.lock();
        }
        s.cond.wait(lock, [&s] { return s.ended; });
        error = s.error;
    }
    if (error.IsFailure())
        throw error;
}

bool Thread::Terminate() { return false; }

uint32_t Thread::Id()
{
    Detail::ThreadState& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    // The new thread records its id first thing; a started thread always gets there.
    s.cond.wait(lock, [&s] { return s.idKnown; });
    return s.id;
}

bool Thread::SetPriority(int) { return false; }

int Thread::GetPriority() { return 0; }

uint32_t Thread::ExitCode()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->exitCode;
}

std::unique_ptr<ThreadAccessor> ThreadAccessor::CreatePoolThread(ThreadRoutine routine, void* argument,
                                                                 uint32_t flags)
{
    const Identity identity = (flags & kImpersonated) ? Identity::TakeOver : Identity::Process;
    try {
        return std::unique_ptr<ThreadAccessor>(new ThreadAccessor(RoutineBody(routine, argument), identity));
    } catch (const std::bad_alloc&) {
        throw CreateError(kSitePoolThreadCreate, ENOMEM);
    }
}

std::unique_ptr<ThreadAccessor> ThreadAccessor::CreatePoolThread(const boost::function<void()>& function,
                                                                 uint32_t flags)
{
    const Identity identity = (flags & kImpersonated) ? Identity::TakeOver : Identity::Process;
    try {
        return std::unique_ptr<ThreadAccessor>(new ThreadAccessor(FunctionBody(function), identity));
    } catch (const std::bad_alloc&) {
        throw CreateError(kSitePoolThreadCreate, ENOMEM);
    }
}

std::unique_ptr<ThreadAccessor> ThreadAccessor::CreateReusedPoolThread(ThreadRoutine routine, void* argument)
{
    try {
        return std::unique_ptr<ThreadAccessor>(
            new ThreadAccessor(RoutineBody(routine, argument), Identity::TakeOverReused));
    } catch (const std::bad_alloc&) {
        throw CreateError(kSiteImpersonatedThreadCreate, ENOMEM);
    }
}

std::unique_ptr<ThreadAccessor> ThreadAccessor::CreateReusedPoolThread(const boost::function<void()>& function)
{
    try {
        return std::unique_ptr<ThreadAccessor>(new ThreadAccessor(FunctionBody(function), Identity::TakeOverReused));
    } catch (const std::bad_alloc&) {
        throw CreateError(kSiteImpersonatedThreadCreate, ENOMEM);
    }
}

void ThreadAccessor::RetireCurrentThread() { t_retire = true; }

std::unique_ptr<ThreadAccessor> ThreadAccessor::CreateImpersonatedPoolThread(ThreadRoutine routine, void* argument,
                                                                             uint32_t)
{
    try {
        return std::unique_ptr<ThreadAccessor>(new ThreadAccessor(RoutineBody(routine, argument), Identity::TakeOver));
    } catch (const std::bad_alloc&) {
        throw CreateError(kSiteImpersonatedThreadCreate, ENOMEM);
    }
}

}  // namespace Common
