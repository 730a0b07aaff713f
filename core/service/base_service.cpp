#include "core/service/base_service.h"

namespace BaseSvc {

bool BaseService::RestartWithArguments(const std::string&) { return false; }
void BaseService::RequestServiceStart() {}
void BaseService::ReportProgress(uint32_t) {}
void BaseService::OnStart(Common::Error& result, uint32_t, char**) { result = Common::Error::NoError(); }
uint32_t BaseService::GetLoopTimeout() const { return 0x7FFFFFFFu; }
void BaseService::OnStop(Common::Error& result) { result = Common::Error::NoError(); }
uint32_t BaseService::GetControlsAccepted() const { return 0; }
bool BaseService::IsSelfRecoveryEnabled() const { return false; }
void BaseService::OnUnhandledException() {}
void BaseService::OnStopRequest(bool) {}
uint32_t BaseService::GetReserved() const { return 0; }
BaseService::~BaseService() = default;

InternalEventLoopService::InternalEventLoopService() : m_wake(false, false) {}

void InternalEventLoopService::Stop()
{
    m_stopRequested.store(true);
    m_wake.Set();
}

void InternalEventLoopService::Wake() { m_wake.Set(); }

void InternalEventLoopService::RunEventLoop(Common::Error& result)
{
    while (!m_stopRequested.load())
        m_wake.TimedWait(GetLoopTimeout());
    OnEventLoopEnd();
    OnStop(result);
    m_stopRequested.store(false);
}

void InternalEventLoopService::OnEventLoopEnd() {}

}  // namespace BaseSvc
