#include "core/service/nt_base_service.h"

#include "core/service/service_error.h"
#include "platform/system_error.h"

#include <mutex>

namespace BaseSvc {

namespace {

const uint64_t kSiteDispatcher = 0x00B9010300000001ull;

// The ERROR_SERVICE_SPECIFIC_ERROR exit code.
const uint32_t kServiceSpecificError = 1066;

std::mutex g_currentLock;
NTBaseService* g_current = nullptr;
// The done event of the service main routine while it runs.
std::shared_ptr<Common::Event> g_done;

NTBaseService* Current()
{
    std::lock_guard<std::mutex> guard(g_currentLock);
    return g_current;
}

uint32_t ExtendedHandler(uint32_t control, uint32_t, void*, void* context)
{
    if (context)
        static_cast<NTBaseService*>(context)->OnControl(control);
    return 0;
}

void PlainHandler(uint32_t control)
{
    if (NTBaseService* service = Current())
        service->OnControl(control);
}

void ServiceMain(uint32_t argc, char** argv)
{
    NTBaseService* service = Current();
    if (!service)
        return;
    auto done = std::make_shared<Common::Event>(true, false);
    {
        std::lock_guard<std::mutex> guard(g_currentLock);
        g_done = done;
    }
    service->ServiceMainBody(argc, argv);
    done->Set();
    std::lock_guard<std::mutex> guard(g_currentLock);
    g_done.reset();
}

}  // namespace

NTBaseService::NTBaseService()
{
    std::lock_guard<std::mutex> guard(g_currentLock);
    g_current = this;
}

NTBaseService::~NTBaseService()
{
    std::lock_guard<std::mutex> guard(g_currentLock);
    if (g_current == this)
        g_current = nullptr;
}

uint32_t NTBaseService::ControlsAcceptedFor(uint32_t version)
{
    uint32_t mask = Platform::kServiceAcceptStop | Platform::kServiceAcceptShutdown;
    if ((version & 0xFF) >= 6)
        mask |= Platform::kServiceAcceptPreshutdown;
    return mask;
}

uint32_t NTBaseService::GetControlsAccepted() const { return ControlsAcceptedFor(Platform::GetVersion()); }

void NTBaseService::ExitCodesOf(const Common::Error& failure, uint32_t& win32ExitCode,
                                uint32_t& serviceSpecificExitCode)
{
    win32ExitCode = 0;
    serviceSpecificExitCode = 0;
    for (Common::Error e = failure; e.IsFailure(); e = e.Reason()) {
        if (e.Code() != Common::ErrorCode::kSystem)
            continue;
        int64_t code = 0;
        e.GetIntParameter("code", code);
        uint32_t value = static_cast<uint32_t>(code);
        win32ExitCode = (value & 0x1FFF0000u) == 0x70000u ? (value & 0xFFFFu) : value;
        return;
    }
    win32ExitCode = kServiceSpecificError;
    serviceSpecificExitCode = failure.Code();
}

void NTBaseService::Run(Common::Error& result, uint32_t, char**)
{
    m_tableName = GetName();
    Platform::ServiceTableEntry table[] = {{m_tableName.c_str(), &ServiceMain}, {nullptr, nullptr}};
    bool dispatched = Platform::StartServiceCtrlDispatcherA(table);
    uint32_t why = Platform::GetLastError();
    std::shared_ptr<Common::Event> done;
    {
        std::lock_guard<std::mutex> guard(g_currentLock);
        done = g_done;
    }
    if (done)
        done->Wait();
    if (!dispatched) {
        result = Common::Error(kSiteDispatcher, Core::ServiceErrorCode::kServiceDispatcher);
        result.AttachWin32Error(why);
        return;
    }
    result = Common::Error::NoError();
}

void NTBaseService::Report()
{
    if (m_handle == 0)
        return;
    if (Platform::SetServiceStatus(m_handle, &m_status) && m_status.currentState == Platform::kServiceStopped)
        m_handle = 0;
}

void NTBaseService::SetState(uint32_t state)
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status.currentState = state;
    m_status.checkPoint = 0;
    Report();
}

void NTBaseService::ServiceMainBody(uint32_t argc, char** argv)
{
    typedef Platform::ServiceStatusHandle (*RegisterEx)(const char*, Platform::ServiceHandlerEx, void*);
    auto registerEx =
        reinterpret_cast<RegisterEx>(Platform::FindSystemExport("Advapi32.dll", "RegisterServiceCtrlHandlerExA"));
    std::string name = GetName();
    Platform::ServiceStatusHandle handle = registerEx ? registerEx(name.c_str(), &ExtendedHandler, this)
                                                      : Platform::RegisterServiceCtrlHandlerA(name.c_str(), &PlainHandler);
    if (handle == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_handle = handle;
        m_status = Platform::ServiceStatus();
        m_status.serviceType = Platform::kServiceWin32OwnProcess;
        m_status.currentState = Platform::kServiceStartPending;
        m_status.controlsAccepted = GetControlsAccepted();
        m_status.checkPoint = 0;
        Report();
    }
    Common::Error started;
    OnStart(started, argc, argv);
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_status.win32ExitCode = 0;
        m_status.serviceSpecificExitCode = 0;
        if (started.IsFailure())
            ExitCodesOf(started, m_status.win32ExitCode, m_status.serviceSpecificExitCode);
    }
    if (started.IsSuccess()) {
        SetState(Platform::kServiceRunning);
        Common::Error ignored;
        RunEventLoop(ignored);
    }
    SetState(Platform::kServiceStopped);
}

void NTBaseService::OnControl(uint32_t control)
{
    switch (control) {
    case Platform::kServiceControlStop:
    case Platform::kServiceControlShutdown:
    case Platform::kServiceControlPreshutdown:
        SetState(Platform::kServiceStopPending);
        OnStopRequest(control != Platform::kServiceControlStop);
        Stop();
        break;
    default: {
        // Interrogate and anything else: the status as it stands, again.
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_status.checkPoint = 0;
        Report();
        break;
    }
    }
}

void NTBaseService::ReportProgress(uint32_t waitHintMs)
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status.checkPoint += 1;
    m_status.waitHint = waitHintMs;
    Report();
}

}  // namespace BaseSvc
