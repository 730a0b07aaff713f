#include "logs/general_configuration_tracker.h"

#include "binding/component.h"
#include "common/trace.h"
#include "configuration/records/category.h"
#include "configuration/records/configuration_saved_event.h"
#include "events/event_manager.h"
#include "events/typed_event.h"

namespace LogViewManagement {

namespace {

typedef EventManagement::TypedEvent<11, 1, ConfigurationManagement::ConfigurationSavedEventData, 0> SavedEvent;

const uint32_t kConfigurationEvents = 11;

}  // namespace

GeneralConfigurationTracker::GeneralConfigurationTracker(ComponentManagement::ComponentManager* manager,
                                                         boost::function<void()> onSaved)
    : m_onSaved(std::move(onSaved))
{
    m_configuration =
        ComponentManagement::FindComponentInterface<ConfigurationManagement::ConfigurationManager>(manager, 182);
    m_events = ComponentManagement::FindComponentInterface<EventManagement::EventSubscriber>(manager, 132);
    if (!m_events)
        return;
    Common::Error e = m_events->Subscribe(kConfigurationEvents, *this);
    if (e.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kError, e);
        m_events = nullptr;
    }
}

GeneralConfigurationTracker::~GeneralConfigurationTracker()
{
    if (m_events)
        m_events->Unsubscribe(kConfigurationEvents, *this);
}

Common::Error GeneralConfigurationTracker::Handle(const EventManagement::EventPtr& event)
{
    try {
        if (!event)
            return Common::Error::NoError();
        const SavedEvent saved(*event);
        if (saved.Data.ConfigurationType == ConfigurationManagement::Category::kGeneral)
            m_onSaved();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

}  // namespace LogViewManagement
