#include "logs/install.h"

#include "core/service/logging_server.h"
#include "logs/job_log_access.h"
#include "logs/pipe_logging_server.h"
#include "logs/task_result_notifier.h"

namespace LogViewManagement {

void Install()
{
    Core::SetLoggingServerFactory(&Core::CreateLoggingServer);
    TaskManagement::SetJobLogAccess(CreateJobLogAccess());
    TaskManagement::SetResultNotifier(LogManagement::CreateTaskResultNotifier());
}

}  // namespace LogViewManagement
