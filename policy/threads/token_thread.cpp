/*
 * Runs a function on a pool thread under a token captured on the starting thread. RunOnPoolThread
 * fills a record and passes it as the raw thread argument; RunUnderTokenThread owns it from there,
 * impersonates its token and calls the function.
 */
#include "policy/threads/token_thread.h"

#include "common/impersonation.h"
#include "common/trace.h"

namespace PolicyManagement {

namespace {

enum : uint64_t {
    kSiteImpersonation = 0x00B7011100000001ull,
};

// Logs the refusal and returns the code that becomes the thread's result. An incomplete record
// comes with a default error, which is attached as a cause only if it counts as a failure.
uint32_t RefuseToRun(const Common::Error& cause)
{
    Common::Error e(kSiteImpersonation, kTokenImpersonationFailed);
    if (cause.IsFailure())
        e.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kError, e);
    return kTokenImpersonationFailed;
}

}  // namespace

std::unique_ptr<TokenThreadRecord> MakeTokenThreadRecord(Common::ThreadRoutine function, void* argument)
{
    std::unique_ptr<TokenThreadRecord> record(new TokenThreadRecord);
    record->function = function;
    record->argument = argument;
    record->token = Windows::OpenEffectiveToken();
    return record;
}

uint32_t RunUnderTokenThread(void* argument)
{
    std::unique_ptr<TokenThreadRecord> record(static_cast<TokenThreadRecord*>(argument));
    if (!record || !record->token || !record->function)
        return RefuseToRun(Common::Error());
    // Declared after the record, so it is destroyed first: impersonation ends before the record is
    // freed, also when the function throws.
    std::unique_ptr<Common::TokenImpersonationScope> scope;
    try {
        scope.reset(new Common::TokenImpersonationScope(record->token));
    } catch (const Common::Error& e) {
        return RefuseToRun(e);
    }
    return record->function(record->argument);
}

void DeleteTokenThreadRecord(std::unique_ptr<TokenThreadRecord> record) { record.reset(); }

std::unique_ptr<Common::ThreadAccessor> RunOnPoolThread(Common::ThreadRoutine function, void* argument,
                                                        uint32_t flags, const CallerTokenSource& callerToken)
{
    std::unique_ptr<TokenThreadRecord> record = MakeTokenThreadRecord(function, argument);
    // The source's answer replaces the captured token even when it is empty, so an empty answer
    // starts nothing.
    if (callerToken)
        record->token = callerToken();
    if (!record->token)
        return std::unique_ptr<Common::ThreadAccessor>();
    // A refused thread never runs its routine: the record is still ours and goes with the
    // exception.
    std::unique_ptr<Common::ThreadAccessor> thread =
        Common::ThreadAccessor::CreatePoolThread(RunUnderTokenThread, record.get(), flags);
    record.release();
    return thread;
}

}  // namespace PolicyManagement
