#include "binding/thread_credentials.h"

#include "common/file_object.h"
#include "common/sync.h"
#include "fs/file_system.h"
#include "platform/thread_id.h"

#include <map>

namespace Binding {

namespace {

struct Entry {
    CredentialsProvider* provider = nullptr;
    // The thread's own callback setting before its registration.
    CredentialsCallback previous = nullptr;
    uint32_t thread = 0;
};

struct Registry {
    Common::CriticalSection lock;
    std::map<uint32_t, Entry> entries;
};

Registry& TheRegistry()
{
    // Never destroyed: threads may still connect while the process ends.
    static Registry* const registry = new Registry;
    return *registry;
}

}  // namespace

void RegisterThreadCredentialsProvider(uint32_t& registration, CredentialsProvider* provider)
{
    const uint32_t thread = Platform::CurrentThreadId();
    Registry& r = TheRegistry();
    Common::CriticalSectionGuard guard(r.lock);
    Entry entry;
    entry.provider = provider;
    entry.previous = SetCredentialsCallback(&ProvideThreadCredentials, CREDENTIALS_CALLBACK_THREAD);
    entry.thread = thread;
    auto it = r.entries.find(thread);
    if (it != r.entries.end()) {
        // The callback found is our own from the earlier registration: keep what the thread
        // had before that one, so that unregistering gives it back.
        if (entry.previous == &ProvideThreadCredentials)
            entry.previous = it->second.previous;
        it->second = entry;
    } else {
        r.entries.emplace(thread, entry);
    }
    registration = thread;
}

void UnregisterThreadCredentialsProvider(uint32_t registration)
{
    Registry& r = TheRegistry();
    Common::CriticalSectionGuard guard(r.lock);
    auto it = r.entries.find(registration);
    if (it == r.entries.end())
        return;
    // Also when the earlier setting was none: leaving our callback would hide the
    // process-wide one from this thread for good.
    if (it->second.thread == Platform::CurrentThreadId())
        SetCredentialsCallback(it->second.previous, CREDENTIALS_CALLBACK_THREAD);
    r.entries.erase(it);
}

bool ProvideThreadCredentials(file_object* object, const std::u16string& userName)
{
    if (!object)
        return false;
    CredentialsProvider* provider = nullptr;
    {
        Registry& r = TheRegistry();
        Common::CriticalSectionGuard guard(r.lock);
        auto it = r.entries.find(Platform::CurrentThreadId());
        if (it != r.entries.end())
            provider = it->second.provider;
    }
    if (!provider)
        return false;
    // The provider is asked outside the lock: a slow one holds up no other thread.
    const std::u16string target = object->GetPath();
    std::u16string user = userName;
    std::u16string password;
    if (!provider->GetCredentials(target, user, password))
        return false;
    FileControlPassword record{kFileControlPassword, user.c_str(), password.c_str(), 0};
    object->Control(&record);
    return true;
}

}  // namespace Binding
