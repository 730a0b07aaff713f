#include "configuration/records/category_bodies.h"

#include <tuple>

namespace ConfigurationManagement {

bool operator==(const WolProxy& a, const WolProxy& b)
{
    return a.Host == b.Host && a.ProxyCredentials == b.ProxyCredentials;
}
bool operator==(const ProtectionConfiguration& a, const ProtectionConfiguration& b)
{
    return a.Backup == b.Backup && a.Restore == b.Restore;
}
bool operator==(const GeneralConfiguration& a, const GeneralConfiguration& b)
{
    return a.EventTrace == b.EventTrace && a.LogCleanup == b.LogCleanup;
}
bool operator==(const CentralizedConfiguration& a, const CentralizedConfiguration& b)
{
    return std::tie(a.Synchronization, a.CollectingLogs, a.DomainCredentials, a.WolProxyList, a.CustomerExperience) ==
           std::tie(b.Synchronization, b.CollectingLogs, b.DomainCredentials, b.WolProxyList, b.CustomerExperience);
}
bool operator==(const ManagedMachineConfiguration& a, const ManagedMachineConfiguration& b)
{
    return a.MachineManagement == b.MachineManagement;
}
bool operator==(const StorageServerConfiguration& a, const StorageServerConfiguration& b)
{
    return std::tie(a.DatabasePath, a.ClientConnectionLimit, a.BackupQueueLimit, a.CompactingTriggerThreshold,
                    a.LocationFreeSpaceWarningPercentage, a.LocationFreeSpaceWarningLimit,
                    a.LocationFreeSpaceErrorLimit, a.LocationDatabaseFreeSpaceWarningLimit,
                    a.LocationDatabaseFreeSpaceErrorLimit) ==
           std::tie(b.DatabasePath, b.ClientConnectionLimit, b.BackupQueueLimit, b.CompactingTriggerThreshold,
                    b.LocationFreeSpaceWarningPercentage, b.LocationFreeSpaceWarningLimit,
                    b.LocationFreeSpaceErrorLimit, b.LocationDatabaseFreeSpaceWarningLimit,
                    b.LocationDatabaseFreeSpaceErrorLimit);
}

namespace {

template <class F, class R>
void WolProxyFields(F& f, R& r)
{
    f.Value("Host", 3, r.Host);
    f.Credentials("ProxyCredentials", 3, r.ProxyCredentials);
}

template <class F, class R>
void ProtectionFields(F& f, R& r)
{
    f.SubRecord("Backup", 1, r.Backup);
    f.SubRecord("Restore", 1, r.Restore);
}

template <class F, class R>
void GeneralFields(F& f, R& r)
{
    f.SubRecord("EventTrace", 1, r.EventTrace);
    f.SubRecord("LogCleanupRules", 3, r.LogCleanup);
}

template <class F, class R>
void CentralizedFields(F& f, R& r)
{
    f.SubRecord("Synchronization", 1, r.Synchronization);
    f.SubRecord("CollectingLogs", 1, r.CollectingLogs);
    f.Credentials("DomainCredentials", 2, r.DomainCredentials);
    f.Items("WolProxyList", 3, r.WolProxyList);
    f.SubRecord("CustomerExperience", 3, r.CustomerExperience);
}

template <class F, class R>
void ManagedMachineFields(F& f, R& r)
{
    f.SubRecord("MachineManagement", 1, r.MachineManagement);
}

template <class F, class R>
void StorageServerFields(F& f, R& r)
{
    f.Value("DatabasePath", 1, r.DatabasePath);
    f.Value("ClientConnectionLimit", 1, r.ClientConnectionLimit);
    f.Value("BackupQueueLimit", 1, r.BackupQueueLimit);
    f.Value("CompactingTriggerThreshold", 1, r.CompactingTriggerThreshold);
    f.Value("LocationFreeSpaceWarningPercentage", 1, r.LocationFreeSpaceWarningPercentage);
    f.Value("LocationFreeSpaceWarningLimit", 1, r.LocationFreeSpaceWarningLimit);
    f.Value("LocationFreeSpaceErrorLimit", 1, r.LocationFreeSpaceErrorLimit);
    f.Value("LocationDatabaseFreeSpaceWarningLimit", 1, r.LocationDatabaseFreeSpaceWarningLimit);
    f.Value("LocationDatabaseFreeSpaceErrorLimit", 1, r.LocationDatabaseFreeSpaceErrorLimit);
}

}  // namespace

CONFIGURATION_RECORD_FUNCTIONS(ProtectionConfiguration, SaveProtectionRecord, LoadProtectionRecord, ProtectionFields)
CONFIGURATION_RECORD_FUNCTIONS(GeneralConfiguration, SaveGeneralRecord, LoadGeneralRecord, GeneralFields)
CONFIGURATION_RECORD_FUNCTIONS(WolProxy, SaveWolProxy, LoadWolProxy, WolProxyFields)
CONFIGURATION_RECORD_FUNCTIONS(CentralizedConfiguration, SaveCentralizedConfiguration, LoadCentralizedConfiguration,
                               CentralizedFields)
CONFIGURATION_RECORD_FUNCTIONS(ManagedMachineConfiguration, SaveManagedMachineConfiguration,
                               LoadManagedMachineConfiguration, ManagedMachineFields)
CONFIGURATION_RECORD_FUNCTIONS(StorageServerConfiguration, SaveStorageServerConfiguration,
                               LoadStorageServerConfiguration, StorageServerFields)

Serializer& SaveWolProxyList(Serializer& s, const std::list<WolProxy>& list)
{
    Serialization::Save(s, list);
    return s;
}

Deserializer& LoadWolProxyList(Deserializer& d, std::list<WolProxy>& list)
{
    Serialization::Load(d, list);
    return d;
}

}  // namespace ConfigurationManagement
