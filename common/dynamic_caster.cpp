#include "common/dynamic_caster.h"

namespace Common {

DynamicCasterImpl::DynamicCasterImpl() { Register<DynamicCaster>(this); }

DynamicCasterImpl::~DynamicCasterImpl() = default;

void DynamicCasterImpl::RegisterInterface(const char* key, void* pointer)
{
    if (!key || !pointer)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interfaces[key] = pointer;
}

void* DynamicCasterImpl::FindInterface(const char* key) const
{
    if (!key)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_interfaces.find(key);
    return it == m_interfaces.end() ? nullptr : it->second;
}

}  // namespace Common
