#include "binding/job_control.h"

namespace Binding {

JobControlAccessor& JobControlAccessor::Instance()
{
    // Made once and kept for the life of the process: jobs may still ask while static
    // objects are destroyed.
    static JobControlAccessor* accessor = nullptr;
    Common::RecursiveLockGuard hold(Common::StartupLock());
    if (!accessor)
        accessor = new JobControlAccessor;
    return *accessor;
}

boost::shared_ptr<JobControl> JobControlAccessor::Get()
{
    Common::CriticalSectionGuard hold(m_lock);
    return m_control;
}

void JobControlAccessor::Set(const boost::shared_ptr<JobControl>& control)
{
    boost::shared_ptr<JobControl> previous;
    {
        Common::CriticalSectionGuard hold(m_lock);
        previous = m_control;
        m_control = control;
    }
    // The previous control goes here, outside the lock.
}

}  // namespace Binding
