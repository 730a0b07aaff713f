#pragma once
// Retentions::Engine: the retention engine. A run asks each criterion, in the order added,
// for a threshold time and keeps the first that is not null; when there is one, the one
// cleaner cleans with that time and every live observer hears of the success (the run's
// reason and the time). A Common::Error thrown by a criterion or the cleaner stops the run
// and is handed to every live observer instead; what was cleaned before stays cleaned. A
// run without a threshold, or without a cleaner, does nothing and tells nobody.
//
// Runs take the engine's lock, one at a time; any thread may run. Criteria and the cleaner
// are held by shared pointer, observers by weak pointer: an observer that is gone is passed
// by. After Deinitialize (which tells the cleaner and drops criteria and cleaner) runs do
// nothing.
#include "common/error.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Retentions {

// What a criterion answers: no clean-up, or entries created before Time are to go.
struct Threshold {
    bool IsNull = true;
    int64_t Time = 0;
};

class ObsolescenceCriterion {
public:
    virtual ~ObsolescenceCriterion() = default;
    virtual void Evaluate(Threshold& threshold) = 0;
};

class Cleaner {
public:
    virtual ~Cleaner() = default;
    virtual void Clean(int64_t time) = 0;
    // The engine's owner deinitialises.
    virtual void Deinitialize() {}
};

class EngineObserver {
public:
    virtual ~EngineObserver() = default;
    virtual void OnCleaned(const std::u16string& reason, int64_t time) = 0;
    virtual void OnError(const Common::Error& error) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual void AddCriterion(const boost::shared_ptr<ObsolescenceCriterion>& criterion) = 0;
    // Replaces any earlier cleaner.
    virtual void SetCleaner(const boost::shared_ptr<Cleaner>& cleaner) = 0;
    virtual void AddObserver(const boost::shared_ptr<EngineObserver>& observer) = 0;
    virtual void RemoveObserver(const boost::shared_ptr<EngineObserver>& observer) = 0;
    virtual void Run(const std::u16string& reason) = 0;
    virtual void Deinitialize() = 0;
};

class EngineImpl : public Engine {
public:
    void AddCriterion(const boost::shared_ptr<ObsolescenceCriterion>& criterion) override;
    void SetCleaner(const boost::shared_ptr<Cleaner>& cleaner) override;
    void AddObserver(const boost::shared_ptr<EngineObserver>& observer) override;
    void RemoveObserver(const boost::shared_ptr<EngineObserver>& observer) override;
    void Run(const std::u16string& reason) override;
    void Deinitialize() override;

private:
    std::vector<boost::shared_ptr<EngineObserver>> LiveObservers();

    std::recursive_mutex m_lock;
    bool m_ended = false;
    std::vector<boost::shared_ptr<ObsolescenceCriterion>> m_criteria;
    boost::shared_ptr<Cleaner> m_cleaner;
    std::vector<boost::weak_ptr<EngineObserver>> m_observers;
};

}  // namespace Retentions
