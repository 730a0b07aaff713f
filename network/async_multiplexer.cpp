/*
 * Runs one thread that waits in the poller and calls socket and timer handlers without holding the
 * lock. Changes to the socket list are bracketed by Stop and Start; from another thread, Stop
 * returns only when the loop has ended, so no handler runs during the change. On the multiplexer's
 * own thread the same calls only move the pause count, and the loop sees the result on its next
 * pass. m_lock guards the list, the flags and the timer, while m_ended tells waiting callers that
 * the loop is over.
 */
#include "network/async_multiplexer.h"

#include "common/error.h"
#include "common/trace.h"
#include "network/network_error.h"
#include "network/thread_start.h"
#include "platform/descriptor.h"
#include "platform/system_error.h"
#include "platform/thread_id.h"

#include <algorithm>

namespace Network {

AsyncMultiplexer::AsyncMultiplexer() = default;

AsyncMultiplexer::~AsyncMultiplexer() { PauseForGood(); }

bool AsyncMultiplexer::IsOwnThread() const { return m_threadId.load() == Platform::CurrentThreadId(); }

size_t AsyncMultiplexer::SocketCount() const
{
    Common::CriticalSectionGuard g(m_lock);
    return m_sockets.size();
}

void AsyncMultiplexer::StopThreadLocked()
{
    // A handler cannot wait for the thread it runs on. The raised pause count is enough: Run
    // leaves its loop at the next check unless Start has lowered it by then.
    if (IsOwnThread())
        return;
    if (m_running) {
        m_quit = true;
        m_poller.Wake();
    }
    // Every pausing caller waits until the thread is out of its loop; the one that finds
    // the thread object waits for the thread itself.
    std::unique_ptr<Common::Thread> thread = std::move(m_thread);
    // The lock must be free during the wait, because Run enters it both to see m_quit and to
    // report its end. Holding it here would block both threads for good.
    m_lock.Leave();
    m_ended.Wait();
    Detail::JoinThread(thread);
    m_lock.Enter();
}

void AsyncMultiplexer::StartThreadLocked()
{
    if (m_running || m_forGood || m_pauses > 0 || m_sockets.empty())
        return;
    if (m_thread && !IsOwnThread()) {
        // The last thread ended on its own (no sockets, or an error): let it finish.
        std::unique_ptr<Common::Thread> old = std::move(m_thread);
        m_lock.Leave();
        Detail::JoinThread(old);
        m_lock.Enter();
        // Another thread may have paused, started or emptied the multiplexer while the lock was
        // free, so the conditions are tested again.
        if (m_running || m_forGood || m_pauses > 0 || m_sockets.empty())
            return;
    }
    m_quit = false;
    m_running = true;
    // Reset before the thread exists, so that a Stop right after this waits for it. If the start
    // fails, the event is set again, or the next Stop would wait forever.
    m_ended.Reset();
    try {
        m_thread = Detail::StartThread([this]() { Run(); });
    } catch (const Common::Error& cause) {
        m_running = false;
        m_ended.Set();
        Common::Error e(0x5500101, ErrorCode::kGeneral, "The multiplexer thread cannot be started.");
        e.SetCause(cause);
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
}

void AsyncMultiplexer::Stop()
{
    Common::CriticalSectionGuard g(m_lock);
    ++m_pauses;
    StopThreadLocked();
}

void AsyncMultiplexer::Start()
{
    Common::CriticalSectionGuard g(m_lock);
    // An extra Start does not take the count below zero. It still reaches StartThreadLocked, which
    // revives a thread that ended on an error.
    if (m_pauses > 0)
        --m_pauses;
    if (m_pauses == 0)
        StartThreadLocked();
}

void AsyncMultiplexer::PauseForGood()
{
    Common::CriticalSectionGuard g(m_lock);
    // A second call does nothing, so a derived destructor can call this and the base destructor
    // can repeat it. m_forGood keeps later Start calls from bringing the thread back, whatever the
    // pause count is.
    if (m_forGood)
        return;
    m_forGood = true;
    ++m_pauses;
    if (IsOwnThread()) {
        // Cannot wait for itself: the thread ends on its own after this handler.
        m_quit = true;
        m_thread.reset();
        return;
    }
    StopThreadLocked();
}

void AsyncMultiplexer::SetTimer(uint32_t milliseconds)
{
    // Another thread must pause the loop, because a wait already under way uses the old timeout.
    // On the own thread no wait is running, and the next pass computes a new one. Without sockets
    // no thread runs, so an armed timer waits until one is added.
    bool own = IsOwnThread();
    if (!own)
        Stop();
    {
        Common::CriticalSectionGuard g(m_lock);
        m_timerArmed = true;
        m_timerDue = Platform::MonotonicMs() + milliseconds;
    }
    if (!own)
        Start();
}

void AsyncMultiplexer::CancelTimer()
{
    bool own = IsOwnThread();
    if (!own)
        Stop();
    {
        Common::CriticalSectionGuard g(m_lock);
        m_timerArmed = false;
    }
    if (!own)
        Start();
}

void AsyncMultiplexer::AddSocket(Socket* socket)
{
    if (!socket)
        return;
    Stop();
    {
        Common::CriticalSectionGuard g(m_lock);
        if (std::find(m_sockets.begin(), m_sockets.end(), socket) == m_sockets.end()) {
            // The socket's address serves as the poller key, and Run casts it back. A socket that
            // the poller refuses is logged and stays out of the list; one already listed is not
            // added twice.
            uint32_t rc = m_poller.Add(socket->Descriptor(), reinterpret_cast<uintptr_t>(socket));
            if (rc == 0)
                m_sockets.push_back(socket);
            else
                Common::Trace::LogError(Common::Trace::kWarning,
                                        MakeError(0x5500201, ErrorCode::kGeneral,
                                                  "A socket cannot be added to the multiplexer.", rc));
        }
    }
    Start();
}

void AsyncMultiplexer::RemoveSocket(Socket* socket)
{
    Stop();
    {
        Common::CriticalSectionGuard g(m_lock);
        auto it = std::find(m_sockets.begin(), m_sockets.end(), socket);
        if (it != m_sockets.end()) {
            // The poller needs the descriptor, so a socket has to be removed before its descriptor
            // is closed.
            m_poller.Remove(socket->Descriptor());
            m_sockets.erase(it);
        }
    }
    Start();
}

void AsyncMultiplexer::RemoveAllSockets()
{
    Stop();
    {
        Common::CriticalSectionGuard g(m_lock);
        for (Socket* s : m_sockets)
            m_poller.Remove(s->Descriptor());
        m_sockets.clear();
    }
    Start();
}

void AsyncMultiplexer::Run()
{
    m_threadId.store(Platform::CurrentThreadId());
    std::vector<uint64_t> ready;
    try {
        for (;;) {
            int timeout = -1;
            {
                Common::CriticalSectionGuard g(m_lock);
                if (m_quit || m_pauses > 0 || m_sockets.empty())
                    break;
                if (m_timerArmed) {
                    int64_t left = m_timerDue - Platform::MonotonicMs();
                    // An overdue timer gives 0, which makes the wait return at once; with no timer
                    // armed the timeout stays -1.
                    timeout = left > 0 ? static_cast<int>(left) : 0;
                }
            }
            Platform::WaitResult r = m_poller.Wait(timeout, ready);
            if (r == Platform::WaitResult::kWoken)
                continue;
            if (r == Platform::WaitResult::kFailed)
                ThrowError(0x5500301, ErrorCode::kGeneral, "The multiplexer cannot wait for its sockets.",
                           Platform::GetLastError());
            bool fire = false;
            {
                Common::CriticalSectionGuard g(m_lock);
                if (m_timerArmed && Platform::MonotonicMs() >= m_timerDue) {
                    // Disarmed before the handler runs, so OnTimer can arm the timer again without
                    // losing the new setting.
                    m_timerArmed = false;
                    fire = true;
                }
            }
            if (fire)
                OnTimer();
            for (uint64_t key : ready) {
                Socket* s = reinterpret_cast<Socket*>(static_cast<uintptr_t>(key));
                {
                    // A handler before this one may have removed it.
                    Common::CriticalSectionGuard g(m_lock);
                    // The search compares addresses and does not touch the object, which a
                    // previous handler may have destroyed.
                    if (m_quit || std::find(m_sockets.begin(), m_sockets.end(), s) == m_sockets.end())
                        continue;
                }
                s->OnReadable();
            }
        }
    } catch (const Common::Error& e) {
        Common::Error outer(0x5500302, ErrorCode::kGeneral, "The multiplexer thread ends on an error.");
        outer.SetCause(e);
        Common::Trace::LogError(Common::Trace::kWarning, outer);
    }
    // The id is cleared before the end is announced, so IsOwnThread no longer matches this thread
    // once the waiting callers go on.
    m_threadId.store(0);
    Common::CriticalSectionGuard g(m_lock);
    m_running = false;
    m_ended.Set();
}

}  // namespace Network
