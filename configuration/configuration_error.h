#pragma once
// The error codes of the configuration manager (component 182) and the catalogue numbers of
// their texts. Each error of the manager keeps the error below it as its reason.
#include <cstdint>

namespace ConfigurationManagement {

constexpr uint32_t kConfigurationManagerId = 182;

namespace ErrorCode {
enum : uint32_t {
    // A category that the manager does not keep (not in "configuration_support").
    kCategoryNotSupported = 0xb60002,
    // "CurrentConfiguration" could not be written.
    kStoreFailed = 0xb60003,
    // Reading a category of GetConfiguration failed.
    kGetFailed = 0xb60004,
    // Storing, announcing or reading the objects of SetConfiguration failed.
    kSetFailed = 0xb60005,
    // A category number without a helper.
    kNoCategoryHelper = 0xb60006,
    // A value of the object differs from the policy value of its field.
    kPolicyConflict = 0xb60007,
    // The caller lacks the administrator privilege (reason: Win32 error 5).
    kNotPrivileged = 0xb60008,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kBrandName = 69,
    kRestored = 204,
    kNoCategoryHelper = 205,
    kGetFailed = 206,
    kSetFailed = 207,
    kStoreFailed = 208,
    kPolicyConflict = 209,
    kCategoryNotSupported = 210,
};
}  // namespace CatalogueText

}  // namespace ConfigurationManagement
