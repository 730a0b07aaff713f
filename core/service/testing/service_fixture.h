#pragma once
// The service road in one process, for tests: a service host over test components, a
// dispatcher that records its network steps in the event log, a provider of the test
// components, and a folder with the test add-on modules A and B and a configuration file
// naming them. Tests only.
#include "binding/component_model_provider.h"
#include "binding/start_notification.h"
#include "common/testing/files.h"
#include "common/testing/latch.h"
#include "common/testing/temp_dir.h"
#include "core/service/server_dispatcher_base.h"
#include "core/service/service_host.h"
#include "core/service/testing/event_log.h"
#include "core/service/testing/test_component.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CoreTesting {

class RecordingDispatcher : public Core::StubTable {
public:
    void StartServer() override { RecordEvent("network start"); }
    void StopServer() override { RecordEvent("network stop"); }
    void StopWorkers() override { RecordEvent("workers stop"); }

    static std::unique_ptr<Core::ServerDispatcherBase> Make(const std::string&, const std::string&)
    {
        return std::unique_ptr<Core::ServerDispatcherBase>(new RecordingDispatcher);
    }
};

// Gives components made by the test's makers, in order.
class TestProvider : public Core::ComponentModelProvider {
public:
    std::vector<std::function<ComponentManagement::Component*()>> makers;

    void GetComponents(std::unique_ptr<Core::ComponentList>& list) override
    {
        list.reset(new Core::ComponentList);
        for (auto& make : makers) {
            Core::ComponentListEntry entry;
            entry.component.reset(make());
            list->push_back(std::move(entry));
        }
    }
};

class CountingNotification : public Core::StartNotification {
public:
    std::atomic<int> calls{0};
    std::atomic<int> last{0};
    CommonTesting::Latch notified;
    void Notify(int32_t state) override
    {
        last = state;
        ++calls;
        notified.Set();
    }
};

// A fresh event log and add-on folder for one test.
class ServiceFixture {
public:
    ServiceFixture()
    {
        m_dir.Make("service-road-");
        m_log = m_dir.Path() + "/events.log";
        ::setenv("AGENT_TEST_EVENT_LOG", m_log.c_str(), 1);
        m_addons = m_dir.Path() + "/addons";
        ::mkdir(m_addons.c_str(), 0700);
        m_previous = Core::SetServerDispatcherFactory(&RecordingDispatcher::Make);
    }
    ~ServiceFixture()
    {
        Core::SetServerDispatcherFactory(m_previous);
        ::unsetenv("AGENT_TEST_EVENT_LOG");
    }

    // Copies a built module into the add-on folder.
    void AddModule(const std::string& built, const std::string& name)
    {
        std::filesystem::copy_file(built, m_addons + "/" + name, std::filesystem::copy_options::overwrite_existing);
        ::chmod((m_addons + "/" + name).c_str(), 0755);
    }
    void WriteConfiguration(const std::string& name, const std::string& text)
    {
        CommonTesting::WriteFile(m_addons + "/" + name, text);
        ::chmod((m_addons + "/" + name).c_str(), 0644);
    }

    // A host of the console form with the given options after the program's name.
    std::unique_ptr<Core::ServiceHost> MakeHost(std::vector<const char*> options, Core::StartNotification* notification,
                                                const std::string& pipe = "add_qrv_pipe",
                                                Core::ErrorHandlerFactory logHandlerFactory = nullptr)
    {
        Core::ServiceHostSettings settings;
        settings.bundleName = "QRV Bundle";
        settings.pipeName = pipe;
        settings.localPipeName = "local_add_qrv_pipe";
        settings.errorPipeName = "add_qrv_error_pipe";
        settings.arguments.reset(new Core::ArgumentProcessorImpl(static_cast<int32_t>(options.size()),
                                                                 options.empty() ? nullptr : options.data()));
        settings.notification = notification;
        settings.errorHandlerFactory = logHandlerFactory;
        std::unique_ptr<Core::ServiceHost> host(new Core::ServiceHost(settings));
        host->AddOns().folder = std::u16string(m_addons.begin(), m_addons.end());
        return host;
    }

    std::vector<std::string> Events() const { return ReadEvents(m_log); }
    const std::string& AddonFolder() const { return m_addons; }

private:
    CommonTesting::TempDir m_dir;
    std::string m_log;
    std::string m_addons;
    Core::ServerDispatcherFactory m_previous;
};

}  // namespace CoreTesting
