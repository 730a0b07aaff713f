#pragma once
// DataSynchronization::InstalledHook: a process-wide value that a higher subsystem installs
// at start-up (a factory, a codec) and that any thread reads; each read takes a copy, so an
// install while the old value is in use does not pull it away.
#include <mutex>

namespace DataSynchronization {

template <class T>
class InstalledHook {
public:
    void Set(const T& value)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_value = value;
    }
    T Get()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_value;
    }

private:
    std::mutex m_lock;
    T m_value{};
};

}  // namespace DataSynchronization
