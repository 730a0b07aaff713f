#pragma once
// The bodies of the five configuration categories, the content of their "impl" field:
// ProtectionConfiguration (category 0: the backup and restore options), GeneralConfiguration
// (category 1: tracing to the event log and SNMP, the bounds of the agent's logs),
// CentralizedConfiguration (category 2: synchronisation limits, the collection of logs, the
// domain account, the wake-on-LAN proxies, the customer experience programme),
// ManagedMachineConfiguration (category 3: whether and by which server the machine is
// managed centrally) and StorageServerConfiguration (category 4: the settings of a storage
// server). A freshly made object holds the values a category starts from.
//
// Writers and readers follow configuration/records/record_fields.h. The Protection and
// General bodies write their members under version 3; "Backup", "Restore" and "EventTrace"
// are required from version 1, "LogCleanupRules" from version 3. The Centralized and
// ManagedMachine bodies write their nested records under version 3 and "DomainCredentials"
// and "WolProxyList" under the word in force; settings stored under version 1 may lack
// "DomainCredentials", "WolProxyList" and "CustomerExperience", those stored under version 2
// the last two. The StorageServer body has no version of its own: its nine fields are
// written under, and read at, the version of the field that holds it.
//
// The proxy list is "list" with one "item" per proxy, each written under version 3. Its
// reader empties the list and appends one proxy per "item"; it has no guard of its own, so
// a failure inside passes on at once and leaves the proxies read so far in the list.
#include "common/credentials.h"
#include "configuration/records/backup_options.h"
#include "configuration/records/category.h"
#include "configuration/records/configuration_base.h"
#include "configuration/records/notification.h"
#include "configuration/records/record_fields.h"
#include "configuration/records/trace_settings.h"
#include "serialization/generic_forms.h"

#include <cstdint>
#include <list>
#include <string>

namespace ConfigurationManagement {

// Both fields from version 3.
struct WolProxy {
    std::string Host;
    Common::Credentials ProxyCredentials;
};

struct ProtectionConfiguration : ConfigurationBase {
    uint32_t GetCategory() const override { return Category::kProtection; }

    BackupOptions Backup;
    RestoreOptions Restore;
};

struct GeneralConfiguration : ConfigurationBase {
    uint32_t GetCategory() const override { return Category::kGeneral; }

    EventTraceOptions EventTrace;
    LogCleanupRules LogCleanup;  // from version 3
};

struct CentralizedConfiguration : ConfigurationBase {
    uint32_t GetCategory() const override { return Category::kCentralized; }

    SynchronizationSettings Synchronization;
    TraceSettings CollectingLogs{true, 2, true};
    Common::Credentials DomainCredentials;  // from version 2
    std::list<WolProxy> WolProxyList;       // from version 3
    CustomerExperienceSettings CustomerExperience;
};

struct ManagedMachineConfiguration : ConfigurationBase {
    uint32_t GetCategory() const override { return Category::kManagedMachine; }

    MachineManagementSettings MachineManagement;
};

struct StorageServerConfiguration : ConfigurationBase {
    uint32_t GetCategory() const override { return Category::kStorageServer; }

    std::u16string DatabasePath;
    uint32_t ClientConnectionLimit = 0;
    uint32_t BackupQueueLimit = 0;
    uint32_t CompactingTriggerThreshold = 0;
    uint32_t LocationFreeSpaceWarningPercentage = 0;
    uint32_t LocationFreeSpaceWarningLimit = 0;
    uint32_t LocationFreeSpaceErrorLimit = 0;
    uint32_t LocationDatabaseFreeSpaceWarningLimit = 0;
    uint32_t LocationDatabaseFreeSpaceErrorLimit = 0;
};

bool operator==(const WolProxy& a, const WolProxy& b);
bool operator==(const ProtectionConfiguration& a, const ProtectionConfiguration& b);
bool operator==(const GeneralConfiguration& a, const GeneralConfiguration& b);
bool operator==(const CentralizedConfiguration& a, const CentralizedConfiguration& b);
bool operator==(const ManagedMachineConfiguration& a, const ManagedMachineConfiguration& b);
bool operator==(const StorageServerConfiguration& a, const StorageServerConfiguration& b);

Serializer& SaveWolProxy(Serializer& s, const WolProxy& r);
Deserializer& LoadWolProxy(Deserializer& d, WolProxy& r);
Serializer& SaveWolProxyList(Serializer& s, const std::list<WolProxy>& list);
Deserializer& LoadWolProxyList(Deserializer& d, std::list<WolProxy>& list);

Serializer& SaveProtectionRecord(Serializer& s, const ProtectionConfiguration& r);
Deserializer& LoadProtectionRecord(Deserializer& d, ProtectionConfiguration& r);
Serializer& SaveGeneralRecord(Serializer& s, const GeneralConfiguration& r);
Deserializer& LoadGeneralRecord(Deserializer& d, GeneralConfiguration& r);

Serializer& SaveCentralizedConfiguration(Serializer& s, const CentralizedConfiguration& r);
Deserializer& LoadCentralizedConfiguration(Deserializer& d, CentralizedConfiguration& r);
// The names the configuration manager's category writer uses for the same body.
inline Serializer& SaveCentralizedRecord(Serializer& s, const CentralizedConfiguration& r)
{
    return SaveCentralizedConfiguration(s, r);
}
inline Deserializer& LoadCentralizedRecord(Deserializer& d, CentralizedConfiguration& r)
{
    return LoadCentralizedConfiguration(d, r);
}

Serializer& SaveManagedMachineConfiguration(Serializer& s, const ManagedMachineConfiguration& r);
Deserializer& LoadManagedMachineConfiguration(Deserializer& d, ManagedMachineConfiguration& r);
Serializer& SaveStorageServerConfiguration(Serializer& s, const StorageServerConfiguration& r);
Deserializer& LoadStorageServerConfiguration(Deserializer& d, StorageServerConfiguration& r);

CONFIGURATION_RECORD_IO(WolProxy, SaveWolProxy, LoadWolProxy);
CONFIGURATION_RECORD_IO(ProtectionConfiguration, SaveProtectionRecord, LoadProtectionRecord);
CONFIGURATION_RECORD_IO(GeneralConfiguration, SaveGeneralRecord, LoadGeneralRecord);
CONFIGURATION_RECORD_IO(CentralizedConfiguration, SaveCentralizedConfiguration, LoadCentralizedConfiguration);
CONFIGURATION_RECORD_IO(ManagedMachineConfiguration, SaveManagedMachineConfiguration, LoadManagedMachineConfiguration);
CONFIGURATION_RECORD_IO(StorageServerConfiguration, SaveStorageServerConfiguration, LoadStorageServerConfiguration);

}  // namespace ConfigurationManagement

namespace Serialization {

// A proxy as an "item" of the generic list form: a record of version 3.
template <>
struct Form<ConfigurationManagement::WolProxy> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = ConfigurationManagement::kSubRecordVersion;
    static void Save(Serializer& s, const ConfigurationManagement::WolProxy& v) { SaveWolProxy(s, v); }
    static void Load(Deserializer& d, ConfigurationManagement::WolProxy& v) { LoadWolProxy(d, v); }
};

}  // namespace Serialization
