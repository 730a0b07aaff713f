// libopctx_bridge.so: the calling thread's operational context and substitution token,
// kept in one library of the process so that the agent's module and the add-on modules it
// loads, each with its own copy of everything else, see the same values. Each value
// belongs to the thread that set it: a thread sees only what it set itself, and a new
// thread starts with none. The library keeps the values; what they point to belongs to
// the caller.
//
// Every function answers 1 on success and 0 on failure. The context functions take the
// kind 1, the only kind there is; the token functions take the token's size, 8.
#include <cstdint>
#include <cstring>

#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kContextKind = 1;
constexpr uint32_t kTokenSize = 8;

thread_local void* t_context = nullptr;
thread_local uint64_t t_token = 0;

}  // namespace

BRIDGE_EXPORT uint8_t GetOperationalContext(void** context, uint32_t kind)
{
    if (!context || kind != kContextKind)
        return 0;
    *context = t_context;
    return 1;
}

BRIDGE_EXPORT uint8_t SetOperationalContext(void* context, uint32_t kind)
{
    if (kind != kContextKind)
        return 0;
    t_context = context;
    return 1;
}

// `size` gives the room in `buffer` and receives the size written.
BRIDGE_EXPORT uint8_t GetSubstitutionToken(void* buffer, uint32_t* size)
{
    if (!buffer || !size || *size < kTokenSize)
        return 0;
    std::memcpy(buffer, &t_token, kTokenSize);
    *size = kTokenSize;
    return 1;
}

BRIDGE_EXPORT uint8_t SetSubstitutionToken(uint64_t token, uint32_t size)
{
    if (size != kTokenSize)
        return 0;
    t_token = token;
    return 1;
}
