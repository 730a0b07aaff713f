#pragma once
// Two small helpers of the policy code: the test for a disk-layout space without a volume,
// and the body of a pool thread that runs a function under the token of the thread that
// started it.
#include "common/security.h"
#include "common/thread.h"

#include <cstdint>
#include <memory>

namespace PolicyManagement {

// True when the disk-layout space holds no volume (its "SpaceVolume" pointer is empty);
// the appliers then name it as unallocated space. A template so that any space record of
// the disk model can be asked.
template <class Space>
bool HasNoVolume(const Space& space)
{
    return !space.SpaceVolume;
}

// The result of a token-run thread whose token could not be impersonated.
constexpr uint32_t kTokenImpersonationFailed = 0xB70011;

// What a token-run thread runs: the function, its argument and the token to run it under.
struct TokenThreadRecord {
    Common::ThreadRoutine function = nullptr;
    void* argument = nullptr;
    Windows::TokenHandle token;
};

// A record holding the calling thread's token: the one it impersonates, else the process's.
std::unique_ptr<TokenThreadRecord> MakeTokenThreadRecord(Common::ThreadRoutine function, void* argument);

// The thread body, a Common::ThreadRoutine over a TokenThreadRecord released to it: it takes
// the record over, impersonates the token, runs the function, reverts and frees the record;
// the function's result is the thread's. When the token cannot be impersonated (a record
// without a token included: the work is never run with the service's own rights) it logs
// Common::Error 0xB70011 at level 4, does not run the function and returns 0xB70011.
uint32_t RunUnderTokenThread(void* record);

// Frees a record that was not handed to a thread.
void DeleteTokenThreadRecord(std::unique_ptr<TokenThreadRecord> record);

}  // namespace PolicyManagement
