#pragma once
// Common::Tls: a thread-local slot holding one 64-bit value per thread.
#include <cstdint>

namespace Common {

class Tls {
public:
    Tls();
    // Forgets the calling thread's value; values that other threads set are released when
    // those threads end. A slot is never reused, so a new slot starts at 0 on every thread.
    ~Tls();
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;

    // The calling thread's value; 0 until it sets one.
    uint64_t Get() const noexcept;
    // False when memory runs out (the value is then unchanged).
    bool Set(uint64_t value) noexcept;

private:
    uint64_t m_slot;
};

}  // namespace Common
