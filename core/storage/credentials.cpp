#include "core/storage/credentials.h"

#include <atomic>

namespace Core {

namespace {

std::atomic<CredentialStorageFactory> g_factory{nullptr};

}  // namespace

CredentialStorageFactory SetCredentialStorageFactory(CredentialStorageFactory factory)
{
    return g_factory.exchange(factory);
}

std::unique_ptr<Credentials::Storage> CreateCredentialStorage()
{
    CredentialStorageFactory factory = g_factory.load();
    return factory ? factory() : nullptr;
}

}  // namespace Core
