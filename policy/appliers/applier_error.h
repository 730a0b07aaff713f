#pragma once
// Error codes and catalogue texts of the policy appliers. They carry the policy manager's
// component number (162), as every error of a policy's apply does.
#include <cstdint>

namespace PolicyManagement {

namespace ApplierErrorCode {
enum : uint32_t {
    kInvalidDestination = 0xA20002,    // empty destination location (text 1792)
    kEmptyScheme = 0xA20005,           // rotation scheme without its parameters (text 1800)
    kNoArchiveManager = 0xA20009,      // component 161 or its interface missing (text 1733)
    kNoTaskManager = 0xA2000A,         // component 144 or its interface missing (text 1736)
    kInvalidRequest = 0xA2000B,        // a request to send is missing (text 1796)
    kNoInstanceData = 0xA20012,        // the instance manager knows no such instance (text 1777)
    kNoGfsStartDay = 0xA20016,         // grandfather-father-son with every day a backup day (text 1772)
    kInvalidNextStart = 0xA20019,      // a schedule without a further occurrence (text 1794)
    kNoInstanceManager = 0xA2001C,     // component 129 or its interface missing (text 1734)
    kNoMachineManager = 0xA2001D,      // component 145 or its interface missing (text 1735)
    kNoAccessPoint = 0xA2001F,         // no access point to the local service (text 1774)
    kHanoiDateRange = 0xA20027,        // a Tower of Hanoi level beyond a century (text 1791)
    kInvalidDate = 0xA20028,           // a date that is no valid date (text 1793)
};
}  // namespace ApplierErrorCode

namespace ApplierText {
enum : uint32_t {
    kNoArchiveManager = 1733,
    kNoInstanceManager = 1734,
    // The catalogue has no text of its own for the machine manager; the code tells it apart.
    kNoMachineManager = 1735,
    kNoTaskManager = 1736,
    kValidationTaskName = 1738,
    kNoGfsStartDay = 1772,
    kNoAccessPoint = 1774,
    kNoInstanceData = 1777,
    kHanoiDateRange = 1791,
    kInvalidDestination = 1792,
    kInvalidDate = 1793,
    kInvalidNextStart = 1794,
    kInvalidRequest = 1796,
    kEmptyScheme = 1800,
    kCreatingArchive = 1807,
    kCreatingLocation = 1808,
};
}  // namespace ApplierText

// The source number of the appliers' log messages.
constexpr uint32_t kApplierLogSource = 162;

}  // namespace PolicyManagement
