#include "core/service/service_host.h"

namespace Core {

ServiceHost::ServiceHost(ServiceHostSettings& settings)
    : m_name(settings.bundleName), m_pipeName(settings.pipeName), m_localPipeName(settings.localPipeName),
      m_arguments(std::move(settings.arguments)), m_notification(settings.notification),
      m_componentManager(new ComponentManager), m_started(false, false), m_runAsService(settings.runAsService),
      m_errorPipeName(settings.errorPipeName), m_logHandlerFactory(settings.errorHandlerFactory)
{
}

ServiceHost::~ServiceHost()
{
    // The logging server goes before its handler; the add-ons are stopped (again, if the
    // stop ran) before their modules are unloaded with the state.
    m_loggingServer.reset();
    m_logHandler.reset();
    StopServiceAddons(m_addOns);
}

bool ServiceHost::IsVerbose() const { return m_arguments && m_arguments->HasArgument("-verbose"); }

void ServiceHost::RegisterComponents(ComponentList& list)
{
    for (ComponentListEntry& entry : list) {
        m_componentManager->RegisterComponent(std::move(entry.component));
        if (m_dispatcher) {
            Common::Error ignored;
            m_dispatcher->RegisterStub(ignored, entry.stub);
        } else {
            entry.stub.reset();
        }
    }
}

BaseSvc::BaseService* ServiceHost::SetServiceObject(std::unique_ptr<BaseSvc::BaseService> service)
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_service = std::move(service);
    if (m_startFailed && m_service)
        m_service->Stop();
    return m_service.get();
}

bool ServiceHost::StopServiceObject()
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    if (!m_service)
        return false;
    m_service->Stop();
    return true;
}

void ServiceHost::FailStart()
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_startFailed = true;
    if (m_service)
        m_service->Stop();
}

}  // namespace Core
