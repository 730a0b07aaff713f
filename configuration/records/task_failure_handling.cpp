#include "configuration/records/task_failure_handling.h"

#include <tuple>

namespace ConfigurationManagement {

bool operator==(const TaskFailureHandling& a, const TaskFailureHandling& b)
{
    return std::tie(a.ContinueExecuting, a.RetryFailedTask, a.RetryAttempts, a.PeriodBetweenRetryAttempts) ==
           std::tie(b.ContinueExecuting, b.RetryFailedTask, b.RetryAttempts, b.PeriodBetweenRetryAttempts);
}
bool operator==(const BackupErrorHandling& a, const BackupErrorHandling& b)
{
    return a.CommonErrorHandling == b.CommonErrorHandling && a.IgnoreBadSectors == b.IgnoreBadSectors;
}

namespace {

template <class F, class R>
void TaskFailureHandlingFields(F& f, R& r)
{
    f.Value("ContinueExecuting", 1, r.ContinueExecuting);
    f.Value("RetryFailedTask", 1, r.RetryFailedTask);
    f.Value("RetryAttempts", 1, r.RetryAttempts);
    f.Period("PeriodBetweenRetryAttempts", 1, r.PeriodBetweenRetryAttempts);
}

template <class F, class R>
void BackupErrorHandlingFields(F& f, R& r)
{
    f.SubRecord("CommonErrorHandling", 1, r.CommonErrorHandling);
    f.Value("IgnoreBadSectors", 1, r.IgnoreBadSectors);
}

}  // namespace

CONFIGURATION_RECORD_FUNCTIONS(TaskFailureHandling, SaveTaskFailureHandling, LoadTaskFailureHandling,
                               TaskFailureHandlingFields)
CONFIGURATION_RECORD_FUNCTIONS(BackupErrorHandling, SaveBackupErrorHandling, LoadBackupErrorHandling,
                               BackupErrorHandlingFields)

}  // namespace ConfigurationManagement
