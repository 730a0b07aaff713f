#pragma once
// Jobs and the progress of their calls: a call that the binding layer runs as a job
// subscribes its job handler under the job's id through the job control, and the progress
// component (component 186, which implements the job control) hands the handler each
// progress report and call-back that the called side sends for that id.
//
// The job control is reached through one process-wide accessor; the progress component
// stores itself there when it is created, and a job copies the pointer when it is made
// (so a job made before the component exists gets no reports).
#include "binding/properties_block.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/sync.h"

#include <boost/shared_ptr.hpp>

namespace Core {
class Progress;
}  // namespace Core

namespace JobManagement {

// The receiver of a job's events. Progress and call-back arguments arrive on the threads
// that serve the job's conversation.
class JobHandler {
public:
    virtual ~JobHandler() = default;
    // The call ended with success.
    virtual void OnCompleted() = 0;
    // The call ended with an error.
    virtual void OnFailed(const Common::Error& error) = 0;
    virtual void OnProgress(const Core::Progress& progress) = 0;
    // The request has been sent.
    virtual void OnStarted() = 0;
    // After OnCompleted or OnFailed.
    virtual void OnFinished() = 0;
    virtual void OnCallback(const Core::ParametersMap& arguments) = 0;
    virtual void OnCancelled() {}
    virtual void OnCancelFailed(const Common::Error&) {}
};

}  // namespace JobManagement

namespace Binding {

class JobControl {
public:
    // Returns only when no delivery to the handler under the id runs any more.
    virtual void RemoveHandler(const Common::GUID& jobId, JobManagement::JobHandler* handler) = 0;
    // A pair already added stays one entry.
    virtual void AddHandler(const Common::GUID& jobId, JobManagement::JobHandler* handler) = 0;
    virtual ~JobControl() = default;
};

// The process-wide holder of the job control.
class JobControlAccessor {
public:
    static JobControlAccessor& Instance();
    boost::shared_ptr<JobControl> Get();
    void Set(const boost::shared_ptr<JobControl>& control);

private:
    JobControlAccessor() = default;
    Common::CriticalSection m_lock;
    boost::shared_ptr<JobControl> m_control;
};

}  // namespace Binding
