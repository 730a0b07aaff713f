#pragma once
// Core::ServiceHost: everything the running service owns: its names and start-up options,
// the component manager, the server dispatcher, the service object, the service add-ons,
// the logging server, and the two fields that order start and stop (the started event and
// the stop flag). The start and stop road that drives it is core/service/server_run.h.
//
// The service object is set by the service thread and stopped from other threads; those
// two go through the host's lock. Everything else belongs to one phase at a time: the
// start on the thread that starts the service, the stop on the thread that stops it, and
// the started event keeps the stop from overtaking the start.
#include "binding/argument_processor.h"
#include "binding/component_model_provider.h"
#include "binding/error_handler.h"
#include "binding/service_host_settings.h"
#include "binding/start_notification.h"
#include "common/event.h"
#include "core/service/base_service.h"
#include "core/service/component_manager.h"
#include "core/service/logging_server.h"
#include "core/service/server_dispatcher_base.h"
#include "core/service/service_addons.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Core {

class ServiceHost {
public:
    // Copies the names, the notification object, the factory and the flag, and takes the
    // start-up options out of the settings. The stop flag starts at 1: no stop runs before
    // the server has been started.
    explicit ServiceHost(ServiceHostSettings& settings);
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Registers each component with the component manager and hands its stub to the
    // dispatcher (the dispatcher's answer is not used); without a dispatcher the stubs are
    // destroyed.
    void RegisterComponents(ComponentList& list);

    const std::string& Name() const { return m_name; }
    const std::string& PipeName() const { return m_pipeName; }
    const std::string& LocalPipeName() const { return m_localPipeName; }
    const std::string& ErrorPipeName() const { return m_errorPipeName; }
    const ArgumentProcessor* Arguments() const { return m_arguments.get(); }
    // Whether "-verbose" is among the options.
    bool IsVerbose() const;
    StartNotification* Notification() const { return m_notification; }
    bool RunAsService() const { return m_runAsService; }
    ErrorHandlerFactory LogHandlerFactory() const { return m_logHandlerFactory; }

    // Null once the stop has destroyed it.
    ComponentManager* Components() { return m_componentManager.get(); }
    void DestroyComponentManager() { m_componentManager.reset(); }
    std::unique_ptr<ServerDispatcherBase>& Dispatcher() { return m_dispatcher; }
    ServiceAddOnState& AddOns() { return m_addOns; }
    std::unique_ptr<ErrorHandler>& LogHandler() { return m_logHandler; }
    std::unique_ptr<LoggingServer>& Logging() { return m_loggingServer; }
    Common::Event& StartedEvent() { return m_started; }
    std::atomic<int32_t>& StopFlag() { return m_stopFlag; }

    // Keeps the service object (destroying any before) and returns it. After a failed
    // start the new object is stopped at once, so it never runs on idle.
    BaseSvc::BaseService* SetServiceObject(std::unique_ptr<BaseSvc::BaseService> service);
    // Stops the service object; false when there is none yet.
    bool StopServiceObject();
    // Records that the start failed and stops the service object if there is one.
    void FailStart();

private:
    std::string m_name;
    std::string m_pipeName;
    std::string m_localPipeName;
    std::unique_ptr<ArgumentProcessor> m_arguments;
    StartNotification* m_notification;
    std::unique_ptr<ComponentManager> m_componentManager;
    std::unique_ptr<ServerDispatcherBase> m_dispatcher;
    std::mutex m_serviceLock;
    std::unique_ptr<BaseSvc::BaseService> m_service;
    bool m_startFailed = false;
    ServiceAddOnState m_addOns;
    Common::Event m_started;
    bool m_runAsService;
    std::string m_errorPipeName;
    ErrorHandlerFactory m_logHandlerFactory;
    std::unique_ptr<ErrorHandler> m_logHandler;
    std::unique_ptr<LoggingServer> m_loggingServer;
    std::atomic<int32_t> m_stopFlag{1};
};

}  // namespace Core
