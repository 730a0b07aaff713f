#include "binding/worker_token_hooks.h"

#include <atomic>

namespace Core {

namespace {
std::atomic<CreateWorkerTokenHook> g_createWorkerToken{nullptr};
std::atomic<ReleaseWorkerTokenHook> g_releaseWorkerToken{nullptr};
}  // namespace

CreateWorkerTokenHook GetCreateWorkerTokenHook() { return g_createWorkerToken.load(); }
void SetCreateWorkerTokenHook(CreateWorkerTokenHook hook) { g_createWorkerToken.store(hook); }
ReleaseWorkerTokenHook GetReleaseWorkerTokenHook() { return g_releaseWorkerToken.load(); }
void SetReleaseWorkerTokenHook(ReleaseWorkerTokenHook hook) { g_releaseWorkerToken.store(hook); }

}  // namespace Core
