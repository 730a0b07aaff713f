#pragma once
// Two small helpers of the policy code: the test for a disk-layout space without a volume,
// and (policy/threads/token_thread.h) the body of a pool thread that runs a function under
// the token of the thread that started it.
#include "policy/threads/token_thread.h"

namespace PolicyManagement {

// True when the disk-layout space holds no volume (its "SpaceVolume" pointer is empty);
// the appliers then name it as unallocated space. A template so that any space record of
// the disk model can be asked.
template <class Space>
bool HasNoVolume(const Space& space)
{
    return !space.SpaceVolume;
}

}  // namespace PolicyManagement
