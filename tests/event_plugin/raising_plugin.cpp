// The component plugin of the event tests, installed as libHullBundleEx.so beside a copy of
// the agent's module: it appends component 992 "TestPluginRaiser", which creates an event
// sender from the component manager when it is initialised and, from the end of the
// service's start until it is deinitialised, raises the event (5, 2) with the context entry
// "RaisedBy" "plugin" every 50 ms. Tests only.
#include "binding/component.h"
#include "binding/component_model_provider.h"
#include "events/event_sender.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class TestPluginRaiser : public ComponentManagement::Component {
public:
    TestPluginRaiser() { Register<ComponentManagement::Component>(this); }
    ~TestPluginRaiser() override { Deinitialize(); }

    uint32_t GetNumber() const override { return 992; }
    std::string GetName() const override { return "TestPluginRaiser"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        m_sender = EventManagement::CreateEventSender(*manager);
    }
    void PostInitialize() override
    {
        m_thread = std::thread([this] { Raise(); });
    }
    void Deinitialize() override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Raise()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_wake.wait_for(hold, std::chrono::milliseconds(50), [this] { return m_stop; })) {
            EventManagement::Event event;
            event.Type = 5;
            event.SubType = 2;
            try {
                m_sender->Send(event, {{"RaisedBy", u"plugin"}});
            } catch (const Common::Error&) {
                return;
            }
        }
    }

    std::unique_ptr<EventManagement::EventSender> m_sender;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

}  // namespace

PLUGIN_EXPORT uint32_t ComponentGetPluginVersion() { return 1; }

PLUGIN_EXPORT intptr_t ComponentInitializePlugin(void* argument)
{
    Core::ComponentList& list = *static_cast<Core::ComponentList*>(argument);
    Core::ComponentListEntry entry;
    entry.component.reset(new TestPluginRaiser);
    list.push_back(std::move(entry));
    return 1;
}
