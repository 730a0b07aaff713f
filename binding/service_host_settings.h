#pragma once
// ServiceHostSettings: what the component-server start-up hands the service host's
// constructor: its names, its start-up options, the host's start notification object and
// the maker of the logging server's error handler.
#include "binding/argument_processor.h"
#include "binding/component.h"
#include "binding/error_handler.h"
#include "binding/start_notification.h"

#include <memory>
#include <string>

namespace Core {

// Makes the error handler of the logging server; the component manager is given for
// handlers that want to reach components.
typedef void (*ErrorHandlerFactory)(std::unique_ptr<ErrorHandler>& handler,
                                    ComponentManagement::ComponentManager* manager);

struct ServiceHostSettings {
    std::string bundleName;
    // The service's pipe and its local pipe; an empty pipe name starts no network server.
    std::string pipeName;
    std::string localPipeName;
    // The logging server's pipe; empty, or without a factory, starts no logging server.
    std::string errorPipeName;
    // Taken over by the service host.
    std::unique_ptr<ArgumentProcessor> arguments;
    // The host's, never deleted by the service; may be null.
    StartNotification* notification = nullptr;
    ErrorHandlerFactory errorHandlerFactory = nullptr;
    // True when the service runs as a service under the service manager.
    bool runAsService = false;
};

}  // namespace Core
