#include "policy/appliers/retention_engine.h"

#include "common/text.h"
#include "common/trace.h"

#include <algorithm>
#include <exception>
#include <new>

namespace Retentions {

namespace {

// The HRESULTs of the system errors that stand for exceptions of other kinds.
const uint64_t kOutOfMemoryResult = 0x8007000Eull;
const uint64_t kUnexpectedResult = 0x8000FFFFull;

// The exception being handled as a system error, logged at level 4. Called only from
// inside a handler.
Common::Error FailureOfCurrentException() noexcept
{
    Common::Error failure = Common::Error::OutOfMemory();
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            failure = Common::Error::System(kOutOfMemoryResult);
        } catch (const std::exception& e) {
            Common::Error unexpected = Common::Error::System(kUnexpectedResult);
            unexpected.SetParameter("what", Common::Utf8ToWide(e.what()));
            failure = unexpected;
        } catch (...) {
            failure = Common::Error::System(kUnexpectedResult);
        }
    } catch (...) {
        // Building the record ran out of memory: the shared record stands in.
    }
    Common::Trace::LogError(Common::Trace::kError, failure);
    return failure;
}

}  // namespace

std::unique_ptr<EngineImpl> CreateEngine()
{
    return std::unique_ptr<EngineImpl>(new EngineImpl);
}

void EngineImpl::AddCriterion(const boost::shared_ptr<ObsolescenceCriterion>& criterion)
{
    // An empty entry would end every later run at its first step.
    if (criterion)
        m_criteria.push_back(criterion);
}

void EngineImpl::SetCleaner(const boost::shared_ptr<Cleaner>& cleaner)
{
    // The previous cleaner is released after the lock is left.
    boost::shared_ptr<Cleaner> previous = cleaner;
    Common::CriticalSectionGuard hold(m_observerLock);
    m_cleaner.swap(previous);
}

boost::shared_ptr<Cleaner> EngineImpl::CurrentCleaner()
{
    Common::CriticalSectionGuard hold(m_observerLock);
    return m_cleaner;
}

void EngineImpl::Purge(const boost::shared_ptr<EngineObserver>& target, Snapshot& held)
{
    // Reserved first, so that nothing below can fail once the list is being changed.
    held.reserve(m_observers.size());
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [&](const boost::weak_ptr<EngineObserver>& entry) {
                                         boost::shared_ptr<EngineObserver> live = entry.lock();
                                         if (!live || live == target)
                                             return true;
                                         held.push_back(std::move(live));
                                         return false;
                                     }),
                      m_observers.end());
}

void EngineImpl::AddObserver(const boost::weak_ptr<EngineObserver>& observer)
{
    // Declared before the guard: released after the lock is left.
    const boost::shared_ptr<EngineObserver> target = observer.lock();
    Snapshot held;
    Common::CriticalSectionGuard hold(m_observerLock);
    Purge(target, held);
    if (target)
        m_observers.push_back(observer);
}

void EngineImpl::RemoveObserver(const boost::weak_ptr<EngineObserver>& observer)
{
    const boost::shared_ptr<EngineObserver> target = observer.lock();
    Snapshot held;
    Common::CriticalSectionGuard hold(m_observerLock);
    Purge(target, held);
}

EngineImpl::Snapshot EngineImpl::TakeSnapshot()
{
    Snapshot live;
    Common::CriticalSectionGuard hold(m_observerLock);
    live.reserve(m_observers.size());
    for (const boost::weak_ptr<EngineObserver>& entry : m_observers)
        if (boost::shared_ptr<EngineObserver> observer = entry.lock())
            live.push_back(std::move(observer));
    return live;
}

void EngineImpl::RunSteps(const std::u16string& occasion)
{
    Boundary result;
    // By index and by copy: a criterion may add criteria or run the engine again.
    for (size_t i = 0; i < m_criteria.size(); ++i) {
        const boost::shared_ptr<ObsolescenceCriterion> criterion = m_criteria[i];
        const Boundary answer = criterion->Evaluate();
        if (result.IsNull())
            result = answer;
    }
    if (result.IsNull())
        return;
    const boost::shared_ptr<Cleaner> cleaner = CurrentCleaner();
    if (!cleaner)
        return;
    const uint64_t boundary = result.Value();
    cleaner->Clean(boundary);
    const Snapshot observers = TakeSnapshot();
    for (const boost::shared_ptr<EngineObserver>& observer : observers)
        observer->OnCleaned(occasion, boundary);
}

void EngineImpl::TellError(const Common::Error& error) noexcept
{
    Snapshot observers;
    try {
        observers = TakeSnapshot();
    } catch (...) {
        FailureOfCurrentException();
        return;
    }
    for (const boost::shared_ptr<EngineObserver>& observer : observers) {
        try {
            observer->OnError(error);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
        } catch (...) {
            FailureOfCurrentException();
        }
    }
}

void EngineImpl::Run(const std::u16string& occasion)
{
    Common::CriticalSectionGuard hold(m_runLock);
    Common::Error failure;
    try {
        RunSteps(occasion);
        return;
    } catch (const Common::Error& e) {
        failure = e;
    } catch (...) {
        failure = FailureOfCurrentException();
    }
    TellError(failure);
}

void EngineImpl::Stop()
{
    // The copy keeps the cleaner alive through its Stop, whatever SetCleaner does meanwhile.
    const boost::shared_ptr<Cleaner> cleaner = CurrentCleaner();
    if (cleaner)
        cleaner->Stop();
}

}  // namespace Retentions
