#include "configuration/records/category_bodies.h"

#include "serialization/credential_pair.h"

#include <tuple>

namespace ConfigurationManagement {

using Detail::LoadCredentials;
using Detail::LoadNested;
using Detail::LoadValue;
using Detail::SaveCredentials;
using Detail::SaveNested;

bool operator==(const WolProxy& a, const WolProxy& b)
{
    return a.Host == b.Host && a.ProxyCredentials == b.ProxyCredentials;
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

Serializer& SaveWolProxy(Serializer& s, const WolProxy& r)
{
    s.Write("Host", r.Host);
    SaveCredentials(s, "ProxyCredentials", r.ProxyCredentials);
    return s;
}

Deserializer& LoadWolProxy(Deserializer& d, WolProxy& r)
{
    LoadValue(d, "Host", 3, r.Host);
    LoadCredentials(d, "ProxyCredentials", 3, r.ProxyCredentials);
    return d;
}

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

Serializer& SaveCentralizedConfiguration(Serializer& s, const CentralizedConfiguration& r)
{
    SaveNested(s, "Synchronization", kSubRecordVersion, r.Synchronization, SaveSynchronization);
    SaveNested(s, "CollectingLogs", kSubRecordVersion, r.CollectingLogs, SaveEventTrace);
    SaveCredentials(s, "DomainCredentials", r.DomainCredentials);
    Serialization::SerializerFieldScope proxies(s, "WolProxyList");
    SaveWolProxyList(s, r.WolProxyList);
    proxies.Close();
    SaveNested(s, "CustomerExperience", kSubRecordVersion, r.CustomerExperience, SaveCustomerExperience);
    return s;
}

Deserializer& LoadCentralizedConfiguration(Deserializer& d, CentralizedConfiguration& r)
{
    LoadNested(d, "Synchronization", 1, r.Synchronization, LoadSynchronization);
    LoadNested(d, "CollectingLogs", 1, r.CollectingLogs, LoadEventTrace);
    LoadCredentials(d, "DomainCredentials", 2, r.DomainCredentials);
    LoadNested(d, "WolProxyList", 3, r.WolProxyList, LoadWolProxyList);
    LoadNested(d, "CustomerExperience", 3, r.CustomerExperience, LoadCustomerExperience);
    return d;
}

Serializer& SaveManagedMachineConfiguration(Serializer& s, const ManagedMachineConfiguration& r)
{
    SaveNested(s, "MachineManagement", kSubRecordVersion, r.MachineManagement, SaveMachineManagement);
    return s;
}

Deserializer& LoadManagedMachineConfiguration(Deserializer& d, ManagedMachineConfiguration& r)
{
    LoadNested(d, "MachineManagement", 1, r.MachineManagement, LoadMachineManagement);
    return d;
}

Serializer& SaveStorageServerConfiguration(Serializer& s, const StorageServerConfiguration& r)
{
    s.Write("DatabasePath", r.DatabasePath);
    s.Write("ClientConnectionLimit", r.ClientConnectionLimit);
    s.Write("BackupQueueLimit", r.BackupQueueLimit);
    s.Write("CompactingTriggerThreshold", r.CompactingTriggerThreshold);
    s.Write("LocationFreeSpaceWarningPercentage", r.LocationFreeSpaceWarningPercentage);
    s.Write("LocationFreeSpaceWarningLimit", r.LocationFreeSpaceWarningLimit);
    s.Write("LocationFreeSpaceErrorLimit", r.LocationFreeSpaceErrorLimit);
    s.Write("LocationDatabaseFreeSpaceWarningLimit", r.LocationDatabaseFreeSpaceWarningLimit);
    s.Write("LocationDatabaseFreeSpaceErrorLimit", r.LocationDatabaseFreeSpaceErrorLimit);
    return s;
}

Deserializer& LoadStorageServerConfiguration(Deserializer& d, StorageServerConfiguration& r)
{
    LoadValue(d, "DatabasePath", 1, r.DatabasePath);
    LoadValue(d, "ClientConnectionLimit", 1, r.ClientConnectionLimit);
    LoadValue(d, "BackupQueueLimit", 1, r.BackupQueueLimit);
    LoadValue(d, "CompactingTriggerThreshold", 1, r.CompactingTriggerThreshold);
    LoadValue(d, "LocationFreeSpaceWarningPercentage", 1, r.LocationFreeSpaceWarningPercentage);
    LoadValue(d, "LocationFreeSpaceWarningLimit", 1, r.LocationFreeSpaceWarningLimit);
    LoadValue(d, "LocationFreeSpaceErrorLimit", 1, r.LocationFreeSpaceErrorLimit);
    LoadValue(d, "LocationDatabaseFreeSpaceWarningLimit", 1, r.LocationDatabaseFreeSpaceWarningLimit);
    LoadValue(d, "LocationDatabaseFreeSpaceErrorLimit", 1, r.LocationDatabaseFreeSpaceErrorLimit);
    return d;
}

}  // namespace ConfigurationManagement
