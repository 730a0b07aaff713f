#pragma once
// A one-shot signal with a bounded wait, for deterministic tests of threads. Tests only.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace CommonTesting {

class Latch {
public:
    void Set()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    // True once set; false when `limit` passed first.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cv.wait_for(g, limit, [this] { return m_set; });
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

}  // namespace CommonTesting
