#pragma once
// The numbers of the configuration categories, as callers name them in "categories" and
// as the configuration-saved event reports them.
#include <cstdint>

namespace ConfigurationManagement {

namespace Category {
enum : uint32_t {
    kProtection = 0,
    kGeneral = 1,
    kCentralized = 2,
    kManagedMachine = 3,
    kStorageServer = 4,
};
}  // namespace Category

}  // namespace ConfigurationManagement
