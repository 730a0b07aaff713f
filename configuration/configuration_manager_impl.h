#pragma once
// ConfigurationManagement::ConfigurationManagerImpl: component 182 "ConfigurationManager"
// (interface version 3, lowest 1). It keeps the agent's settings, in the categories that the
// resource setting "configuration_support" lists, in the registry under the root that
// "configuration_root_key" names (configuration/configuration_storage.h), and announces every
// stored category with the configuration-changed event (11, 1), whose data is the category
// number ("PackedObject" > "ConfigurationType").
//
// "configuration_support" is split at every comma; each piece, its UTF-16 units cut to their
// low byte, gives the unsigned number at its start (leading white space skipped, the rest
// ignored; no number is 0). A number without a category fails the construction with 0xb60006.
//
// The event sender is made at Initialize by the factory the constructor is given (the module
// gives EventManagement::CreateEventSender; tests a recording sender) and destroyed at
// Deinitialize. A SetConfiguration without a sender stores the object and then fails with
// 0xb60005 over 0xB90008 (no event manager). The methods are safe to call from several
// threads at once; the storage serialises what they write.
#include "binding/component.h"
#include "configuration/configuration_manager.h"
#include "configuration/configuration_storage.h"
#include "events/event_sender.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ConfigurationManagement {

typedef boost::function<std::unique_ptr<EventManagement::EventSender>(ComponentManagement::ComponentManager&)>
    EventSenderFactory;

// The supported categories of a "configuration_support" text, in its order.
std::vector<uint32_t> ParseSupportedCategories(const std::u16string& text);

class ConfigurationManagerImpl : public ConfigurationManager, public ComponentManagement::Component {
public:
    // The root key and the supported list from the resource settings.
    explicit ConfigurationManagerImpl(const EventSenderFactory& makeSender);
    ConfigurationManagerImpl(const std::u16string& rootKey, const std::u16string& support,
                             const EventSenderFactory& makeSender);
    ~ConfigurationManagerImpl() override;

    Common::Error GetConfiguration(const std::list<uint32_t>& categories, bool getDefault,
                                   ConfigurationList& configuration) const override;
    Common::Error SetConfiguration(const ConfigurationList& configuration) override;

    uint32_t GetNumber() const override { return kConfigurationManagerId; }
    std::string GetName() const override;
    uint64_t GetInterfaceVersion() const override { return 3; }
    uint64_t GetSecondVersion() const override { return 1; }
    // Makes a new event sender, replacing the one before.
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void Deinitialize() override;

    ConfigurationStorage& Storage() const { return m_storage; }

private:
    void Announce(const ConfigurationBase& configuration);

    mutable ConfigurationStorage m_storage;
    EventSenderFactory m_makeSender;
    std::unique_ptr<EventManagement::EventSender> m_sender;
};

}  // namespace ConfigurationManagement
