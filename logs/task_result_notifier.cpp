#include "logs/task_result_notifier.h"

#include "common/trace.h"

namespace LogManagement {

namespace {

class TaskResultNotifier : public TaskManagement::ResultNotifier {
public:
    explicit TaskResultNotifier(const TracerChannels& channels) : m_channels(channels) {}

    void Notify(const ConfigurationManagement::TraceSettings& trace,
                const ConfigurationManagement::SnmpNotification& snmp, uint32_t severity, uint32_t component,
                uint32_t number, const std::u16string& text) override
    {
        SystemTracerImpl tracer(m_channels);
        try {
            tracer.ConfigureEventLog(trace);
        } catch (const Common::Error& e) {
            // The notice still goes to SNMP when the event log cannot be opened.
            Common::Trace::LogError(Common::Trace::kWarning, e);
        }
        tracer.ConfigureSnmp(snmp);
        tracer.Trace(severity, component, number, text);
    }

private:
    const TracerChannels m_channels;
};

}  // namespace

boost::shared_ptr<TaskManagement::ResultNotifier> CreateTaskResultNotifier(const TracerChannels& channels)
{
    return boost::shared_ptr<TaskManagement::ResultNotifier>(new TaskResultNotifier(channels));
}

}  // namespace LogManagement
