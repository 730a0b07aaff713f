#pragma once
// The two backup plans of the scheme tests through the real host, as a console deploys them
// (tests/harness/policy_plan_host.h gives their destination):
// - "Nightly disks": a disk policy of the grandfather-father-son scheme (day masks 0x1F and
//   0x10, rotations of 7, 30 and 365 days, at an hour twelve hours from now unless given, so
//   that none starts while a test runs) that converts its archive into a virtual machine on
//   this machine after each full backup and validates the archive then;
// - "Projects": a file policy of the custom scheme, full backups at 2, incremental ones at
//   3, no differential schedule, and after each backup the archive's backups older than 30
//   days deleted.
// Tests only.
#include "policy/records/policy.h"
#include "policy/sources/backup_sources.h"
#include "core/records/period.h"
#include "tests/harness/policy_plan_host.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <ctime>

namespace EndToEnd {

// Twelve hours from now in the host's zone.
inline uint8_t FarHour()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<uint8_t>((local.tm_hour + 12) % 24);
}

inline PolicyManagement::Policy GfsDiskPolicy(const char* id, uint8_t hour = FarHour())
{
    using namespace PolicyManagement;
    Policy p = PolicyNamed(id, u"Nightly disks");
    auto rules = boost::make_shared<CentralizedDiskBackupRules>();
    rules->DisksList.push_back(CentralizedDiskRule{u"[SYSTEM]"});
    p.SourceContent.SourceData = rules;
    p.BackupScheme.Scheme = 3;
    auto params = boost::make_shared<BackupSchemeParams>();
    params->BackupDays = 0x1F;
    params->WeeklyBackupDays = 0x10;
    params->BackupTimeOfDay.Hour = hour;
    params->DailyRotation = TaskManagement::Period(TaskManagement::PeriodUnit::kDays, 7);
    params->WeeklyRotation = TaskManagement::Period(TaskManagement::PeriodUnit::kDays, 30);
    params->MonthlyRotation = TaskManagement::Period(TaskManagement::PeriodUnit::kDays, 365);
    p.BackupScheme.Params = params;
    ConversionToVM conversion;
    conversion.Schedule.AfterFullBackup = true;
    conversion.TargetHost = u"localhost";
    conversion.VirtualServerStorage = u"/vm/store";
    conversion.VirtualMachineName = u"%PolicyName% VM";
    p.ConversionToVM = conversion;
    p.ArchiveValidation.AfterFullBackup = true;
    return p;
}

inline PolicyManagement::Policy CustomFilePolicy(const char* id)
{
    using namespace PolicyManagement;
    Policy p = PolicyNamed(id, u"Projects");
    auto files = boost::make_shared<FileBackupSourceData>();
    files->FilesList.push_back(SourceFileItem{1, u"C:\\Projects", 0});
    p.SourceContent.SourceData = files;
    p.BackupScheme.Scheme = 5;
    p.BackupScheme.Schedule.Full = FarAheadAt(2);
    p.BackupScheme.Schedule.Incremental = FarAheadAt(3);
    RetentionRules& retention = p.BackupScheme.RetentionRules;
    retention.Enabled = true;
    retention.AfterBackup = true;
    retention.DeleteOlderBackupsTimePeriod = TaskManagement::Period(TaskManagement::PeriodUnit::kDays, 30);
    return p;
}

}  // namespace EndToEnd
