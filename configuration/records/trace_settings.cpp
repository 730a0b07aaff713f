#include "configuration/records/trace_settings.h"

#include <tuple>

namespace ConfigurationManagement {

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

namespace {

template <class F, class R>
void TraceFields(F& f, R& r)
{
    f.Value("TraceState", 1, r.TraceState);
    f.Value("TraceLevel", 1, r.TraceLevel);
    f.Value("IsGlobalConfigurationUsed", 1, r.IsGlobalConfigurationUsed);
}

template <class F, class R>
void NotifyFields(F& f, R& r)
{
    f.Value("Notify", 1, r.Notify);
    f.Value("Commands", 1, r.Commands);
    f.Value("Target", 1, r.Target);
}

template <class F, class R>
void LogCleanupFields(F& f, R& r)
{
    f.Value("MaxSize", 3, r.MaxSize);
    f.Value("PercentageToKeep", 3, r.PercentageToKeep);
}

template <class F, class R>
void SynchronizationFields(F& f, R& r)
{
    f.Value("MaxConnections", 1, r.MaxConnections);
    f.Value("MaxWorkers", 1, r.MaxWorkers);
    f.Value("Period", 1, r.Period);
    f.Value("PeriodHigh", 1, r.PeriodHigh);
    f.Value("RealTimeMonitoring", 1, r.RealTimeMonitoring);
    f.Value("SecondAttemptConnect", 1, r.SecondAttemptConnect);
    f.Value("OfflinePeriodThreshold", 1, r.OfflinePeriodThreshold);
}

template <class F, class R>
void CustomerExperienceFields(F& f, R& r)
{
    f.Value("ParticipateInVCEP", 3, r.ParticipateInVCEP);
}

template <class F, class R>
void MachineManagementFields(F& f, R& r)
{
    f.Value("CentralizedManaged", 1, r.CentralizedManaged);
    f.Value("ZdmHost", 1, r.ZdmHost);
}

}  // namespace

CONFIGURATION_RECORD_FUNCTIONS(TraceSettings, SaveEventTrace, LoadEventTrace, TraceFields)
CONFIGURATION_RECORD_FUNCTIONS(NotifySettings, SaveNotify, LoadNotify, NotifyFields)
CONFIGURATION_RECORD_FUNCTIONS(LogCleanupRules, SaveLogCleanupRules, LoadLogCleanupRules, LogCleanupFields)
CONFIGURATION_RECORD_FUNCTIONS(SynchronizationSettings, SaveSynchronization, LoadSynchronization,
                               SynchronizationFields)
CONFIGURATION_RECORD_FUNCTIONS(CustomerExperienceSettings, SaveCustomerExperience, LoadCustomerExperience,
                               CustomerExperienceFields)
CONFIGURATION_RECORD_FUNCTIONS(MachineManagementSettings, SaveMachineManagement, LoadMachineManagement,
                               MachineManagementFields)

}  // namespace ConfigurationManagement
