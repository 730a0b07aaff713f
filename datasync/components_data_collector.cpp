#include "datasync/components_data_collector.h"

#include <stdexcept>

namespace DataSynchronization {

void ComponentsDataCollector::Visit(ComponentManagement::Component& component)
{
    auto it = m_dumpMap.find(component.GetNumber());
    if (it != m_dumpMap.end() && it->second)
        CollectFrom(it->first, it->second);
}

void ComponentsDataCollector::Publish(const Card& card)
{
    if (m_cards.size() >= m_cards.max_size())
        throw std::length_error("list<T> too long");
    m_cards.push_back(card);
}

void ComponentsDataCollector::CollectInNumberOrder()
{
    m_cards.clear();
    for (const auto& entry : m_dumpMap) {
        if (entry.second)
            CollectFrom(entry.first, entry.second);
    }
}

void ComponentsDataCollector::CollectFrom(uint32_t component, SiteCardHandler* handler)
{
    // A handler's failure is not the collection's: the other components still contribute.
    const std::function<void()> ask = [this, handler] { (void)handler->PublishCards(m_mode, *this); };
    if (m_guard)
        m_guard(component, handler, ask);
    else
        ask();
}

}  // namespace DataSynchronization
