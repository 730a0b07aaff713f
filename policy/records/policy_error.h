#pragma once
// Error codes and catalogue texts of the policy manager (component 162): its records, its
// store, its business rules and its logic.
#include "common/error.h"

#include <cstdint>

namespace PolicyManagement {

namespace ErrorCode {
enum : uint32_t {
    // No component manager, or the component is not initialised (catalogue text 478).
    kNoComponentManager = 0xA20004,
    // The caller is neither the policy's owner nor privileged (catalogue text 1827).
    kAccessDenied = 0xA2000C,
    // No stored policy of that ID (catalogue text 1724).
    kPolicyNotFound = 0xA20010,
    // The policy has no backup source, or no applier serves its source kind and the
    // instance's type (catalogue text 1737).
    kCannotApply = 0xA20006,
    // The instance manager knows no such instance (catalogue text 1777).
    kNoInstanceData = 0xA20012,
    // A policy whose tasks run cannot be removed (catalogue text 1783).
    kRemoveWhileRunning = 0xA20015,
    // No stored backup plan matches (catalogue text 1780).
    kPlanNotFound = 0xA20017,
    // A policy needs a name (catalogue text 1771).
    kEmptyName = 0xA2001B,
    // Component 129 or its interface is missing (catalogue text 1734).
    kNoInstanceManager = 0xA2001C,
    // A period whose type is no unit of time cannot be turned into seconds (catalogue
    // text 1799).
    kPeriodNotConvertible = 0xA20020,
    // The policy is applied to the instance already (catalogue text 1822).
    kAlreadyApplied = 0xA20018,
    // A backup plan could not be created; the cause is the reason (catalogue text 1776).
    kPlanCreationFailed = 0xA20021,
    // A local policy of that name is applied on this machine (catalogue text 1707).
    kNameTaken = 0xA20023,
    // A backup plan could not be updated; the cause is the reason (catalogue text 1784).
    kPlanUpdateFailed = 0xA20025,
    // A policy whose tasks run cannot be changed (catalogue text 1782).
    kUpdateWhileRunning = 0xA20026,
    // A date that is no valid date (catalogue text 1793).
    kInvalidDate = 0xA20028,
    // The caller may not list the policies; the reason is Win32 error 5 (no catalogue text).
    kListDenied = 0xA2002A,
    // A call named no policy: its policy ID is zero; the reason is Win32 error 87 (no
    // catalogue text).
    kNoPolicyId = 0xA2002B,
    // An updated policy keeps a stored password (it carries the masked one) for a user name
    // that no stored credential pair of the policy has; no catalogue text.
    kNoStoredPassword = 0xA20040,
    // A task of a deployed batch was not started: the identity of the thread that deployed
    // it could not be taken; no catalogue text.
    kNoCallerToken = 0xA20041,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kAccessDenied = 1827,
    kNoComponentManager = 478,
    kAlreadyApplied = 1822,
    kCannotApply = 1737,
    kNoInstanceData = 1777,
    kNoInstanceManager = 1734,
    kPlanCreationFailed = 1776,
    kPlanUpdateFailed = 1784,
    kPolicyNotFound = 1724,
    kRemoveWhileRunning = 1783,
    kPlanNotFound = 1780,
    kEmptyName = 1771,
    kPeriodNotConvertible = 1799,
    kNameTaken = 1707,
    kUpdateWhileRunning = 1782,
    kInvalidDate = 1793,
};
}  // namespace CatalogueText

// Throws the result of an interface call that reports its failure as a value.
inline void ThrowOnFailure(const Common::Error& result)
{
    if (result.IsFailure())
        throw result;
}

}  // namespace PolicyManagement
