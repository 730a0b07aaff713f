#pragma once
// Every configuration sub-record, the period and the proxy list as one table, for the tests
// and the fuzz target: each row names the record, the field its container writes it in,
// its writer and reader, the object as constructed and a filled object whose members
// differ from that (a few nested texts stay empty), with the extreme values of the integer
// types and texts that XML must escape. Every password of a filled object holds kClearPasswordMark, so that a test can
// look for it in what was written. Tests only.
#include "configuration/records/category_bodies.h"
#include "configuration/records/configuration_saved_event.h"
#include "configuration/records/notification.h"
#include "configuration/records/operation_settings.h"
#include "configuration/records/option_parts.h"
#include "configuration/records/step_settings.h"
#include "configuration/records/task_failure_handling.h"
#include "configuration/records/trace_settings.h"
#include "core/records/period.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ConfigurationTesting {

using namespace ConfigurationManagement;

const char kClearPasswordMark[] = "clear-pw";

// One record object, whatever its type.
class Record {
public:
    virtual ~Record() = default;
    virtual void Save(Serializer& s) const = 0;
    virtual void Load(Deserializer& d) = 0;
    virtual bool Equals(const Record& other) const = 0;
    virtual std::unique_ptr<Record> Clone() const = 0;
};

template <class T>
class TypedRecord : public Record {
public:
    typedef Serializer& (*Writer)(Serializer&, const T&);
    typedef Deserializer& (*Reader)(Deserializer&, T&);

    TypedRecord(const T& value, Writer write, Reader read) : Value(value), m_write(write), m_read(read) {}

    void Save(Serializer& s) const override { m_write(s, Value); }
    void Load(Deserializer& d) override { m_read(d, Value); }
    bool Equals(const Record& other) const override
    {
        auto* o = dynamic_cast<const TypedRecord*>(&other);
        return o && o->Value == Value;
    }
    std::unique_ptr<Record> Clone() const override { return std::make_unique<TypedRecord>(*this); }

    T Value;

private:
    Writer m_write;
    Reader m_read;
};

// The value of a record object of a known type.
template <class T>
T& ValueOf(Record& r)
{
    return dynamic_cast<TypedRecord<T>&>(r).Value;
}

struct RecordCase {
    std::string Name;   // unique: the type, and the container where the defaults differ
    std::string Field;  // the field its container writes it in
    std::unique_ptr<Record> Default;
    std::unique_ptr<Record> Filled;
};

template <class T>
RecordCase MakeCase(const std::string& name, const std::string& field, typename TypedRecord<T>::Writer write,
                    typename TypedRecord<T>::Reader read, const T& defaults, const T& filled)
{
    return RecordCase{name, field, std::make_unique<TypedRecord<T>>(defaults, write, read),
                      std::make_unique<TypedRecord<T>>(filled, write, read)};
}

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

inline Common::Credentials FilledCredentials(const char16_t* user)
{
    return Common::Credentials{user, u"clear-pw \u00FC<&>\"" + std::u16string(user)};
}

inline TraceSettings FilledTrace() { return TraceSettings(true, kMax32, false); }

inline NotifySettings FilledNotify()
{
    NotifySettings r;
    r.Notify = true;
    r.Commands = kMax32;
    r.Target = u"ops@example.com; \u00E9quipe";
    return r;
}

inline SnmpNotification FilledSnmp()
{
    SnmpNotification r;
    r.CommonTrace = TraceSettings(true, 0, false);
    r.Address = u"192.0.2.7";
    r.Community = u"pub<l>ic";
    return r;
}

inline EmailNotification FilledEmail()
{
    EmailNotification r;
    r.CommonNotify = FilledNotify();
    r.From = u"agent@example.com";
    r.LogOnToIncoming = true;
    r.IncomingServerAddress = u"pop.example.com";
    r.IncomingServerPort = 0;
    r.IncomingServerLogon = FilledCredentials(u"pop-user");
    r.UseSpecifiedOutgoing = true;
    r.OutgoingServerAddress = u"smtp.example.com";
    r.OutgoingServerPort = kMax32;
    r.OutgoingServerLogon = FilledCredentials(u"DOMAIN\\smtp");
    r.Encryption = kMax32;
    r.Subject = u"Backup \U0001F4BE done & <checked>";
    return r;
}

inline FtpConnectionSettings FilledFtp()
{
    FtpConnectionSettings r;
    r.ConnectionMode = kMax32;
    r.ServerCommandPort = 70000;  // not range-checked
    return r;
}

inline CommandSettings FilledCommand(const char16_t* command)
{
    CommandSettings r;
    r.Command = command;
    r.CommandArguments = u"/c \"echo <a & b>\"";
    r.WorkingDirectory = u"C:\\Program Files\\\u00C4gent";
    r.WaitCommandComplete = false;
    r.ContinueOnCommandError = true;
    return r;
}

inline ReattemptSettings FilledReattempt()
{
    ReattemptSettings r;
    r.SilentMode = true;
    r.ReattemptOnError = false;
    r.ReattemptTimeFrame = TaskManagement::Period(TaskManagement::PeriodUnit::kDays, kMax32);
    r.ReattemptsCount = kMax32;
    return r;
}

inline WolProxy FilledProxy(const char* host)
{
    WolProxy r;
    r.Host = host;
    r.ProxyCredentials = FilledCredentials(u"wol");
    return r;
}

inline std::vector<RecordCase> AllRecords()
{
    std::vector<RecordCase> cases;

    {
        ArchiveProtectionSettings f;
        f.UsePassword = true;
        f.Password = u"clear-pw \u00E4\U0001F511 <&>";
        f.Algorithm = kMax32;
        cases.push_back(MakeCase("ArchiveProtectionSettings", "ArchiveProtection", SaveArchiveProtection,
                                 LoadArchiveProtection, ArchiveProtectionSettings(), f));
    }
    {
        CompressionSettings f;
        f.Level = 0;
        cases.push_back(MakeCase("CompressionSettings", "CompressionLevel", SaveCompression, LoadCompression,
                                 CompressionSettings(), f));
    }
    cases.push_back(MakeCase("PrioritySettings (backup)", "BackupPriority", SavePriority, LoadPriority,
                             PrioritySettings(), PrioritySettings(kMax32)));
    cases.push_back(MakeCase("PrioritySettings (restore)", "RestorePriority", SavePriority, LoadPriority,
                             PrioritySettings(PrioritySettings::kRestoreDefault), PrioritySettings(0)));
    {
        SpeedSettings f;
        f.Mode = kMax32;
        f.Value = 0;
        cases.push_back(MakeCase("SpeedSettings", "DiskSpeed", SaveSpeed, LoadSpeed, SpeedSettings(), f));
    }
    {
        VolumeSnapshotSettings f;
        f.UseMultiVolumeSnapshot = false;
        f.UseVolumeShadowService = true;
        f.UseNativeVssProvider = true;
        cases.push_back(MakeCase("VolumeSnapshotSettings", "Volumes", SaveVolumeSnapshot, LoadVolumeSnapshot,
                                 VolumeSnapshotSettings(), f));
    }
    {
        FileLevelSnapshotSettings f;
        f.Mode = kMax32;
        cases.push_back(MakeCase("FileLevelSnapshotSettings", "FileLevelBackupSnapshot", SaveFileLevelSnapshot,
                                 LoadFileLevelSnapshot, FileLevelSnapshotSettings(), f));
    }
    {
        IncrementalBackupSettings f;
        f.FastBackup = false;
        cases.push_back(MakeCase("IncrementalBackupSettings", "IncrementalBackup", SaveIncrementalBackup,
                                 LoadIncrementalBackup, IncrementalBackupSettings(), f));
    }
    {
        ArchiveSplittingSettings f;
        f.SplitSize = std::numeric_limits<int64_t>::min();
        cases.push_back(MakeCase("ArchiveSplittingSettings", "ArchiveSplitting", SaveArchiveSplitting,
                                 LoadArchiveSplitting, ArchiveSplittingSettings(), f));
    }
    {
        SnapshotStorageSettings f;
        f.StoragePath = u"\\\\?\\Volume{1}\\snap \U0001F600";
        f.AbsoluteSize = kMax32;
        f.RelativeSize = kMax32;
        cases.push_back(MakeCase("SnapshotStorageSettings", "SnapshotStorage", SaveSnapshotStorage,
                                 LoadSnapshotStorage, SnapshotStorageSettings(), f));
    }
    {
        SecurityPreservationSettings f;
        f.PreserveSecuritySettings = false;
        cases.push_back(MakeCase("SecurityPreservationSettings", "FilesSecurity", SaveSecurityPreservation,
                                 LoadSecurityPreservation, SecurityPreservationSettings(), f));
    }
    {
        VMPowerSettings f;
        f.PowerOffBeforeStart = true;
        f.PowerOnAfterFinish = true;
        cases.push_back(
            MakeCase("VMPowerSettings", "VMPowerManagement", SaveVMPower, LoadVMPower, VMPowerSettings(), f));
    }
    cases.push_back(MakeCase("FtpConnectionSettings", "FtpConfiguration", SaveFtpConnection, LoadFtpConnection,
                             FtpConnectionSettings(), FilledFtp()));

    cases.push_back(MakeCase("CommandSettings", "PreCommands", SaveCommand, LoadCommand, CommandSettings(),
                             FilledCommand(u"cmd.exe")));
    cases.push_back(MakeCase("ReattemptSettings", "ErrorHandling", SaveReattempt, LoadReattempt, ReattemptSettings(),
                             FilledReattempt()));
    {
        DualDestinationSettings f;
        f.UseDualDestination = true;
        f.Path = u"\\\\server\\share\\staging";
        f.DeleteWhen = kMax32;
        f.LocationCredentials = FilledCredentials(u"DOMAIN\\backup");
        f.DualDestinationType = kMax32;
        cases.push_back(MakeCase("DualDestinationSettings", "IntermediateLocation", SaveDualDestination,
                                 LoadDualDestination, DualDestinationSettings(), f));
    }
    {
        WaitConditionSettings f;
        f.WaitUntilMet = false;
        f.RunAnyway = true;
        f.RunAnywayAfterPeriod = TaskManagement::Period(TaskManagement::PeriodUnit::kMinutes, 0);
        cases.push_back(MakeCase("WaitConditionSettings", "TaskStartConditions", SaveWaitConditions,
                                 LoadWaitConditions, WaitConditionSettings(), f));
    }

    cases.push_back(MakeCase("TraceSettings", "WindowsEventLog", SaveEventTrace, LoadEventTrace, TraceSettings(),
                             FilledTrace()));
    cases.push_back(
        MakeCase("NotifySettings", "Winpopup", SaveNotify, LoadNotify, NotifySettings(), FilledNotify()));
    {
        LogCleanupRules f;
        f.MaxSize = std::numeric_limits<uint64_t>::max();
        f.PercentageToKeep = 65535;
        cases.push_back(MakeCase("LogCleanupRules", "LogCleanupRules", SaveLogCleanupRules, LoadLogCleanupRules,
                                 LogCleanupRules(), f));
    }
    {
        SynchronizationSettings f;
        f.MaxConnections = kMax32;
        f.MaxWorkers = kMax32;
        f.Period = kMax32;
        f.PeriodHigh = kMax32;
        f.RealTimeMonitoring = true;
        f.SecondAttemptConnect = true;
        f.OfflinePeriodThreshold = kMax32;
        cases.push_back(MakeCase("SynchronizationSettings", "Synchronization", SaveSynchronization,
                                 LoadSynchronization, SynchronizationSettings(), f));
    }
    {
        CustomerExperienceSettings f;
        f.ParticipateInVCEP = false;
        cases.push_back(MakeCase("CustomerExperienceSettings", "CustomerExperience", SaveCustomerExperience,
                                 LoadCustomerExperience, CustomerExperienceSettings(), f));
    }
    {
        MachineManagementSettings f;
        f.CentralizedManaged = true;
        f.ZdmHost = u"zdm.example.com";
        cases.push_back(MakeCase("MachineManagementSettings", "MachineManagement", SaveMachineManagement,
                                 LoadMachineManagement, MachineManagementSettings(), f));
    }
    {
        StorageServerConfiguration f;
        f.DatabasePath = u"D:\\Storage\\db";
        f.ClientConnectionLimit = kMax32;
        f.BackupQueueLimit = kMax32;
        f.CompactingTriggerThreshold = kMax32;
        f.LocationFreeSpaceWarningPercentage = kMax32;
        f.LocationFreeSpaceWarningLimit = kMax32;
        f.LocationFreeSpaceErrorLimit = kMax32;
        f.LocationDatabaseFreeSpaceWarningLimit = kMax32;
        f.LocationDatabaseFreeSpaceErrorLimit = kMax32;
        cases.push_back(MakeCase("StorageServerConfiguration", "impl", SaveStorageServerConfiguration,
                                 LoadStorageServerConfiguration, StorageServerConfiguration(), f));
    }
    {
        ConfigurationSavedEventData f;
        f.ConfigurationType = kMax32;
        cases.push_back(MakeCase("ConfigurationSavedEventData", "PackedObject", SaveConfigurationType,
                                 LoadConfigurationType, ConfigurationSavedEventData(), f));
    }

    {
        TaskFailureHandling f;
        f.ContinueExecuting = false;
        f.RetryFailedTask = true;
        f.RetryAttempts = kMax32;
        f.PeriodBetweenRetryAttempts = TaskManagement::Period(TaskManagement::PeriodUnit::kDays, 7);
        cases.push_back(MakeCase("TaskFailureHandling", "TaskFailureHandling", SaveTaskFailureHandling,
                                 LoadTaskFailureHandling, TaskFailureHandling(), f));
    }
    {
        BackupErrorHandling f;
        f.CommonErrorHandling = FilledReattempt();
        f.IgnoreBadSectors = true;
        cases.push_back(MakeCase("BackupErrorHandling", "ErrorHandling", SaveBackupErrorHandling,
                                 LoadBackupErrorHandling, BackupErrorHandling(), f));
    }

    cases.push_back(MakeCase("SnmpNotification", "SnmpNotifications", SaveSnmpNotification, LoadSnmpNotification,
                             SnmpNotification(), FilledSnmp()));
    cases.push_back(MakeCase("EmailNotification", "Email", SaveEmailNotification, LoadEmailNotification,
                             EmailNotification(), FilledEmail()));
    {
        EventTraceOptions f;
        f.WindowsEventLog = FilledTrace();
        f.Snmp = FilledSnmp();
        cases.push_back(MakeCase("EventTraceOptions", "EventTrace", SaveEventTraceOptions, LoadEventTraceOptions,
                                 EventTraceOptions(), f));
    }
    {
        Notification f;
        f.Winpopup = FilledNotify();
        f.Winpopup.Target = u"";
        f.Email = FilledEmail();
        cases.push_back(
            MakeCase("Notification", "Notification", SaveNotification, LoadNotification, Notification(), f));
    }

    {
        BackupFilesSecurity f;
        f.CommonSecurityConfiguration.PreserveSecuritySettings = false;
        f.StoreAsDecrypted = true;
        cases.push_back(MakeCase("BackupFilesSecurity", "FilesSecurity", SaveBackupFilesSecurity,
                                 LoadBackupFilesSecurity, BackupFilesSecurity(), f));
    }
    {
        BackupAdditional f;
        f.OverwriteDataOnTape = true;
        f.AskForFirstMedia = false;
        f.ResetArchiveBit = true;
        f.SyntheticBackup = true;
        f.WakeOnLan = true;
        f.DismountMedia = true;
        f.MediaSelectionRule = kMax32;
        f.DisableDedupeAtSource = true;
        f.RebootAfterOperation = true;
        f.DeleteOldSlicesDuringBackup = true;
        f.FtpConfiguration = FilledFtp();
        cases.push_back(MakeCase("BackupAdditional", "Additional", SaveBackupAdditional, LoadBackupAdditional,
                                 BackupAdditional(), f));
    }
    {
        RestoreAdditional f;
        f.SetCurrentDateTime = false;
        f.ValidateBackupBefore = true;
        f.CheckFileSystemAfter = true;
        f.ChangeSIDAfter = true;
        f.SilentReboot = true;
        f.RebootAfterOperation = true;
        f.RunBareMetalRestoreTask = false;
        f.FtpConfiguration = FilledFtp();
        cases.push_back(MakeCase("RestoreAdditional", "Additional", SaveRestoreAdditional, LoadRestoreAdditional,
                                 RestoreAdditional(), f));
    }
    {
        PrePostCommands f;
        f.PreCommands = FilledCommand(u"before.cmd");
        f.UseDefaultCommands = false;
        f.PostCommands = FilledCommand(u"after.cmd");
        f.PostCommands.WorkingDirectory = u"";
        f.UsePreCommands = true;
        f.UsePostCommands = true;
        cases.push_back(MakeCase("PrePostCommands", "PrePostCommands", SavePrePostCommands, LoadPrePostCommands,
                                 PrePostCommands(), f));
    }
    {
        Exclusions f;
        f.ExcludeHidden = true;
        f.ExcludeSystem = true;
        f.ExclusionMasks = {u"*.tmp", u"", u"C:\\pagefile.sys", u"\U0001F600*"};
        cases.push_back(
            MakeCase("Exclusions", "Exclusions", SaveExclusions, LoadExclusions, Exclusions(), f));
    }
    {
        MediaConfiguration f;
        f.Components = {Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA"),
                        Common::Guid::ParseOrThrow("00000000-0000-0000-0000-000000000000"),
                        Common::Guid::ParseOrThrow("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")};
        cases.push_back(MakeCase("MediaConfiguration", "MediaConfiguration", SaveComponents, LoadComponents,
                                 MediaConfiguration(), f));
    }

    cases.push_back(MakeCase("WolProxy", "item", SaveWolProxy, LoadWolProxy, WolProxy(), FilledProxy("wol-1")));
    cases.push_back(MakeCase("WolProxyList", "WolProxyList", SaveWolProxyList, LoadWolProxyList,
                             std::list<WolProxy>(),
                             std::list<WolProxy>{FilledProxy("a"), WolProxy(), FilledProxy("\xC3\xA9t\xC3\xA9")}));
    {
        CentralizedConfiguration f;
        f.Synchronization.MaxConnections = kMax32;
        f.Synchronization.RealTimeMonitoring = true;
        f.CollectingLogs = TraceSettings(false, 0, false);
        f.DomainCredentials = FilledCredentials(u"DOMAIN\\admin");
        f.WolProxyList = {FilledProxy("proxy-1"), FilledProxy("proxy-2")};
        f.CustomerExperience.ParticipateInVCEP = false;
        cases.push_back(MakeCase("CentralizedConfiguration", "impl", SaveCentralizedConfiguration,
                                 LoadCentralizedConfiguration, CentralizedConfiguration(), f));
    }
    {
        ManagedMachineConfiguration f;
        f.MachineManagement.CentralizedManaged = true;
        f.MachineManagement.ZdmHost = u"server.example.com:9876";
        cases.push_back(MakeCase("ManagedMachineConfiguration", "impl", SaveManagedMachineConfiguration,
                                 LoadManagedMachineConfiguration, ManagedMachineConfiguration(), f));
    }
    cases.push_back(MakeCase("Period", "ReattemptTimeFrame", TaskManagement::SavePeriod, TaskManagement::LoadPeriod,
                             TaskManagement::Period(), TaskManagement::Period(kMax32, kMax32)));
    return cases;
}

}  // namespace ConfigurationTesting
