#pragma once
// Work of the policy code that runs on a thread of its own under the identity of the thread
// that started it: the thread record (the function, its argument and the starting thread's
// token), the thread body that impersonates the token around the function, and the start
// of such a thread on the thread pool.
//
// Work meant for the caller's rights never runs with the service's own: a thread whose token
// is missing or cannot be impersonated logs Common::Error 0xB70011 at level 4 and ends with
// that code without running the function.
#include "common/security.h"
#include "common/thread.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>

namespace PolicyManagement {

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
// without a token included) it logs Common::Error 0xB70011 at level 4, does not run the
// function and returns 0xB70011.
uint32_t RunUnderTokenThread(void* record);

// Frees a record that was not handed to a thread.
void DeleteTokenThreadRecord(std::unique_ptr<TokenThreadRecord> record);

// Where a started thread takes the token of its starter from; empty: the calling thread's
// token, else the process's (Windows::OpenEffectiveToken).
typedef boost::function<Windows::TokenHandle()> CallerTokenSource;

// Starts function(argument) on a pool thread (Common::ThreadAccessor::CreatePoolThread with
// the flags) through RunUnderTokenThread, under the token the source gives on the calling
// thread. When there is no token, nothing starts and the result is null. A refusal of the
// pool is thrown (Common::ErrorCode::kThreadCreate). Unless a thread was started, the caller
// still owns the argument; once one was, the function must free it.
std::unique_ptr<Common::ThreadAccessor> RunOnPoolThread(Common::ThreadRoutine function, void* argument,
                                                        uint32_t flags,
                                                        const CallerTokenSource& callerToken = CallerTokenSource());

}  // namespace PolicyManagement
