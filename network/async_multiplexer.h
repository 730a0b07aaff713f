#pragma once
// A socket multiplexer with one thread and one timer. The thread runs only while the
// multiplexer holds at least one socket and is not paused; it waits for its sockets to be
// readable and for the timer, and calls their handlers. Sockets are added and removed with
// the thread paused, so handlers never race with those changes.
#include "common/event.h"
#include "common/sync.h"
#include "common/thread.h"
#include "platform/poller.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Network {

class AsyncMultiplexer {
public:
    class Socket {
    public:
        virtual ~Socket() = default;
        virtual int Descriptor() const = 0;
        // The descriptor is readable. A Common::Error thrown here is logged (level 3,
        // inside 0x30002) and ends the thread.
        virtual void OnReadable() = 0;
    };

    AsyncMultiplexer();
    AsyncMultiplexer(const AsyncMultiplexer&) = delete;
    AsyncMultiplexer& operator=(const AsyncMultiplexer&) = delete;
    // Pauses the thread for good. A derived class whose handlers use its own members must
    // call PauseForGood first in its own destructor.
    virtual ~AsyncMultiplexer();

    // Pause and resume, nested by a count: the first pause stops the thread and waits for
    // it (unless called on it), the last resume starts it again when there are sockets.
    void Stop();
    void Start();
    // Arms the one timer to fire once after `milliseconds` (0: at once). From another
    // thread the thread is paused around the change.
    void SetTimer(uint32_t milliseconds);
    void CancelTimer();
    bool IsOwnThread() const;

    // Not owned; a socket must be removed before it goes away.
    void AddSocket(Socket* socket);
    void RemoveSocket(Socket* socket);
    void RemoveAllSockets();
    size_t SocketCount() const;

protected:
    // The timer fired (on the multiplexer thread).
    virtual void OnTimer() {}
    void PauseForGood();

private:
    void Run();
    // Both are called with m_lock entered once, and may leave and enter it again.
    void StartThreadLocked();
    void StopThreadLocked();

    mutable Common::CriticalSection m_lock;
    Platform::Poller m_poller;
    std::vector<Socket*> m_sockets;
    std::unique_ptr<Common::Thread> m_thread;
    // Set while no thread runs.
    Common::Event m_ended{true, true};
    std::atomic<uint32_t> m_threadId{0};
    bool m_running = false;
    bool m_quit = false;
    bool m_forGood = false;
    uint32_t m_pauses = 0;
    bool m_timerArmed = false;
    int64_t m_timerDue = 0;
};

}  // namespace Network
