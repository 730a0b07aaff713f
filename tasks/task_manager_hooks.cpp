/*
 * Keeps the two replaceable objects through which the task manager reaches logging, and supplies
 * stand-by ones while none is installed. The setters swap the stored pointer and return the old
 * one; the getters test it for null and fall back to a default.
 */
#include "tasks/task_manager_hooks.h"

#include "common/installed_hook.h"
#include "common/trace.h"

#include <boost/make_shared.hpp>


namespace TaskManagement {

namespace {

// Ignores the trace and SNMP settings and writes the notice to the trace log alone.
class TraceLogNotifier : public ResultNotifier {
public:
    void Notify(const ConfigurationManagement::TraceSettings&, const ConfigurationManagement::SnmpNotification&,
                uint32_t severity, uint32_t component, uint32_t number, const std::u16string& text) override
    {
        Common::Trace::LogMessage(severity, component, number, text);
    }
};

class NoJobLog : public JobLogAccess {
public:
    bool HasRows(const Common::GUID&, uint32_t) override { return false; }
    JobLogRows GetRows(const Common::GUID&) override { return JobLogRows(); }
    void AddRows(const JobLogRows&) override {}
};

Common::InstalledHook<boost::shared_ptr<ResultNotifier>> g_notifier;
Common::InstalledHook<boost::shared_ptr<JobLogAccess>> g_logAccess;

}  // namespace

boost::shared_ptr<ResultNotifier> SetResultNotifier(const boost::shared_ptr<ResultNotifier>& notifier)
{
    return g_notifier.Exchange(notifier);
}

boost::shared_ptr<JobLogAccess> SetJobLogAccess(const boost::shared_ptr<JobLogAccess>& access)
{
    return g_logAccess.Exchange(access);
}

boost::shared_ptr<ResultNotifier> GetResultNotifier()
{
    // The local shared_ptr keeps the object alive for the caller even if another thread replaces
    // it meanwhile. The default is made anew per call, so it must hold no state.
    boost::shared_ptr<ResultNotifier> installed = g_notifier.Get();
    return installed ? installed : boost::make_shared<TraceLogNotifier>();
}

boost::shared_ptr<JobLogAccess> GetJobLogAccess()
{
    boost::shared_ptr<JobLogAccess> installed = g_logAccess.Get();
    return installed ? installed : boost::make_shared<NoJobLog>();
}

}  // namespace TaskManagement
