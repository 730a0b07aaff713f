#pragma once
// Test support: polls a condition until it holds, within a bound, so that a test waits for
// what another process or thread does without sleeping blindly. Tests only.
#include <chrono>
#include <functional>
#include <thread>

namespace EndToEnd {

// Polls `done` every 20 ms until it holds, at most `limit`; its last answer.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace EndToEnd
