#pragma once
// The service control manager as the agent's Windows-service form calls it, and the
// console control handlers of its console form: an in-process stand-in.
//
// The process runs as a service when a control channel is attached: the host started with
// "--service" puts the read end of a pipe into the environment variable
// AGENT_SERVICE_CONTROL_FD before it loads the module (the module holds its own copy of this
// layer, so the environment is the one way in); a test attaches one with
// AttachServiceControl. Each control is a 32-bit little-endian number on that channel
// (docs/formats.md); the host sends 1 (stop) for SIGTERM and SIGINT.
//
// StartServiceCtrlDispatcherA starts the service main routine on a thread of its own and
// runs the control handler on the calling thread, for each control read from the channel
// once the handler is registered. It returns when the service has reported the state 1
// (stopped), or its main routine has returned. Without a channel it fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063), as for a process that no service manager
// started.
//
// Every accepted SetServiceStatus is kept in the process's status history; when the
// environment names a supervisor socket (NOTIFY_SOCKET), the state 4 (running) is announced
// there as "READY=1" and the state 3 (stop pending) as "STOPPING=1".
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

enum : uint32_t {
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDoesNotExist = 1060,
    kErrorFailedServiceControllerConnect = 1063,
};

// Service types, states, controls and accepted-control bits.
enum : uint32_t {
    kServiceWin32OwnProcess = 0x10,

    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,

    kServiceControlStop = 1,
    kServiceControlInterrogate = 4,
    kServiceControlShutdown = 5,
    kServiceControlPreshutdown = 15,

    kServiceAcceptStop = 1,
    kServiceAcceptShutdown = 4,
    kServiceAcceptPreshutdown = 0x100,
};

// The status record in the order the service manager reads it.
struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

typedef void (*ServiceMainFunction)(uint32_t argc, char** argv);
typedef uint32_t (*ServiceHandlerEx)(uint32_t control, uint32_t eventType, void* eventData, void* context);
typedef void (*ServiceHandler)(uint32_t control);
// A table ends with an entry of nulls; only its first service is run.
struct ServiceTableEntry {
    const char* name;
    ServiceMainFunction main;
};
// 0 is no handle.
typedef uintptr_t ServiceStatusHandle;

bool StartServiceCtrlDispatcherA(const ServiceTableEntry* table);
// Only the service that the running dispatcher started may register, under its name
// (else 0 with ERROR_SERVICE_DOES_NOT_EXIST).
ServiceStatusHandle RegisterServiceCtrlHandlerExA(const char* name, ServiceHandlerEx handler, void* context);
ServiceStatusHandle RegisterServiceCtrlHandlerA(const char* name, ServiceHandler handler);
// False with ERROR_INVALID_HANDLE for a handle that is not the registered one, or once the
// stopped state was reported with it.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status);

// The address of a function of a system library that is already part of the process
// ("Advapi32.dll": the service calls), looked up by name as the service form does at run
// time; null with ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND.
void* FindSystemExport(const char* library, const char* name);

// The platform version as the service forms read it: the major version in the low byte, the
// minor one in the next. This layer stands for version 10.0.
uint32_t GetVersion();

// Console control types and handlers. A handler answers non-zero when it handled the event.
enum : uint32_t {
    kCtrlCEvent = 0,
    kCtrlBreakEvent = 1,
    kCtrlCloseEvent = 2,
    kCtrlLogoffEvent = 5,
    kCtrlShutdownEvent = 6,
};
typedef int (*ConsoleCtrlHandler)(uint32_t type);
// Adds a handler (it is asked first) or removes it; a null handler is refused.
bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add);
// Asks the handlers, the last added first, until one handles the event; false when none did.
bool GenerateConsoleCtrlEvent(uint32_t type);

// The feeding side.

// Attaches a control channel in place of the environment's (not owned); -1 detaches it and
// the environment is not read again.
void AttachServiceControl(int fd);
// Writes one control to a channel; a Win32 error number.
uint32_t SendServiceControl(int fd, uint32_t control);
std::vector<ServiceStatus> ServiceStatusHistory();
void ClearServiceStatusHistory();

}  // namespace Platform
