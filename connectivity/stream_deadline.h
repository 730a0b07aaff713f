#pragma once
// A time limit on everything done over one stream: when it passes, the stream is
// interrupted, so that every blocked read, write or SSL handshake on it returns (and the
// stream stays unusable). Used by both ends of the connect-time exchange.
#include "common/timeout_monitor.h"
#include "network/stream_socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace Connectivity {

class StreamDeadline {
public:
    // The time starts now.
    explicit StreamDeadline(uint32_t ms);
    // Cancels the watch.
    ~StreamDeadline();
    StreamDeadline(const StreamDeadline&) = delete;
    StreamDeadline& operator=(const StreamDeadline&) = delete;

    // Milliseconds left (0 once passed).
    int RemainingMs() const;
    // Watches `stream`, which must live until Cancel or the destructor, for the time left.
    void Watch(Network::StreamSocket* stream);
    // Once it returns, the stream is not touched any more.
    void Cancel();
    // The stream was interrupted because the time passed.
    bool Fired() const { return m_fired; }

private:
    static uint32_t Fire(void* argument);

    std::chrono::steady_clock::time_point m_end;
    Common::TimeoutMonitor m_monitor;
    std::mutex m_lock;
    Network::StreamSocket* m_stream = nullptr;
    std::atomic<bool> m_fired{false};
};

}  // namespace Connectivity
