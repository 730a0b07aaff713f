#pragma once
// The start and the single stop of the server.
//
// ServerRun (on the thread that starts the service) makes the server dispatcher, starts the
// service thread at once, registers the provider's components and starts the services;
// then it waits for the service thread to end. StartServices initialises the components in
// ascending number, starts the service add-ons, post-initialises the components, starts
// the logging and the network server, and then, however it ended, calls the host's
// notification object with 1 and sets the started event. ServiceBody (the service thread)
// builds the service object of the options ("-mode" "console": the console form, else the
// form that the service manager starts), runs it until it ends and stops the server.
// ServerStop is taken once (the stop flag goes from 0 to 1 by compare-and-exchange) and
// waits for the started event first: it stops the network server, the logging server and
// the service add-ons, deinitialises the components and destroys the component manager.
//
// Failures: a start that fails is logged (0xB9000A, with the failure as reason) and stops
// the service; the notification still comes, so that a stop never waits for nothing.
// Failure texts of the logging and network servers, of the components' deinitialisation
// and of the stop are logged as warnings (level 3), with or without "-verbose".
#include "binding/component_model_provider.h"
#include "common/error.h"
#include "core/service/service_host.h"

namespace Core {

// Returns when the service thread has ended. The result is success or 0xB9000A.
void ServerRun(ServiceHost& host, Common::Error& result, ComponentModelProvider& provider);
void StartServices(ServiceHost& host);
void ServiceBody(ServiceHost& host);
void ServerStop(ServiceHost& host);

}  // namespace Core
