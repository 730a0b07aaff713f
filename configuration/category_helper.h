#pragma once
// What the configuration storage knows of one category beside its object's fields: the name
// under which it lives in the registry, a new object with the category's starting values, and
// its override paths (the fields, as the path transformer names them, whose single registry
// values a write keeps in step with the stored configuration). Helpers are stateless; the
// storage makes one for each use.
//
// CreateCategoryHelper throws Common::Error 0xb60006 (catalogue text 205) for a number outside
// 0 to 4.
#include "configuration/records/configuration_base.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace ConfigurationManagement {

class CategoryHelper {
public:
    virtual ~CategoryHelper() = default;
    virtual std::u16string GetCategoryName() const = 0;
    // Owned by the caller.
    virtual std::unique_ptr<ConfigurationBase> CreateConfiguration() const = 0;
    virtual std::set<std::string> GetOverridePaths() const = 0;
};

std::unique_ptr<CategoryHelper> CreateCategoryHelper(uint32_t category);

}  // namespace ConfigurationManagement
