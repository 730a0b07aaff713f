#pragma once
// The settings not tied to one operation: tracing of events to one channel (the event log,
// SNMP, the collection of logs), one notification channel, the bounds of the agent's logs,
// the limits of synchronisation with the management server, the customer experience
// programme and the central management of the machine. The meanings of the numbers belong
// to the parts of the system that act on them; these records store and pass them.
//
// Writers and readers follow configuration/records/record_fields.h; none of these records
// changes the version.
#include "configuration/records/record_fields.h"

#include <cstdint>
#include <string>

namespace ConfigurationManagement {

// Its container chooses the defaults: (false, 3, true) in "WindowsEventLog" and in
// "CommonTrace", (true, 2, true) in "CollectingLogs".
struct TraceSettings {
    bool TraceState = false;
    uint32_t TraceLevel = 3;
    bool IsGlobalConfigurationUsed = true;

    TraceSettings() = default;
    TraceSettings(bool state, uint32_t level, bool global)
        : TraceState(state), TraceLevel(level), IsGlobalConfigurationUsed(global)
    {
    }
};

struct NotifySettings {
    bool Notify = false;
    uint32_t Commands = 23;
    std::u16string Target;
};

// Both fields from version 3.
struct LogCleanupRules {
    uint64_t MaxSize = 1048576;
    uint16_t PercentageToKeep = 95;
};

struct SynchronizationSettings {
    uint32_t MaxConnections = 0;
    uint32_t MaxWorkers = 0;
    uint32_t Period = 0;
    uint32_t PeriodHigh = 0;
    bool RealTimeMonitoring = false;
    bool SecondAttemptConnect = false;
    uint32_t OfflinePeriodThreshold = 0;
};

// From version 3.
struct CustomerExperienceSettings {
    bool ParticipateInVCEP = true;
};

struct MachineManagementSettings {
    bool CentralizedManaged = false;
    std::u16string ZdmHost;  // host of the central management server
};

bool operator==(const TraceSettings& a, const TraceSettings& b);
bool operator==(const NotifySettings& a, const NotifySettings& b);
bool operator==(const LogCleanupRules& a, const LogCleanupRules& b);
bool operator==(const SynchronizationSettings& a, const SynchronizationSettings& b);
bool operator==(const CustomerExperienceSettings& a, const CustomerExperienceSettings& b);
bool operator==(const MachineManagementSettings& a, const MachineManagementSettings& b);

Serializer& SaveEventTrace(Serializer& s, const TraceSettings& r);
Deserializer& LoadEventTrace(Deserializer& d, TraceSettings& r);
Serializer& SaveNotify(Serializer& s, const NotifySettings& r);
Deserializer& LoadNotify(Deserializer& d, NotifySettings& r);
Serializer& SaveLogCleanupRules(Serializer& s, const LogCleanupRules& r);
Deserializer& LoadLogCleanupRules(Deserializer& d, LogCleanupRules& r);
Serializer& SaveSynchronization(Serializer& s, const SynchronizationSettings& r);
Deserializer& LoadSynchronization(Deserializer& d, SynchronizationSettings& r);
Serializer& SaveCustomerExperience(Serializer& s, const CustomerExperienceSettings& r);
Deserializer& LoadCustomerExperience(Deserializer& d, CustomerExperienceSettings& r);
Serializer& SaveMachineManagement(Serializer& s, const MachineManagementSettings& r);
Deserializer& LoadMachineManagement(Deserializer& d, MachineManagementSettings& r);

CONFIGURATION_RECORD_IO(TraceSettings, SaveEventTrace, LoadEventTrace);
CONFIGURATION_RECORD_IO(NotifySettings, SaveNotify, LoadNotify);
CONFIGURATION_RECORD_IO(LogCleanupRules, SaveLogCleanupRules, LoadLogCleanupRules);
CONFIGURATION_RECORD_IO(SynchronizationSettings, SaveSynchronization, LoadSynchronization);
CONFIGURATION_RECORD_IO(CustomerExperienceSettings, SaveCustomerExperience, LoadCustomerExperience);
CONFIGURATION_RECORD_IO(MachineManagementSettings, SaveMachineManagement, LoadMachineManagement);

}  // namespace ConfigurationManagement
