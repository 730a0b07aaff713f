#pragma once
// Component 182 "ConfigurationManager" as its callers see it: the interface and its server
// stub.
//
// GetConfiguration appends to `configuration` one object per number of `categories`, in order
// (duplicates read twice), current (policy and registry values laid over the stored one) or,
// with getDefault, the category's starting values. SetConfiguration stores each object that
// is not empty and announces it with the configuration-changed event (11, 1). Both ask for
// the caller's administrator privilege first (0xb60008 without it); failures are 0xb60004 and
// 0xb60005 with the error below as reason; what was appended or stored before a failure stays.
//
// The stub serves method 1 "GetConfiguration" ("categories": "list" of u32 items, "getDefault":
// bool, "configuration": "list" of items each holding "ConfigurationBase"; only
// "configuration" is written back) and 2 "SetConfiguration" ("configuration"); every argument
// has mode 0. A missing or unreadable "categories" or "getDefault" leaves its start value (an
// empty list, false). A "configuration" of SetConfiguration that is present but does not read
// answers 0xb60005 with the read error as reason, and nothing is stored. Any other method
// number throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD".
#include "binding/routine.h"
#include "common/error.h"
#include "configuration/configuration_error.h"
#include "configuration/records/configuration_base.h"

#include <cstdint>
#include <list>

namespace ConfigurationManagement {

extern const char kConfigurationManagerName[];  // "ConfigurationManager"

typedef std::list<ConfigurationPtr> ConfigurationList;

class ConfigurationManager {
public:
    virtual ~ConfigurationManager() = default;
    virtual Common::Error GetConfiguration(const std::list<uint32_t>& categories, bool getDefault,
                                           ConfigurationList& configuration) const = 0;
    virtual Common::Error SetConfiguration(const ConfigurationList& configuration) = 0;
};

// 0xb60005 (site of SetConfiguration, catalogue text 207) with `cause` as its reason.
Common::Error SetConfigurationFailed(const Common::Error& cause);

class ConfigurationManagerComponentStub : public Core::ComponentStub {
public:
    // The component is not owned; it must outlive the stub's routines.
    explicit ConfigurationManagerComponentStub(ConfigurationManager* component) : m_component(component) {}

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    ConfigurationManager* m_component;
};

}  // namespace ConfigurationManagement
