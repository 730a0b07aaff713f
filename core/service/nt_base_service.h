#pragma once
// BaseSvc::NTBaseService: the form of the service that the service manager starts
// (platform/service_manager.h). Run hands the service manager a table with this service;
// the manager runs the service main routine on a thread of its own, which registers the
// control handler, reports start pending (2), runs OnStart, reports running (4) and runs
// the event loop until a stop, shutdown or pre-shutdown control (stop pending, 3) ends it,
// and reports stopped (1). An OnStart that fails goes from start pending to stopped with
// its exit codes: the Win32 error of the first system error in its chain, else 1066 and
// the error's own code as the service-specific code.
//
// One object at a time is the process's current Windows service (the handler and the main
// routine reach it); constructing a second one while the first lives takes its place.
// A process not started by the service manager gets 0x2E03E8 from Run.
#include "core/service/base_service.h"
#include "platform/service_manager.h"

#include <memory>
#include <mutex>

namespace BaseSvc {

class NTBaseService : public InternalEventLoopService {
public:
    NTBaseService();
    ~NTBaseService() override;

    void Run(Common::Error& result, uint32_t argc, char** argv) override;
    void ReportProgress(uint32_t waitHintMs) override;
    uint32_t GetControlsAccepted() const override;

    // The mask for a platform version (major version in the low byte): stop and shutdown,
    // and pre-shutdown from version 6 on.
    static uint32_t ControlsAcceptedFor(uint32_t version);
    // The exit codes of a failed start, as reported with the stopped state.
    static void ExitCodesOf(const Common::Error& failure, uint32_t& win32ExitCode, uint32_t& serviceSpecificExitCode);

    // Reached through the platform's control handlers and the service main routine.
    void OnControl(uint32_t control);
    void ServiceMainBody(uint32_t argc, char** argv);

private:
    // Reports the status; after a stopped report succeeded the handle is cleared and
    // nothing more is reported.
    void Report();
    void SetState(uint32_t state);

    std::mutex m_statusLock;
    [[maybe_unused]] bool m_crashFilter = false;
    Platform::ServiceStatus m_status;
    Platform::ServiceStatusHandle m_handle = 0;
    std::string m_tableName;
};

}  // namespace BaseSvc
