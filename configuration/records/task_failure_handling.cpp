#include "configuration/records/task_failure_handling.h"

#include <tuple>

namespace ConfigurationManagement {

using Detail::LoadNested;
using Detail::LoadValue;
using Detail::SaveNested;

bool operator==(const TaskFailureHandling& a, const TaskFailureHandling& b)
{
    return std::tie(a.ContinueExecuting, a.RetryFailedTask, a.RetryAttempts, a.PeriodBetweenRetryAttempts) ==
           std::tie(b.ContinueExecuting, b.RetryFailedTask, b.RetryAttempts, b.PeriodBetweenRetryAttempts);
}
bool operator==(const BackupErrorHandling& a, const BackupErrorHandling& b)
{
    return a.CommonErrorHandling == b.CommonErrorHandling && a.IgnoreBadSectors == b.IgnoreBadSectors;
}

Serializer& SaveTaskFailureHandling(Serializer& s, const TaskFailureHandling& r)
{
    s.Write("ContinueExecuting", r.ContinueExecuting);
    s.Write("RetryFailedTask", r.RetryFailedTask);
    s.Write("RetryAttempts", r.RetryAttempts);
    SaveNested(s, "PeriodBetweenRetryAttempts", TaskManagement::kPeriodRecordVersion, r.PeriodBetweenRetryAttempts,
               TaskManagement::SavePeriod);
    return s;
}

Deserializer& LoadTaskFailureHandling(Deserializer& d, TaskFailureHandling& r)
{
    LoadValue(d, "ContinueExecuting", 1, r.ContinueExecuting);
    LoadValue(d, "RetryFailedTask", 1, r.RetryFailedTask);
    LoadValue(d, "RetryAttempts", 1, r.RetryAttempts);
    LoadNested(d, "PeriodBetweenRetryAttempts", 1, r.PeriodBetweenRetryAttempts, TaskManagement::LoadPeriod);
    return d;
}

Serializer& SaveBackupErrorHandling(Serializer& s, const BackupErrorHandling& r)
{
    SaveNested(s, "CommonErrorHandling", kSubRecordVersion, r.CommonErrorHandling, SaveReattempt);
    s.Write("IgnoreBadSectors", r.IgnoreBadSectors);
    return s;
}

Deserializer& LoadBackupErrorHandling(Deserializer& d, BackupErrorHandling& r)
{
    LoadNested(d, "CommonErrorHandling", 1, r.CommonErrorHandling, LoadReattempt);
    LoadValue(d, "IgnoreBadSectors", 1, r.IgnoreBadSectors);
    return d;
}

}  // namespace ConfigurationManagement
