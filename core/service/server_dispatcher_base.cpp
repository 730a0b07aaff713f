#include "core/service/server_dispatcher_base.h"

#include "core/service/service_error.h"

#include <atomic>

namespace Core {

namespace {

const uint64_t kSiteStubTaken = 0x00B9011000000001ull;

std::atomic<ServerDispatcherFactory> g_factory{nullptr};

}  // namespace

ServerDispatcherFactory SetServerDispatcherFactory(ServerDispatcherFactory factory)
{
    return g_factory.exchange(factory);
}

bool InstallServerDispatcherFactory(ServerDispatcherFactory factory)
{
    ServerDispatcherFactory none = nullptr;
    return g_factory.compare_exchange_strong(none, factory);
}

std::unique_ptr<ServerDispatcherBase> CreateServerDispatcher(const std::string& pipeName,
                                                         const std::string& localPipeName)
{
    ServerDispatcherFactory factory = g_factory.load();
    if (factory)
        return factory(pipeName, localPipeName);
    return std::unique_ptr<ServerDispatcherBase>(new StubTable);
}

void StubTable::RegisterStub(Common::Error& result, std::unique_ptr<ComponentStub>& stub)
{
    if (!stub) {
        result = Common::Error::NoError();
        return;
    }
    uint32_t number = stub->GetComponentInfo().GetComponentId();
    auto inserted = m_stubs.emplace(number, nullptr);
    if (!inserted.second) {
        stub.reset();
        result = Common::Error(kSiteStubTaken, ServiceErrorCode::kStubAlreadyRegistered);
        return;
    }
    inserted.first->second = std::move(stub);
    result = Common::Error::NoError();
}

ComponentStub* StubTable::FindStub(uint32_t component) const
{
    auto it = m_stubs.find(component);
    return it == m_stubs.end() ? nullptr : it->second.get();
}

}  // namespace Core
