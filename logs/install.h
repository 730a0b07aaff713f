#pragma once
// What the logging subsystem installs into the layers below it when the module is entered.
namespace LogViewManagement {

// Makes Core::CreateLoggingServer the service host's logging-server factory; a second call
// changes nothing.
void Install();

}  // namespace LogViewManagement
