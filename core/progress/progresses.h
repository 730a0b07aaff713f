#pragma once
// "Progresses" (component 186): on the calling side of a call that runs as a job, the
// component through which the called side reports back. A job registers its handler under
// its job id (through Binding::JobControl); each "SetProgress" and "Callback" request that
// the job's conversation serves is handed to every handler registered under the request's
// job id, in the order of registration.
//
// Removing a handler returns only when no delivery that lists it is still calling it; a
// handler must not remove itself from inside its own OnProgress or OnCallback. A handler
// that throws a Common::Error is logged (level 4) and the next one is still called.
#include "binding/job_control.h"
#include "binding/routine.h"
#include "common/event.h"
#include "common/guid.h"
#include "common/sync.h"
#include "core/records/progress.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>

namespace Core {

class Progresses {
public:
    virtual Common::Error SetProgress(const Common::GUID& jobId, const Progress& progress) = 0;
    virtual Common::Error Callback(const Common::GUID& jobId, const ParametersMap& arguments,
                                   ParametersMap& result) = 0;
    virtual ~Progresses() = default;
};

class ProgressesImpl : public Progresses, public Binding::JobControl {
public:
    ProgressesImpl();
    // Waits until every handler has been removed.
    ~ProgressesImpl() override;
    ProgressesImpl(const ProgressesImpl&) = delete;
    ProgressesImpl& operator=(const ProgressesImpl&) = delete;

    // Both always succeed; Callback leaves `result` as it came.
    Common::Error SetProgress(const Common::GUID& jobId, const Progress& progress) override;
    Common::Error Callback(const Common::GUID& jobId, const ParametersMap& arguments, ParametersMap& result) override;

    void RemoveHandler(const Common::GUID& jobId, JobManagement::JobHandler* handler) override;
    void AddHandler(const Common::GUID& jobId, JobManagement::JobHandler* handler) override;

private:
    struct HandlerItem {
        JobManagement::JobHandler* handler = nullptr;
        // The deliveries running that list the item (two requests of one job may overlap).
        uint32_t busy = 0;
        // Set when the last of them ends, for a remover that waits.
        boost::shared_ptr<Common::Event> done;
    };
    template <class Call>
    void Deliver(const Common::GUID& jobId, Call call);

    Common::Event m_noHandlers{false, false};
    Common::CriticalSection m_lock;
    std::multimap<Common::GUID, boost::shared_ptr<HandlerItem>, Common::GuidLessOrder> m_handlers;
};

// The process-wide instance, made on first use; making it stores its job control in
// Binding::JobControlAccessor. It lives until the process ends.
Progresses* GetProgresses();

class ProgressesComponentStub : public ComponentStub {
public:
    explicit ProgressesComponentStub(Progresses* progresses = GetProgresses()) : m_progresses(progresses) {}
    const ComponentInfo& GetComponentInfo() override;
    // A method other than 1 and 2, or a request that cannot be read, is logged (level 3,
    // 0xAD000B for the method) and makes no routine.
    void CreateRoutine(std::unique_ptr<Routine>& routine, uint32_t methodId, const uint8_t* body, uint64_t length,
                       uint64_t interfaceVersion, const boost::weak_ptr<CompletionHandler>& handler) override;

private:
    Progresses* m_progresses;
};

}  // namespace Core
