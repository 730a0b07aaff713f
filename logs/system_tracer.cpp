/*
 * Sends trace messages to an event log and an SNMP trap sender, either of which can be replaced
 * while other threads are tracing. SystemTracerImpl holds the open channels as shared pointers
 * under one lock; Trace copies the pointers there and sends after letting go, so a replaced
 * channel lives until its last sender is done. ConfiguredSystemTracer wraps it and has its tracker
 * call Apply, which reads the general settings and sets the event log first, then SNMP. The
 * channels come from the factories in TracerChannels, so others can be put in their place.
 */
#include "logs/system_tracer.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "common/win32_system_log.h"
#include "configuration/configuration_object.h"
#include "events/snmp/snmp_tracer.h"

namespace LogManagement {

namespace {

const uint32_t kSourceNameText = 1941;
const uint32_t kMessageText = 2290;
// The last number of the trap identifier of the tracer's traps.
const uint32_t kTrapSource = 100;
const uint32_t kEventId = 1;

// Adds no lock of its own. Trace calls it outside the tracer's lock, so several threads may be in
// Write together.
class SystemLogChannel : public EventLogChannel {
public:
    explicit SystemLogChannel(const std::u16string& source) : m_log(source) {}
    void Write(uint32_t level, uint32_t category, uint32_t eventId, const std::u16string& text) override
    {
        m_log.Write(level, category, eventId, text);
    }

private:
    Win32SystemLog m_log;
};

class TrapChannel : public SnmpChannel {
public:
    explicit TrapChannel(const ConfigurationManagement::SnmpNotification& settings)
        : m_tracer(snmp::CreateSnmpTracer(static_cast<int32_t>(settings.CommonTrace.TraceLevel), kTrapSource,
                                          Processor::String(settings.Address)))
    {
        // Set before the channel is handed to anyone, so the constructor needs no lock.
        m_tracer->SetCommunity(Processor::String(settings.Community));
    }
    void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override
    {
        // The trap sender has no lock of its own.
        std::lock_guard<std::mutex> hold(m_lock);
        try {
            m_tracer->Trace(static_cast<int32_t>(level), source, code, Processor::String(text));
        } catch (const Common::Error&) {
            // A trap that cannot go is dropped; the next one is tried anew.
        }
    }

private:
    // Separate from the tracer's lock, so a slow trap holds up other trap senders but not a
    // reconfiguration.
    std::mutex m_lock;
    Processor::AutoRef<snmp::SnmpTracer> m_tracer;
};

}  // namespace

TracerChannels TracerChannels::System()
{
    TracerChannels channels;
    channels.openEventLog = [](const std::u16string& source) {
        return boost::shared_ptr<EventLogChannel>(new SystemLogChannel(source));
    };
    channels.openSnmp = [](const ConfigurationManagement::SnmpNotification& settings) {
        return boost::shared_ptr<SnmpChannel>(new TrapChannel(settings));
    };
    return channels;
}

SystemTracerImpl::SystemTracerImpl(const TracerChannels& channels) : m_open(channels) {}

void SystemTracerImpl::ConfigureEventLog(const ConfigurationManagement::TraceSettings& settings)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_eventLogSettings = settings;
    // Closed before the new one is opened: if opening throws, the channel stays closed and the old
    // one does not run on under the new settings.
    m_eventLog.reset();
    if (settings.TraceState)
        m_eventLog = m_open.openEventLog(
            Common::MessageCatalogue::StringOr(kSourceNameText, u"Vornite Plate Marshal"));
}

void SystemTracerImpl::ConfigureSnmp(const ConfigurationManagement::SnmpNotification& settings)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_snmpSettings = settings;
    m_snmp.reset();
    if (!settings.CommonTrace.TraceState)
        return;
    // Unlike the event log, a failure here goes no further than the log, and m_snmp stays null.
    try {
        m_snmp = m_open.openSnmp(settings);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}

void SystemTracerImpl::Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text)
{
    boost::shared_ptr<EventLogChannel> eventLog;
    boost::shared_ptr<SnmpChannel> snmp;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // With a TraceLevel of 3, levels 3 and 4 pass and level 2 is held back. The SNMP pointer
        // below is taken without such a test.
        if (m_eventLog && level >= m_eventLogSettings.TraceLevel)
            eventLog = m_eventLog;
        snmp = m_snmp;
    }
    if (eventLog) {
        // With the built-in text, code 5 and text "x" give "Код ошибки: 5", a line break and "x".
        const std::u16string message = Core::TokenReplacer::Format2(
            Common::MessageCatalogue::StringOr(kMessageText, u"Код ошибки: {0}\n{1}"),
            Common::Format::UIntToText(code), text);
        eventLog->Write(level, source, kEventId, message);
    }
    if (snmp)
        snmp->Trace(level, source, code, text);
}

std::unique_ptr<SystemTracer> CreateSystemTracer() { return std::unique_ptr<SystemTracer>(new SystemTracerImpl); }

// m_tracer is declared before m_tracker, so it exists before the callback can be registered and
// outlives the tracker on destruction. Keep that order.
ConfiguredSystemTracer::ConfiguredSystemTracer(ComponentManagement::ComponentManager* manager,
                                               const TracerChannels& channels)
    : m_tracer(channels), m_tracker(manager, [this] { Apply(); })
{
    try {
        Apply();
    } catch (const Common::Error& e) {
        // The component starts without the event-log channel rather than not at all.
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
}

void ConfiguredSystemTracer::ConfigureEventLog(const ConfigurationManagement::TraceSettings& settings)
{
    m_tracer.ConfigureEventLog(settings);
}

void ConfiguredSystemTracer::ConfigureSnmp(const ConfigurationManagement::SnmpNotification& settings)
{
    m_tracer.ConfigureSnmp(settings);
}

void ConfiguredSystemTracer::Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text)
{
    m_tracer.Trace(level, source, code, text);
}

void ConfiguredSystemTracer::Apply()
{
    // Null without a configuration manager; the channels then stay as they are.
    const ConfigurationManagement::ConfigurationManager* configuration = m_tracker.Configuration();
    if (!configuration)
        return;
    boost::shared_ptr<ConfigurationManagement::GeneralConfiguration> general;
    try {
        general = boost::dynamic_pointer_cast<ConfigurationManagement::GeneralConfiguration>(
            ConfigurationManagement::GetConfigurationObject(*configuration, ConfigurationManagement::Category::kGeneral));
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
        return;
    }
    // The cast gives null when the object is of another type, and the current channels are kept.
    if (!general)
        return;
    // The SNMP channel is set even when the event log cannot be opened.
    Common::Error eventLogFailure;
    try {
        m_tracer.ConfigureEventLog(general->EventTrace.WindowsEventLog);
    } catch (const Common::Error& e) {
        eventLogFailure = e;
    }
    m_tracer.ConfigureSnmp(general->EventTrace.Snmp);
    // Thrown only now, after SNMP has been set, so that the caller still learns of the failure.
    if (eventLogFailure.IsFailure())
        throw eventLogFailure;
}

}  // namespace LogManagement
