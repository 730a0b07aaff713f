#pragma once
// ConfigurationManagement::ConfigurationBase: the common base of the five configuration
// categories (configuration/records/category.h: 0 Protection, 1 General, 2 Centralized,
// 3 ManagedMachine, 4 StorageServer; their bodies in category_bodies.h). A category object
// is what the configuration manager reads, stores and hands to its callers, always through
// a shared pointer of the base.
//
// Its record form, inside the field that is open: "ConfigurationBase" holding, for an object,
// "polyType" (u32, the category number) and "impl" (the category's body); for an empty
// pointer the field stays empty. The reader gives an empty pointer when the next field inside
// "ConfigurationBase" is not "polyType" or when the number names no category; otherwise a new
// object with the category's starting values, into which "impl" is read (a member absent from
// an older record keeps its starting value, as the bodies' readers say). The archive's errors
// pass on; the out pointer changes only once the whole record has been read.
//
// The same form serves a shared pointer of the base as an "item" of a list.
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace ConfigurationManagement {

class ConfigurationBase {
public:
    virtual ~ConfigurationBase() = default;
    // The category number of the object.
    virtual uint32_t GetCategory() const = 0;
};

typedef boost::shared_ptr<ConfigurationBase> ConfigurationPtr;

// A new object of the category with its starting values; null for a number that names none.
std::unique_ptr<ConfigurationBase> CreateCategoryObject(uint32_t category);

// Same category and equal bodies; two empty pointers are equal.
bool ConfigurationEqual(const ConfigurationBase* a, const ConfigurationBase* b);

void SaveConfigurationBase(Serialization::Serializer& s, const ConfigurationPtr& configuration);
void LoadConfigurationBase(Serialization::Deserializer& d, ConfigurationPtr& configuration);

}  // namespace ConfigurationManagement

namespace Serialization {

template <>
struct Form<boost::shared_ptr<ConfigurationManagement::ConfigurationBase>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const ConfigurationManagement::ConfigurationPtr& p)
    {
        ConfigurationManagement::SaveConfigurationBase(s, p);
    }
    static void Load(Deserializer& d, ConfigurationManagement::ConfigurationPtr& p)
    {
        ConfigurationManagement::LoadConfigurationBase(d, p);
    }
};

}  // namespace Serialization
