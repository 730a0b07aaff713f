#pragma once
// LogViewManagement::GeneralConfigurationTracker: follows the saves of the General
// configuration (category 1) for the log view's parts that act on it (the system tracer's
// channels, the clean-up trigger). It subscribes to the configuration-saved event (11, 1)
// at the event manager (132) and, for a save of category 1, calls its callback; saves of
// other categories pass by. The callback runs on the event manager's handler thread; a
// Common::Error it throws, or the one of an event that is not a configuration save, is the
// handler's result.
//
// Without an event manager, or when the subscription fails (logged at level 4), no save is
// followed. The subscription ends with the tracker.
#include "configuration/configuration_manager.h"
#include "events/event_handler.h"

#include <boost/function.hpp>

namespace ComponentManagement {
class ComponentManager;
}
namespace EventManagement {
class EventSubscriber;
}

namespace LogViewManagement {

class GeneralConfigurationTracker : private EventManagement::EventHandler {
public:
    GeneralConfigurationTracker(ComponentManagement::ComponentManager* manager, boost::function<void()> onSaved);
    ~GeneralConfigurationTracker() override;
    GeneralConfigurationTracker(const GeneralConfigurationTracker&) = delete;
    GeneralConfigurationTracker& operator=(const GeneralConfigurationTracker&) = delete;

    // The configuration manager (182) of the component manager; null when there is none.
    const ConfigurationManagement::ConfigurationManager* Configuration() const { return m_configuration; }

    Common::Error Handle(const EventManagement::EventPtr& event) override;

private:
    const ConfigurationManagement::ConfigurationManager* m_configuration = nullptr;
    EventManagement::EventSubscriber* m_events = nullptr;
    boost::function<void()> m_onSaved;
};

}  // namespace LogViewManagement
