#pragma once
// What the logging subsystem installs into the layers below it when the module is entered.
namespace LogViewManagement {

// Makes Core::CreateLoggingServer the service host's logging-server factory and gives the
// task manager the log view's job rows (logs/job_log_access.h) and its result notices
// (logs/task_result_notifier.h); a second call changes nothing.
void Install();

}  // namespace LogViewManagement
