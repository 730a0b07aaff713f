#include "policy/appliers/retention_engine.h"

#include <algorithm>

namespace Retentions {

void EngineImpl::AddCriterion(const boost::shared_ptr<ObsolescenceCriterion>& criterion)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (criterion && !m_ended)
        m_criteria.push_back(criterion);
}

void EngineImpl::SetCleaner(const boost::shared_ptr<Cleaner>& cleaner)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_ended)
        m_cleaner = cleaner;
}

void EngineImpl::AddObserver(const boost::shared_ptr<EngineObserver>& observer)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (observer)
        m_observers.push_back(observer);
}

void EngineImpl::RemoveObserver(const boost::shared_ptr<EngineObserver>& observer)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [&](const boost::weak_ptr<EngineObserver>& o) {
                                         boost::shared_ptr<EngineObserver> live = o.lock();
                                         return !live || live == observer;
                                     }),
                      m_observers.end());
}

std::vector<boost::shared_ptr<EngineObserver>> EngineImpl::LiveObservers()
{
    std::vector<boost::shared_ptr<EngineObserver>> live;
    for (const boost::weak_ptr<EngineObserver>& o : m_observers)
        if (boost::shared_ptr<EngineObserver> observer = o.lock())
            live.push_back(observer);
    return live;
}

void EngineImpl::Run(const std::u16string& reason)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_ended || !m_cleaner)
        return;
    try {
        Threshold found;
        for (const boost::shared_ptr<ObsolescenceCriterion>& criterion : m_criteria) {
            Threshold t;
            criterion->Evaluate(t);
            if (!t.IsNull) {
                found = t;
                break;
            }
        }
        if (found.IsNull)
            return;
        m_cleaner->Clean(found.Time);
        for (const boost::shared_ptr<EngineObserver>& observer : LiveObservers())
            observer->OnCleaned(reason, found.Time);
    } catch (const Common::Error& e) {
        for (const boost::shared_ptr<EngineObserver>& observer : LiveObservers())
            observer->OnError(e);
    }
}

void EngineImpl::Deinitialize()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_cleaner)
        m_cleaner->Deinitialize();
    m_ended = true;
    m_cleaner.reset();
    m_criteria.clear();
}

}  // namespace Retentions
