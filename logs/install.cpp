#include "logs/install.h"

#include "core/service/logging_server.h"
#include "logs/job_log_access.h"
#include "logs/pipe_logging_server.h"

namespace LogViewManagement {

void Install()
{
    Core::SetLoggingServerFactory(&Core::CreateLoggingServer);
    TaskManagement::SetJobLogAccess(CreateJobLogAccess());
}

}  // namespace LogViewManagement
