// The store that Install puts behind the protected storage: a credential kept through the
// protected storage is a generic record of the store under its suffixed name.
#include "security/credentials/install.h"

#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "core/service/component_manager.h"
#include "core/storage/protected_storage_impl.h"
#include "security/credentials/cred_store_impl.h"

#include <gtest/gtest.h>

namespace {

// Writes a credential through the protected storage and reads it back through a store object of
// its own, so a record that stayed inside the storage component would not pass.
TEST(CredentialsInstall, ProtectedStorageKeepsItsCredentialsInTheStore)
{
    CommonTesting::StateDir state("cred-install-");
    const std::string doc = "<resource><value key=\"components_behavior\">QRV</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    // The null factory is passed for the return value, the factory in place until now, which the
    // last lines put back; Install then sets its own before the component is created.
    Core::CredentialStorageFactory previous = Core::SetCredentialStorageFactory(nullptr);
    Credentials::Install();
    {
        // The inner scope ends the component, its manager and the second store before the earlier
        // factory is restored and the resource is reset.
        std::unique_ptr<ComponentManagement::Component> component = Core::CreateProtectedStorage();
        Core::ComponentManager manager;
        component->Initialize(&manager);
        Core::ProtectedStorage* storage = component->Find<Core::ProtectedStorage>();
        ASSERT_TRUE(storage);
        Common::Error e;
        std::unique_ptr<Credentials::Generic> record;
        storage->CreateGeneric(e, u"Vornite_Credentials_QRV_1", record);
        ASSERT_TRUE(e.IsSuccess());
        record->SetSecret({1, 2, 3});

        Credentials::CredStoreImpl store;
        std::unique_ptr<Credentials::GenericEnumerator> found = store.EnumerateGeneric(u"*.QRV");
        ASSERT_TRUE(found->Next());
        std::unique_ptr<Credentials::Generic> direct = found->Current();
        // The name given to CreateGeneric comes back with ".QRV" appended, matching the behavior
        // name loaded above.
        EXPECT_EQ(direct->TargetName(), u"Vornite_Credentials_QRV_1.QRV");
        std::vector<uint8_t> secret;
        direct->GetSecret(secret);
        EXPECT_EQ(secret, (std::vector<uint8_t>{1, 2, 3}));

        storage->Delete(e, std::move(record));
        EXPECT_TRUE(e.IsSuccess());
        EXPECT_FALSE(store.EnumerateGeneric(u"")->Next());
        component->Deinitialize();
    }
    Core::SetCredentialStorageFactory(previous);
    Common::Resource::Reset();
}

}  // namespace
