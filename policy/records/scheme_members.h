#pragma once
// The members of a backup scheme: when each kind of backup runs (BackupTypeSchedules), how
// old backups are removed (RetentionRules) and the rotation parameters (BackupSchemeParams).
//
// Every save and load works inside the field that the holder opens; nested records
// (schedules, periods, the time of day, the repeat record) are written under record
// version 1, so their field carries "version" "1" only where the version in force is
// another. Each field is read under its own guard: a missing or unreadable field keeps its
// value while the version in force is below the field's threshold and fails the load from
// there on. The threshold is 1 for every field, except "MachineWake" and "Distribution" of
// the rotation parameters (3).
#include "core/records/period.h"
#include "schedule/schedule.h"
#include "schedule/schedule_values.h"
#include "serialization/field_scope.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <memory>

namespace PolicyManagement {

// "Full", "Incremental", "Differential", "TransactionLogs". Copies share the schedules'
// alarm and condition objects.
struct BackupTypeSchedules {
    ScheduleManagement::Schedule Full;
    ScheduleManagement::Schedule Incremental;
    ScheduleManagement::Schedule Differential;
    ScheduleManagement::Schedule TransactionLogs;
};

// "Enabled", "BeforeBackup", "AfterBackup", "OnSchedule", "RetentionSchedule",
// "DeleteOlderBackupsTimePeriod", "DeleteYoungerBackupsTimePeriod", "BackupUpperLimitSize"
// (u64), "ConsolidateBackup".
struct RetentionRules {
    bool Enabled = false;
    bool BeforeBackup = false;
    bool AfterBackup = false;
    bool OnSchedule = false;
    ScheduleManagement::Schedule RetentionSchedule;
    TaskManagement::Period DeleteOlderBackupsTimePeriod{TaskManagement::PeriodUnit::kDays, 0};
    TaskManagement::Period DeleteYoungerBackupsTimePeriod{TaskManagement::PeriodUnit::kDays, 0};
    uint64_t BackupUpperLimitSize = 0;
    bool ConsolidateBackup = false;
};

// The day masks have their seven low bits set by default. The scheme holds the object
// through a shared pointer, so it is deleted through its virtual destructor; a copy shares
// the "HanoiAlarm" object with its source.
struct BackupSchemeParams {
    virtual ~BackupSchemeParams() = default;

    ScheduleManagement::TimeOfDay BackupTimeOfDay;
    uint8_t BackupDays = 127;
    uint8_t WeeklyBackupDays = 127;
    uint8_t MonthlyBackupDays = 127;
    TaskManagement::Period DailyRotation{TaskManagement::PeriodUnit::kDays, 0};
    TaskManagement::Period WeeklyRotation{TaskManagement::PeriodUnit::kDays, 0};
    TaskManagement::Period MonthlyRotation{TaskManagement::PeriodUnit::kDays, 0};
    uint32_t NumberOfSets = 2;
    ScheduleManagement::AlarmPtr HanoiAlarm;  // written as its "Alarm" form, without a version
    bool MachineWake = false;                 // required from version 3
    ScheduleManagement::Distribution Distribution;  // required from version 3
};

// The version from which "MachineWake" and "Distribution" must be present.
constexpr uint64_t kSchemeParamsWakeVersion = 3;

Serialization::Serializer& SaveBackupTypeSchedules(Serialization::Serializer& s, const BackupTypeSchedules& r);
Serialization::Deserializer& LoadBackupTypeSchedules(Serialization::Deserializer& d, BackupTypeSchedules& r);
Serialization::Serializer& SaveRetentionRules(Serialization::Serializer& s, const RetentionRules& r);
Serialization::Deserializer& LoadRetentionRules(Serialization::Deserializer& d, RetentionRules& r);
Serialization::Serializer& SaveBackupSchemeParams(Serialization::Serializer& s, const BackupSchemeParams& r);
Serialization::Deserializer& LoadBackupSchemeParams(Serialization::Deserializer& d, BackupSchemeParams& r);

// A new object with the defaults, for the reader of the pointer form, which loads into it
// and keeps it in a shared pointer.
std::unique_ptr<BackupSchemeParams> CreateDefaultBackupSchemeParams();

// Helpers shared by the policy records. Nested records are written through
// ScheduleManagement::SaveNestedRecord (record version 1) and read back here under the
// guard of `threshold`; unlike the schedule's own reader, what the nested load filled
// before it failed stays filled.
namespace Detail {

template <class T>
void LoadNested(Serialization::Deserializer& d, uint64_t threshold, const char* name, T& value,
                Serialization::Deserializer& (*load)(Serialization::Deserializer&, T&))
{
    Serialization::TolerantRead(d, threshold, [&] {
        Serialization::DeserializerFieldScope scope(d, name);
        load(d, value);
        scope.Close();
    });
}

}  // namespace Detail

}  // namespace PolicyManagement
