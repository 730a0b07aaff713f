#include "connectivity/elevated_token_cache.h"

#include "common/text.h"

namespace Connectivity {

namespace {

std::u16string Fold(std::u16string key)
{
    Common::Text::ToLower(key);
    return key;
}

}  // namespace

SecurityTokenPtr ElevatedTokenCache::Find(const std::u16string& account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_byKey.find(Fold(account));
    return it == m_byKey.end() ? SecurityTokenPtr() : it->second->second->Clone();
}

void ElevatedTokenCache::Store(const std::u16string& account, SecurityTokenPtr token, size_t limit)
{
    if (!token)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    const std::u16string key = Fold(account);
    auto it = m_byKey.find(key);
    if (it != m_byKey.end()) {
        m_entries.erase(it->second);
        m_byKey.erase(it);
    }
    m_entries.emplace_back(key, std::move(token));
    m_byKey[key] = std::prev(m_entries.end());
    while (m_entries.size() > limit) {
        m_byKey.erase(m_entries.front().first);
        m_entries.pop_front();
    }
}

size_t ElevatedTokenCache::Size()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

}  // namespace Connectivity
