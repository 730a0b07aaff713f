#pragma once
// Retentions::Engine: the retention engine, which removes what has become obsolete in a
// store that keeps growing, one run at a time. A run asks every criterion, in the order
// added, for a boundary; the first answer that is not null wins (a boundary of 0 is a real
// one, no minimum or maximum is taken) and the later criteria are still asked. The one
// cleaner then cleans with that boundary and every live observer hears of it (the run's
// occasion and the boundary). No criterion, no boundary or no cleaner: the run does nothing
// and tells nobody. The engine knows nothing of what it cleans: the boundary means what
// the criteria and the cleaner agree on.
//
// Failures: a Common::Error from a criterion, the cleaner or an observer's OnCleaned ends
// the run where it stands, and every live observer of a fresh snapshot gets it through
// OnError. Any other exception is logged at level 4 and handed on the same way as a system
// error (out of memory, or an unexpected failure carrying the exception's text as "what").
// An observer failing in OnError is logged at level 4 and the others are still told.
// Nothing a run meets reaches the caller of Run.
//
// Threads: runs hold the run lock from start to end, so two runs never overlap; it is
// re-entrant, so a callback that runs the engine again on its own thread runs a nested run.
// The observer lock guards the observer list and the cleaner reference; it is held only to
// copy or edit them, never around a callback. Lock order: run lock, then observer lock.
// Observers are held by weak reference: one that is destroyed is passed by, and its entry
// goes at the next AddObserver or RemoveObserver. Observers may add or remove observers,
// themselves included, from inside a callback; the change applies from the next snapshot.
// Stop takes neither lock around the call: it reaches the cleaner also while another thread
// is inside Clean (the cleaner's Stop must allow that), and a cleaner that SetCleaner
// replaces meanwhile stays alive until its Stop has returned.
//
// AddCriterion takes no lock: criteria are set up before the engine is handed to anything
// that runs it.
#include "common/error.h"
#include "common/sync.h"
#include "serialization/optional.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Retentions {

// What a criterion answers: null when it finds nothing obsolete.
typedef Core::Optional<uint64_t> Boundary;

class ObsolescenceCriterion {
public:
    virtual ~ObsolescenceCriterion() = default;
    virtual Boundary Evaluate() = 0;
};

class Cleaner {
public:
    virtual ~Cleaner() = default;
    virtual void Clean(uint64_t boundary) = 0;
    // Called when the engine's owner shuts down, possibly while Clean runs on another thread.
    virtual void Stop() = 0;
};

class EngineObserver {
public:
    virtual ~EngineObserver() = default;
    virtual void OnCleaned(const std::u16string& occasion, uint64_t boundary) = 0;
    virtual void OnError(const Common::Error& error) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Appended at the end; an empty reference is ignored.
    virtual void AddCriterion(const boost::shared_ptr<ObsolescenceCriterion>& criterion) = 0;
    // Replaces any earlier cleaner; an empty reference makes later runs skip cleaning.
    virtual void SetCleaner(const boost::shared_ptr<Cleaner>& cleaner) = 0;
    // Registers the observer at the end of the list (moving it there when it was already
    // registered) and drops the entries of destroyed observers.
    virtual void AddObserver(const boost::weak_ptr<EngineObserver>& observer) = 0;
    // Unregisters the observer and drops the entries of destroyed observers.
    virtual void RemoveObserver(const boost::weak_ptr<EngineObserver>& observer) = 0;
    virtual void Run(const std::u16string& occasion) = 0;
    // Forwards to the cleaner's Stop, if there is a cleaner; changes nothing in the engine,
    // waits for no run and prevents none.
    virtual void Stop() = 0;
};

class EngineImpl : public Engine {
public:
    EngineImpl() = default;
    EngineImpl(const EngineImpl&) = delete;
    EngineImpl& operator=(const EngineImpl&) = delete;

    void AddCriterion(const boost::shared_ptr<ObsolescenceCriterion>& criterion) override;
    void SetCleaner(const boost::shared_ptr<Cleaner>& cleaner) override;
    void AddObserver(const boost::weak_ptr<EngineObserver>& observer) override;
    void RemoveObserver(const boost::weak_ptr<EngineObserver>& observer) override;
    void Run(const std::u16string& occasion) override;
    void Stop() override;

private:
    typedef std::vector<boost::shared_ptr<EngineObserver>> Snapshot;

    // The steps of a run that may fail; called under the run lock.
    void RunSteps(const std::u16string& occasion);
    void TellError(const Common::Error& error) noexcept;
    Snapshot TakeSnapshot();
    boost::shared_ptr<Cleaner> CurrentCleaner();
    // Drops the entries of `target` and of destroyed observers; under the observer lock.
    // The live references met on the way go to `held`, which the caller releases after
    // leaving the lock, so that no observer is destroyed while the lock is held.
    void Purge(const boost::shared_ptr<EngineObserver>& target, Snapshot& held);

    // Destroyed in the reverse order.
    Common::CriticalSection m_runLock;
    boost::shared_ptr<Cleaner> m_cleaner;
    std::vector<boost::shared_ptr<ObsolescenceCriterion>> m_criteria;
    Common::CriticalSection m_observerLock;
    std::vector<boost::weak_ptr<EngineObserver>> m_observers;
};

// A new engine without cleaner, criteria or observers, owned by the caller alone.
std::unique_ptr<EngineImpl> CreateEngine();

}  // namespace Retentions
