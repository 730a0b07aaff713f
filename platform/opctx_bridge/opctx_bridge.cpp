// libopctx_bridge.so: the calling thread's operational context and substitution token,
// kept in one library of the process so that the agent's module and the add-on modules it
// loads, each with its own copy of everything else, see the same values. Each value
// belongs to the thread that set it: a thread sees only what it set itself, and a new
// thread starts with none. The library keeps the values; what they point to belongs to
// the caller.
//
// The values are kept under thread keys, not in thread_local variables: a library loaded
// with dlopen gets its thread-local block dynamically, and the leak checker of the
// sanitizer builds misreads such blocks on this C library and crashes at the end of every
// process that loaded the bridge.
//
// Every function answers 1 on success and 0 on failure. The context functions take the
// kind 1, the only kind there is; the token functions take the token's size, 8.
#include <pthread.h>

#include <cstdint>
#include <cstring>

#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kContextKind = 1;
constexpr uint32_t kTokenSize = 8;

// Made when the library is loaded, before any thread can ask; never deleted, since the
// library is never unloaded while a thread may still ask. A new thread reads null: no
// context and the token 0.
struct ThreadKeys {
    pthread_key_t context{};
    pthread_key_t token{};
    bool made = false;
    ThreadKeys() { made = pthread_key_create(&context, nullptr) == 0 && pthread_key_create(&token, nullptr) == 0; }
};

const ThreadKeys g_keys;

// The token travels in the key's pointer itself: a pointer holds 64 bits here.
static_assert(sizeof(void*) >= sizeof(uint64_t), "the token must fit in a thread key's value");

}  // namespace

BRIDGE_EXPORT uint8_t GetOperationalContext(void** context, uint32_t kind)
{
    if (!context || kind != kContextKind || !g_keys.made)
        return 0;
    *context = pthread_getspecific(g_keys.context);
    return 1;
}

BRIDGE_EXPORT uint8_t SetOperationalContext(void* context, uint32_t kind)
{
    if (kind != kContextKind || !g_keys.made)
        return 0;
    return pthread_setspecific(g_keys.context, context) == 0 ? 1 : 0;
}

// `size` gives the room in `buffer` and receives the size written.
BRIDGE_EXPORT uint8_t GetSubstitutionToken(void* buffer, uint32_t* size)
{
    if (!buffer || !size || *size < kTokenSize || !g_keys.made)
        return 0;
    const uint64_t token = reinterpret_cast<uintptr_t>(pthread_getspecific(g_keys.token));
    std::memcpy(buffer, &token, kTokenSize);
    *size = kTokenSize;
    return 1;
}

BRIDGE_EXPORT uint8_t SetSubstitutionToken(uint64_t token, uint32_t size)
{
    if (size != kTokenSize || !g_keys.made)
        return 0;
    return pthread_setspecific(g_keys.token, reinterpret_cast<void*>(static_cast<uintptr_t>(token))) == 0 ? 1 : 0;
}
