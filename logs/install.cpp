#include "logs/install.h"

#include "core/service/logging_server.h"
#include "logs/pipe_logging_server.h"

namespace LogViewManagement {

void Install() { Core::SetLoggingServerFactory(&Core::CreateLoggingServer); }

}  // namespace LogViewManagement
