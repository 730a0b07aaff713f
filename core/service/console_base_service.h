#pragma once
// BaseSvc::ConsoleBaseService: the form of the service that runs as a console program.
// Run calls OnStart and, when it succeeds, runs the event loop until Stop.
//
// Built with the control-handler flag, it installs a console control handler for its run
// (it is then the process's current console service): Ctrl+C, Ctrl+Break, close, log-off
// and shutdown stop it. Without the flag, which is how the add-on's console start builds
// it, the host stops it.
#include "core/service/base_service.h"

namespace BaseSvc {

class ConsoleBaseService : public InternalEventLoopService {
public:
    explicit ConsoleBaseService(bool useControlHandler) : m_useControlHandler(useControlHandler) {}

    void Run(Common::Error& result, uint32_t argc, char** argv) override;

    // What the installed handler does with a console event; true when it handled it.
    bool OnConsoleEvent(uint32_t type);

private:
    bool m_useControlHandler;
};

}  // namespace BaseSvc
