#include "core/service/console_base_service.h"

#include "platform/service_manager.h"

#include <mutex>

namespace BaseSvc {

namespace {

std::mutex g_currentLock;
ConsoleBaseService* g_current = nullptr;

int ControlHandler(uint32_t type)
{
    ConsoleBaseService* service;
    {
        std::lock_guard<std::mutex> guard(g_currentLock);
        service = g_current;
    }
    return service && service->OnConsoleEvent(type) ? 1 : 0;
}

}  // namespace

bool ConsoleBaseService::OnConsoleEvent(uint32_t type)
{
    switch (type) {
    case Platform::kCtrlCEvent:
    case Platform::kCtrlBreakEvent:
    case Platform::kCtrlCloseEvent:
    case Platform::kCtrlLogoffEvent:
    case Platform::kCtrlShutdownEvent:
        OnStopRequest(type == Platform::kCtrlLogoffEvent || type == Platform::kCtrlShutdownEvent);
        Stop();
        return true;
    default:
        return false;
    }
}

void ConsoleBaseService::Run(Common::Error& result, uint32_t argc, char** argv)
{
    if (m_useControlHandler) {
        {
            std::lock_guard<std::mutex> guard(g_currentLock);
            g_current = this;
        }
        Platform::SetConsoleCtrlHandler(&ControlHandler, true);
    }
    OnStart(result, argc, argv);
    if (result.IsSuccess())
        RunEventLoop(result);
    if (m_useControlHandler) {
        Platform::SetConsoleCtrlHandler(&ControlHandler, false);
        std::lock_guard<std::mutex> guard(g_currentLock);
        if (g_current == this)
            g_current = nullptr;
    }
}

}  // namespace BaseSvc
