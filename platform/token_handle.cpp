/*
 * Maps numbers to shared tokens in one table, whose mutex guards both the map and the counter.
 * Opening stores a reference under a new number, lookup hands out a copy, and closing drops the
 * table's own reference.
 */
#include "platform/token_handle.h"

#include "platform/system_error.h"

#include <map>
#include <mutex>

namespace Platform {

namespace {

struct HandleTable {
    std::mutex lock;
    uint64_t last = 0;
    std::map<uint64_t, TokenRef> tokens;
};

// Never destroyed: handles may be closed by static destructors of other modules.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

uint64_t OpenTokenHandle(const TokenRef& token)
{
    if (!token)
        return 0;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Incremented before use, so the first handle is 1 and 0 stays free to mean a null token.
    uint64_t handle = ++t.last;
    t.tokens[handle] = token;
    return handle;
}

TokenRef TokenFromHandle(uint64_t handle)
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.tokens.find(handle);
    if (it == t.tokens.end()) {
        SetLastError(kErrorInvalidHandle);
        return TokenRef();
    }
    // Copied while the lock is held, so the caller's token survives a close on another thread.
    return it->second;
}

bool CloseTokenHandle(uint64_t handle)
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.tokens.erase(handle) == 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

}  // namespace Platform
