#pragma once
// Error codes and catalogue texts of the policy records (component 162).
#include <cstdint>

namespace PolicyManagement {

namespace ErrorCode {
enum : uint32_t {
    // A period whose type is no unit of time cannot be turned into seconds (catalogue
    // text 1799).
    kPeriodNotConvertible = 0xA20020,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kPeriodNotConvertible = 1799,
};
}  // namespace CatalogueText

}  // namespace PolicyManagement
