#pragma once
// Core::ProtectedStorageImpl: the protected-storage component "ProtectedStorage" (number
// 201) over the credential store that the installed factory makes
// (core/storage/credentials.h).
//
// Its start is its initialisation: the module's component list initialises it once when it
// builds it (without a component manager) and the component manager again at service start
// (with itself: from then on the manager is the owner the name suffix is taken from). Each
// initialisation starts the storage's thread unless it runs already; deinitialisation
// stops the thread and waits for it. Requests made while the thread does not run fail with
// 0xB90001 (core/storage/protected_storage.h).
//
// The records and enumerators handed out wrap the store's own and send each of their
// operations to the storage's thread too. They share the storage's thread object, so one
// that outlives the storage fails with 0xB90001 instead of reaching freed memory.
#include "binding/component.h"
#include "core/storage/protected_storage.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Core {

namespace Detail {
class ProtectedStorageThread;
}

class ProtectedStorageImpl : public ComponentManagement::Component, public ProtectedStorage {
public:
    // Takes a store from the installed factory (none: every request fails with 0xB90001).
    ProtectedStorageImpl();
    // Or uses the given one.
    explicit ProtectedStorageImpl(std::unique_ptr<Credentials::Storage> storage);
    ~ProtectedStorageImpl() override;

    uint32_t GetNumber() const override { return kProtectedStorageComponent; }
    std::string GetName() const override { return "ProtectedStorage"; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void Deinitialize() override;

    void EnumerateGeneric(Common::Error& error, const std::u16string& name,
                          std::unique_ptr<Credentials::GenericEnumerator>& enumerator) override;
    void CreateGeneric(Common::Error& error, const std::u16string& name,
                       std::unique_ptr<Credentials::Generic>& record) override;
    void Delete(Common::Error& error, std::unique_ptr<Credentials::Generic> record) override;

private:
    boost::shared_ptr<Detail::ProtectedStorageThread> m_thread;
};

// Makes the component, with its registry answering Core::ProtectedStorage, and starts it
// without a component manager, as the module's component list does.
std::unique_ptr<ComponentManagement::Component> CreateProtectedStorage();

}  // namespace Core
