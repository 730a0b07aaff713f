#include "configuration/records/trace_settings.h"

#include <tuple>

namespace ConfigurationManagement {

using Detail::LoadValue;

bool operator==(const TraceSettings& a, const TraceSettings& b)
{
    return std::tie(a.TraceState, a.TraceLevel, a.IsGlobalConfigurationUsed) ==
           std::tie(b.TraceState, b.TraceLevel, b.IsGlobalConfigurationUsed);
}
bool operator==(const NotifySettings& a, const NotifySettings& b)
{
    return std::tie(a.Notify, a.Commands, a.Target) == std::tie(b.Notify, b.Commands, b.Target);
}
bool operator==(const LogCleanupRules& a, const LogCleanupRules& b)
{
    return a.MaxSize == b.MaxSize && a.PercentageToKeep == b.PercentageToKeep;
}
bool operator==(const SynchronizationSettings& a, const SynchronizationSettings& b)
{
    return std::tie(a.MaxConnections, a.MaxWorkers, a.Period, a.PeriodHigh, a.RealTimeMonitoring,
                    a.SecondAttemptConnect, a.OfflinePeriodThreshold) ==
           std::tie(b.MaxConnections, b.MaxWorkers, b.Period, b.PeriodHigh, b.RealTimeMonitoring,
                    b.SecondAttemptConnect, b.OfflinePeriodThreshold);
}
bool operator==(const CustomerExperienceSettings& a, const CustomerExperienceSettings& b)
{
    return a.ParticipateInVCEP == b.ParticipateInVCEP;
}
bool operator==(const MachineManagementSettings& a, const MachineManagementSettings& b)
{
    return a.CentralizedManaged == b.CentralizedManaged && a.ZdmHost == b.ZdmHost;
}

Serializer& SaveEventTrace(Serializer& s, const TraceSettings& r)
{
    s.Write("TraceState", r.TraceState);
    s.Write("TraceLevel", r.TraceLevel);
    s.Write("IsGlobalConfigurationUsed", r.IsGlobalConfigurationUsed);
    return s;
}

Deserializer& LoadEventTrace(Deserializer& d, TraceSettings& r)
{
    LoadValue(d, "TraceState", 1, r.TraceState);
    LoadValue(d, "TraceLevel", 1, r.TraceLevel);
    LoadValue(d, "IsGlobalConfigurationUsed", 1, r.IsGlobalConfigurationUsed);
    return d;
}

Serializer& SaveNotify(Serializer& s, const NotifySettings& r)
{
    s.Write("Notify", r.Notify);
    s.Write("Commands", r.Commands);
    s.Write("Target", r.Target);
    return s;
}

Deserializer& LoadNotify(Deserializer& d, NotifySettings& r)
{
    LoadValue(d, "Notify", 1, r.Notify);
    LoadValue(d, "Commands", 1, r.Commands);
    LoadValue(d, "Target", 1, r.Target);
    return d;
}

Serializer& SaveLogCleanupRules(Serializer& s, const LogCleanupRules& r)
{
    s.Write("MaxSize", r.MaxSize);
    s.Write("PercentageToKeep", r.PercentageToKeep);
    return s;
}

Deserializer& LoadLogCleanupRules(Deserializer& d, LogCleanupRules& r)
{
    LoadValue(d, "MaxSize", 3, r.MaxSize);
    LoadValue(d, "PercentageToKeep", 3, r.PercentageToKeep);
    return d;
}

Serializer& SaveSynchronization(Serializer& s, const SynchronizationSettings& r)
{
    s.Write("MaxConnections", r.MaxConnections);
    s.Write("MaxWorkers", r.MaxWorkers);
    s.Write("Period", r.Period);
    s.Write("PeriodHigh", r.PeriodHigh);
    s.Write("RealTimeMonitoring", r.RealTimeMonitoring);
    s.Write("SecondAttemptConnect", r.SecondAttemptConnect);
    s.Write("OfflinePeriodThreshold", r.OfflinePeriodThreshold);
    return s;
}

Deserializer& LoadSynchronization(Deserializer& d, SynchronizationSettings& r)
{
    LoadValue(d, "MaxConnections", 1, r.MaxConnections);
    LoadValue(d, "MaxWorkers", 1, r.MaxWorkers);
    LoadValue(d, "Period", 1, r.Period);
    LoadValue(d, "PeriodHigh", 1, r.PeriodHigh);
    LoadValue(d, "RealTimeMonitoring", 1, r.RealTimeMonitoring);
    LoadValue(d, "SecondAttemptConnect", 1, r.SecondAttemptConnect);
    LoadValue(d, "OfflinePeriodThreshold", 1, r.OfflinePeriodThreshold);
    return d;
}

Serializer& SaveCustomerExperience(Serializer& s, const CustomerExperienceSettings& r)
{
    s.Write("ParticipateInVCEP", r.ParticipateInVCEP);
    return s;
}

Deserializer& LoadCustomerExperience(Deserializer& d, CustomerExperienceSettings& r)
{
    LoadValue(d, "ParticipateInVCEP", 3, r.ParticipateInVCEP);
    return d;
}

Serializer& SaveMachineManagement(Serializer& s, const MachineManagementSettings& r)
{
    s.Write("CentralizedManaged", r.CentralizedManaged);
    s.Write("ZdmHost", r.ZdmHost);
    return s;
}

Deserializer& LoadMachineManagement(Deserializer& d, MachineManagementSettings& r)
{
    LoadValue(d, "CentralizedManaged", 1, r.CentralizedManaged);
    LoadValue(d, "ZdmHost", 1, r.ZdmHost);
    return d;
}

}  // namespace ConfigurationManagement
