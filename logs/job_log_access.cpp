/*
 * Passes a job's row queries, and rows to be added, on to the one log-view component whose pointer
 * is attached here. The access objects hold no state and read that file-wide pointer on each call,
 * so an object made before an attach serves whichever component is attached later. Calls hold the
 * lock shared from the null check until the component returns, while attaching and detaching take
 * it exclusively.
 */
#include "logs/job_log_access.h"

#include "common/trace.h"
#include "logs/log_view_manager_impl.h"

#include <shared_mutex>

namespace LogViewManagement {

namespace {

// The rows of a job that the task manager reads: oldest first, at most this many.
const uint32_t kJobRowLimit = 1000;

std::shared_timed_mutex g_lock;
// Not owned. A component has to detach before it is destroyed, and that detach waits for calls in
// progress.
LogViewManagerImpl* g_component = nullptr;

RowSelection JobSelection(const Common::GUID& job)
{
    RowSelection selection;
    selection.Filter.JobID = job;
    selection.AscendingOrder = true;
    selection.StartOffset = 0;
    selection.Limit = kJobRowLimit;
    return selection;
}

class ComponentJobLogAccess : public TaskManagement::JobLogAccess {
public:
    bool HasRows(const Common::GUID& job, uint32_t severityFlags) override
    {
        RowSelection selection = JobSelection(job);
        selection.Filter.SeverityFlags = severityFlags;
        // No row is built: the count is all that is needed.
        selection.Limit = 0;
        uint32_t total = 0;
        LogRowList rows;
        std::shared_lock<std::shared_timed_mutex> hold(g_lock);
        if (!g_component)
            return false;
        Common::Error e = g_component->GetLogs(selection, total, rows);
        if (e.IsFailure()) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
            return false;
        }
        return total != 0;
    }

    TaskManagement::JobLogRows GetRows(const Common::GUID& job) override
    {
        uint32_t total = 0;
        LogRowList rows;
        std::shared_lock<std::shared_timed_mutex> hold(g_lock);
        if (!g_component)
            return rows;
        Common::Error e = g_component->GetLogs(JobSelection(job), total, rows);
        // A failure is only traced; the caller gets the list as GetLogs left it.
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kWarning, e);
        return rows;
    }

    void AddRows(const TaskManagement::JobLogRows& rows) override
    {
        std::shared_lock<std::shared_timed_mutex> hold(g_lock);
        if (g_component)
            g_component->AddRows(rows);
    }
};

}  // namespace

void AttachJobLogAccess(LogViewManagerImpl* component)
{
    std::unique_lock<std::shared_timed_mutex> hold(g_lock);
    g_component = component;
}

// Attach A, attach B, detach A leaves B in place. Must not run inside a component call on the same
// thread, which already holds the lock shared.
void DetachJobLogAccess(LogViewManagerImpl* component)
{
    std::unique_lock<std::shared_timed_mutex> hold(g_lock);
    if (g_component == component)
        g_component = nullptr;
}

boost::shared_ptr<TaskManagement::JobLogAccess> CreateJobLogAccess()
{
    return boost::shared_ptr<TaskManagement::JobLogAccess>(new ComponentJobLogAccess);
}

}  // namespace LogViewManagement
