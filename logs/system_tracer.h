#pragma once
// The system tracer: messages forwarded to the machine's two notification channels, the
// system event log (syslog here) and SNMP traps, each on or off with its lowest level as the
// "EventTrace" settings of a configuration say.
//
// LogManagement::SystemTracerImpl forwards for one set of settings. Configuring a channel
// closes it and opens it again only when its TraceState is true. The event log gets each
// message of at least its TraceLevel as catalogue text 2290 "Код ошибки: {0}\n{1}" (the
// code in decimal, then the text on its own line), with the source number as category and
// event id 1, under the source name of catalogue text 1941; levels 1 and 2 are information,
// 3 a warning, 4 and 5 errors. The SNMP channel (subsystem 10's trap sender, trap source
// 100, the settings' Address and Community) gets every message and applies its own level.
//
// LogManagement::ConfiguredSystemTracer owns one and keeps it set to the General
// configuration (category 1) of the configuration manager (182): read at construction and
// again on every configuration-saved event (11, 1) of category 1 from the event manager
// (132); other categories change nothing.
//
// Threads. Any thread may trace while another reconfigures. The lock guards only the
// channels: a message is sent over the channels open when it came, outside the lock, so
// that a slow trap destination or system log stalls no other tracing thread.
//
// Failures. An event log that cannot be opened throws its Common::Error out of
// ConfigureEventLog and leaves the channel closed; the configured tracer logs that at
// level 1 at construction (the component starts without the channel) and returns it as
// the event handler's result on a save. A failure to send is dropped. An SNMP destination
// that does not resolve leaves the SNMP channel closed, logged at level 4.
#include "binding/component.h"
#include "common/error.h"
#include "configuration/configuration_manager.h"
#include "configuration/records/notification.h"
#include "configuration/records/trace_settings.h"
#include "logs/general_configuration_tracker.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace LogManagement {

class SystemTracer {
public:
    virtual ~SystemTracer() = default;
    virtual void ConfigureEventLog(const ConfigurationManagement::TraceSettings& settings) = 0;
    virtual void ConfigureSnmp(const ConfigurationManagement::SnmpNotification& settings) = 0;
    virtual void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) = 0;
};

// An open channel.
class EventLogChannel {
public:
    virtual ~EventLogChannel() = default;
    virtual void Write(uint32_t level, uint32_t category, uint32_t eventId, const std::u16string& text) = 0;
};

class SnmpChannel {
public:
    virtual ~SnmpChannel() = default;
    virtual void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) = 0;
};

// How channels are opened; each factory throws Common::Error when it cannot open one.
struct TracerChannels {
    // The event log for the source name: the system log by default.
    boost::function<boost::shared_ptr<EventLogChannel>(const std::u16string& source)> openEventLog;
    // The trap sender for the settings: subsystem 10's by default.
    boost::function<boost::shared_ptr<SnmpChannel>(const ConfigurationManagement::SnmpNotification& settings)>
        openSnmp;

    static TracerChannels System();
};

class SystemTracerImpl : public SystemTracer {
public:
    explicit SystemTracerImpl(const TracerChannels& channels = TracerChannels::System());

    void ConfigureEventLog(const ConfigurationManagement::TraceSettings& settings) override;
    void ConfigureSnmp(const ConfigurationManagement::SnmpNotification& settings) override;
    void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override;

private:
    const TracerChannels m_open;
    std::mutex m_lock;
    ConfigurationManagement::TraceSettings m_eventLogSettings;
    ConfigurationManagement::SnmpNotification m_snmpSettings;
    boost::shared_ptr<SnmpChannel> m_snmp;
    boost::shared_ptr<EventLogChannel> m_eventLog;
};

std::unique_ptr<SystemTracer> CreateSystemTracer();

class ConfiguredSystemTracer : public SystemTracer {
public:
    // Takes components 182 and 132 from the manager (either may be missing: then the
    // settings stay the defaults, or are never read again), subscribes and applies the
    // General configuration once.
    explicit ConfiguredSystemTracer(ComponentManagement::ComponentManager* manager,
                                    const TracerChannels& channels = TracerChannels::System());
    ~ConfiguredSystemTracer() override = default;
    ConfiguredSystemTracer(const ConfiguredSystemTracer&) = delete;
    ConfiguredSystemTracer& operator=(const ConfiguredSystemTracer&) = delete;

    void ConfigureEventLog(const ConfigurationManagement::TraceSettings& settings) override;
    void ConfigureSnmp(const ConfigurationManagement::SnmpNotification& settings) override;
    void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override;

private:
    // Throws the Common::Error of opening the event log.
    void Apply();

    SystemTracerImpl m_tracer;
    LogViewManagement::GeneralConfigurationTracker m_tracker;
};

}  // namespace LogManagement
