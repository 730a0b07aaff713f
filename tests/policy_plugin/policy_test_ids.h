#pragma once
// What the policy manager's end-to-end tests and their test modules agree on: the instances
// the test instance manager knows, the one refresh it refuses, and the start times of the
// applier add-on's tasks. Tests only.
#include "common/guid.h"

#include <cstdint>

namespace PolicyEndToEnd {

// Instances of type 1 (a machine).
inline const Common::GUID& InstanceA()
{
    static const Common::GUID id = Common::Guid::ParseOrThrow("0E000000-0000-0000-0000-00000000000A");
    return id;
}
inline const Common::GUID& InstanceB()
{
    static const Common::GUID id = Common::Guid::ParseOrThrow("0E000000-0000-0000-0000-00000000000B");
    return id;
}

// A type-1 instance whose fifth refresh the test instance manager refuses (once): with
// three plans made on it (three refreshes), the second of their revocations fails after it
// removed the plan, as a refusal of the instance manager comes last.
inline const Common::GUID& InstanceC()
{
    static const Common::GUID id = Common::Guid::ParseOrThrow("0E000000-0000-0000-0000-00000000000C");
    return id;
}
constexpr unsigned kRefusedRefreshOfC = 5;
constexpr const char* kRefusedRefreshText = "The test instance manager refuses this refresh.";
constexpr uint32_t kRefusedRefreshCode = 0x8100FE;

// The start times (hour) of the two tasks the applier deploys for each plan.
constexpr uint8_t kBackupHour = 2;
constexpr uint8_t kCleanupHour = 3;

}  // namespace PolicyEndToEnd
