#pragma once
// The service shell: one interface for running the server either under the service
// manager (BaseSvc::NTBaseService) or as a console program (BaseSvc::ConsoleBaseService).
//
// BaseSvc::BaseService is the interface; BaseSvc::InternalEventLoopService adds the event
// loop that keeps the service alive until Stop: Stop sets a flag and wakes the loop, which
// then calls OnStop and ends. Stop and Wake may be called from any thread, also before the
// loop runs (it then ends at once). Run is called once, on the service thread, and reports
// through its result.
#include "common/error.h"
#include "common/event.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace BaseSvc {

class BaseService {
public:
    virtual void Run(Common::Error& result, uint32_t argc, char** argv) = 0;
    // The three operations below would restart or recover a service; no form here enables
    // self-recovery, so they do nothing.
    virtual bool RestartWithArguments(const std::string& arguments);
    virtual void RequestServiceStart();
    virtual void ReportProgress(uint32_t waitHintMs);
    virtual void Stop() = 0;
    virtual void Wake() = 0;
    virtual void OnStart(Common::Error& result, uint32_t argc, char** argv);
    virtual uint32_t GetLoopTimeout() const;
    virtual void OnStop(Common::Error& result);
    virtual std::string GetName() const = 0;
    // The service manager's mask of accepted controls.
    virtual uint32_t GetControlsAccepted() const;
    virtual bool IsSelfRecoveryEnabled() const;
    virtual void OnUnhandledException();
    // Before a stop; true when the system shuts down.
    virtual void OnStopRequest(bool systemShutdown);
    virtual uint32_t GetReserved() const;
    virtual ~BaseService();
};

class InternalEventLoopService : public virtual BaseService {
public:
    InternalEventLoopService();

    // Ends the event loop: the flag is written before the wake.
    void Stop() override;
    // Wakes the loop only; it tests the flag and waits again.
    void Wake() override;

    // Waits (GetLoopTimeout at a time) until Stop, then calls OnEventLoopEnd and OnStop,
    // whose error is the result, and clears the flag for a later run.
    virtual void RunEventLoop(Common::Error& result);
    virtual void OnEventLoopEnd();

private:
    std::atomic<bool> m_stopRequested{false};
    Common::Event m_wake;
};

}  // namespace BaseSvc
