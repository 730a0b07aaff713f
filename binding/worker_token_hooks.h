#pragma once
// The pair of process-wide hooks that give each client session of the server a substitute
// logon token of its own, and release it again when the session ends. The component-server
// start-up fills both slots; the server dispatcher calls them when a session opens and
// closes. Either may be empty: then a session has no token (0) and nothing is released.
// A token is a 64-bit token handle (platform/token_handle.h), 0 for none.
#include <cstdint>

namespace Core {

typedef void (*CreateWorkerTokenHook)(uint64_t& token);
typedef void (*ReleaseWorkerTokenHook)(uint64_t token);
CreateWorkerTokenHook GetCreateWorkerTokenHook();
void SetCreateWorkerTokenHook(CreateWorkerTokenHook hook);
ReleaseWorkerTokenHook GetReleaseWorkerTokenHook();
void SetReleaseWorkerTokenHook(ReleaseWorkerTokenHook hook);

}  // namespace Core
