#include "tasks/task_manager_hooks.h"

#include "common/trace.h"

#include <boost/make_shared.hpp>

#include <mutex>

namespace TaskManagement {

namespace {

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

std::mutex g_lock;
boost::shared_ptr<ResultNotifier> g_notifier;
boost::shared_ptr<JobLogAccess> g_logAccess;

template <class T>
boost::shared_ptr<T> Exchange(boost::shared_ptr<T>& slot, const boost::shared_ptr<T>& value)
{
    std::lock_guard<std::mutex> hold(g_lock);
    boost::shared_ptr<T> before = slot;
    slot = value;
    return before;
}

}  // namespace

boost::shared_ptr<ResultNotifier> SetResultNotifier(const boost::shared_ptr<ResultNotifier>& notifier)
{
    return Exchange(g_notifier, notifier);
}

boost::shared_ptr<JobLogAccess> SetJobLogAccess(const boost::shared_ptr<JobLogAccess>& access)
{
    return Exchange(g_logAccess, access);
}

boost::shared_ptr<ResultNotifier> GetResultNotifier()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_notifier)
        return g_notifier;
    return boost::make_shared<TraceLogNotifier>();
}

boost::shared_ptr<JobLogAccess> GetJobLogAccess()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_logAccess)
        return g_logAccess;
    return boost::make_shared<NoJobLog>();
}

}  // namespace TaskManagement
