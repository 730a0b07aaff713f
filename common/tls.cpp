#include "common/tls.h"

#include <atomic>
#include <memory>
#include <new>
#include <unordered_map>

namespace Common {

namespace {

using Values = std::unordered_map<uint64_t, uint64_t>;

std::atomic<uint64_t> g_nextSlot{1};

// The calling thread's values. The pointer is trivially destructible, so it stays readable
// while the thread's other thread-local objects and, on the main thread, the static objects
// (slots among them) are destroyed; after the clean-up it reads null and nothing is kept.
thread_local Values* t_values = nullptr;
thread_local bool t_ended = false;

struct ValuesCleanup {
    ~ValuesCleanup()
    {
        std::unique_ptr<Values> values(t_values);
        t_values = nullptr;
        t_ended = true;
    }
};

Values* ValuesForWrite()
{
    if (!t_values && !t_ended) {
        thread_local ValuesCleanup cleanup;
        (void)cleanup;
        t_values = new Values();
    }
    return t_values;
}

}  // namespace

Tls::Tls() : m_slot(g_nextSlot.fetch_add(1, std::memory_order_relaxed)) {}

Tls::~Tls()
{
    if (t_values)
        t_values->erase(m_slot);
}

uint64_t Tls::Get() const noexcept
{
    if (!t_values)
        return 0;
    auto it = t_values->find(m_slot);
    return it == t_values->end() ? 0 : it->second;
}

bool Tls::Set(uint64_t value) noexcept
{
    try {
        if (value == 0) {
            if (t_values)
                t_values->erase(m_slot);
            return true;
        }
        Values* values = ValuesForWrite();
        if (!values)
            return false;
        (*values)[m_slot] = value;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace Common
