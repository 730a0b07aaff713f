#pragma once
// What the service host installs when the module is entered, before any add-on exists,
// and the steps it runs at the start and the end of every service run.
namespace Core {

// Adds the service-start steps of this subsystem and installs the server dispatcher, the
// operational-context hook of client requests and the record store's bridge to the
// operational contexts; a second call does nothing.
void Install();

typedef void (*ServiceStartStep)();
// Adds a step; steps run in the order added.
void AddServiceStartStep(ServiceStartStep step);
// Runs every step; a step that throws is logged and the others still run.
void RunServiceStartSteps();
// The same for the steps at the end of every service run, once the service has stopped
// (or did not start): work a start step left running ends there, before the host goes on
// to its exit.
void AddServiceStopStep(ServiceStartStep step);
void RunServiceStopSteps();

// The step of this subsystem, from the network settings read afresh at each start: the
// default port of "bsp" locations becomes the service's TCP port ("ServerTCPPort", 9876
// unless set), and TLS handshakes get their deadline ("SSLHandshakeTimeout", 10 s unless set).
void ApplyNetworkSettings();

}  // namespace Core
