#pragma once
// How a backup task reacts to failures: TaskFailureHandling (what happens once the task
// has failed: go on, run it again, how often and after what pause) and BackupErrorHandling
// (the reattempts of a failed step and whether bad sectors stop the backup). What the
// switches change in a running backup is up to the components that run it.
//
// Writers and readers follow configuration/records/record_fields.h; every field is
// required from version 1. "PeriodBetweenRetryAttempts" is written under version 1 and
// "CommonErrorHandling" under version 3; the other fields under the word in force.
#include "configuration/records/record_fields.h"
#include "configuration/records/step_settings.h"
#include "core/records/period.h"

#include <cstdint>

namespace ConfigurationManagement {

struct TaskFailureHandling {
    bool ContinueExecuting = true;
    bool RetryFailedTask = false;
    uint32_t RetryAttempts = 1;
    TaskManagement::Period PeriodBetweenRetryAttempts{TaskManagement::PeriodUnit::kHours, 1};
};

struct BackupErrorHandling {
    ReattemptSettings CommonErrorHandling;
    bool IgnoreBadSectors = false;
};

bool operator==(const TaskFailureHandling& a, const TaskFailureHandling& b);
bool operator==(const BackupErrorHandling& a, const BackupErrorHandling& b);

Serializer& SaveTaskFailureHandling(Serializer& s, const TaskFailureHandling& r);
Deserializer& LoadTaskFailureHandling(Deserializer& d, TaskFailureHandling& r);
Serializer& SaveBackupErrorHandling(Serializer& s, const BackupErrorHandling& r);
Deserializer& LoadBackupErrorHandling(Deserializer& d, BackupErrorHandling& r);

CONFIGURATION_RECORD_IO(TaskFailureHandling, SaveTaskFailureHandling, LoadTaskFailureHandling);
CONFIGURATION_RECORD_IO(BackupErrorHandling, SaveBackupErrorHandling, LoadBackupErrorHandling);

}  // namespace ConfigurationManagement
