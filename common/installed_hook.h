#pragma once
// Common::InstalledHook: a process-wide value (a factory, a callback, a codec) that a higher
// subsystem installs at start-up and that any thread reads. Each read takes a copy, so an
// install while the old value is in use does not pull it away; an install hands back the
// value it replaced, so tests can put it back.
#include <mutex>
#include <utility>

namespace Common {

template <class T>
class InstalledHook {
public:
    T Exchange(T value)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::swap(m_value, value);
        return value;
    }
    void Set(const T& value) { Exchange(value); }
    T Get() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_value;
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};

}  // namespace Common
