#pragma once
// What the policy manager's end-to-end tests and their test modules agree on: the instances
// the test instance manager knows and the folder-free name of the applier add-on's record of
// calls. Tests only.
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

// The start times (hour) of the two tasks the applier deploys for each plan.
constexpr uint8_t kBackupHour = 2;
constexpr uint8_t kCleanupHour = 3;

}  // namespace PolicyEndToEnd
