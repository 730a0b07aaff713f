#pragma once
// Test support: the components that the log view's configuration followers take, an event
// manager (132) that keeps the handler subscribed for each Type so that the test hands it
// the events, and a configuration manager (182) whose General configuration is what the
// test set (or its failure); and the configuration-saved event of a category. Tests only.
#include "binding/component.h"
#include "configuration/configuration_manager.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/configuration_saved_event.h"
#include "events/testing/recording_event_manager.h"
#include "events/typed_event.h"

#include <boost/make_shared.hpp>

#include <list>
#include <string>

namespace LogsTesting {

class SubscribedEvents : public ComponentManagement::Component, public EventsTesting::RecordingEventManager {
public:
    SubscribedEvents()
    {
        Register<ComponentManagement::Component>(this);
        Register<EventManagement::EventSubscriber>(this);
    }
    uint32_t GetNumber() const override { return 132; }
    std::string GetName() const override { return "EventManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }
};

class GeneralConfigurationSource : public ComponentManagement::Component,
                                   public ConfigurationManagement::ConfigurationManager {
public:
    GeneralConfigurationSource()
    {
        Register<ComponentManagement::Component>(this);
        Register<ConfigurationManagement::ConfigurationManager>(this);
    }
    uint32_t GetNumber() const override { return 182; }
    std::string GetName() const override { return "ConfigurationManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    Common::Error GetConfiguration(const std::list<uint32_t>& categories, bool getDefault,
                                   ConfigurationManagement::ConfigurationList& out) const override
    {
        asked = categories;
        askedDefaults = getDefault;
        if (failure.IsFailure())
            return failure;
        out.push_back(boost::make_shared<ConfigurationManagement::GeneralConfiguration>(general));
        return Common::Error();
    }
    Common::Error SetConfiguration(const ConfigurationManagement::ConfigurationList&) override
    {
        return Common::Error();
    }

    ConfigurationManagement::GeneralConfiguration general;
    Common::Error failure;
    mutable std::list<uint32_t> asked;
    mutable bool askedDefaults = false;
};

inline EventManagement::EventPtr ConfigurationSaved(uint32_t category)
{
    typedef EventManagement::TypedEvent<11, 1, ConfigurationManagement::ConfigurationSavedEventData, 0> SavedEvent;
    ConfigurationManagement::ConfigurationSavedEventData data;
    data.ConfigurationType = category;
    return EventManagement::EventPtr(new SavedEvent(data));
}

}  // namespace LogsTesting
