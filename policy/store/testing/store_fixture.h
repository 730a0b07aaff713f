#pragma once
// Test support: the policy store over a fresh temporary state directory, with the real
// protected storage and credential store, the backup-source factories registered, and
// policies with two credential pairs. Tests only.
#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "core/service/component_manager.h"
#include "core/storage/protected_storage_impl.h"
#include "policy/sources/backup_sources.h"
#include "policy/sources/testing/sample_sources.h"
#include "policy/store/policy_database.h"
#include "security/credentials/install.h"
#include "serialization/credential_pair.h"
#include "serialization/object_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace PolicyStoreTesting {

inline Common::GUID Id(const char* text) { return Common::Guid::ParseOrThrow(text); }

const Common::GUID kPolicyP = Id("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kPolicyQ = Id("00000001-0002-0003-0405-060708090A0B");
const Common::GUID kPolicyR = Id("A0000000-0000-0000-0000-000000000001");
const Common::GUID kInstanceA = Id("11111111-1111-1111-1111-111111111111");
const Common::GUID kInstanceB = Id("22222222-2222-2222-2222-222222222222");

inline void LoadComponentsBehaviour()
{
    Common::Resource::Reset();
    const std::string doc = "<resource><value key=\"components_behavior\">QRV</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
}

// The protected storage of the current state directory, started and stopped with the object.
class ProtectedStorageHolder {
public:
    ProtectedStorageHolder()
    {
        m_previous = Core::SetCredentialStorageFactory(nullptr);
        Credentials::Install();
        m_component = Core::CreateProtectedStorage();
        m_component->Initialize(&m_manager);
        m_storage = m_component->Find<Core::ProtectedStorage>();
    }
    ~ProtectedStorageHolder()
    {
        m_component->Deinitialize();
        m_component.reset();
        Core::SetCredentialStorageFactory(m_previous);
    }
    Core::ProtectedStorage* Get() const { return m_storage; }

private:
    Core::CredentialStorageFactory m_previous = nullptr;
    Core::ComponentManager m_manager;
    std::unique_ptr<ComponentManagement::Component> m_component;
    Core::ProtectedStorage* m_storage = nullptr;
};

// A local disk policy of `owner` with the credential pairs "alice" (the policy's account)
// and "bob" (its destination's), each with a password of its own.
inline PolicyManagement::Policy MakePolicy(const Common::GUID& id, const std::u16string& name,
                                           const std::u16string& owner = u"S-1-22-1-1000")
{
    PolicyManagement::Policy p;
    p.ID = id;
    p.Name = name;
    p.Comments = u"nightly";
    p.UseCurrentUserCredentials = false;
    p.Account = Common::Credentials{u"alice", u"pw-alice"};
    p.Destination.UsePolicyCredentials = false;
    p.Destination.Account = Common::Credentials{u"bob", u"pw-bob"};
    p.Destination.LocationUri = u"smb://server/archive";
    p.SourceContent.SourceData = PolicySourcesTesting::FilledDiskSource();
    p.Owner.Name = owner;
    return p;
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("policy-store-"));
        Serialization::ReloadPasswordFieldKey();
        LoadComponentsBehaviour();
        Serialization::ClearObjectFactoriesForTesting();
        PolicyManagement::RegisterPolicyFactories();
        m_storage.reset(new ProtectedStorageHolder);
        ASSERT_TRUE(m_storage->Get());
        m_db = PolicyManagement::CreatePolicyDatabase(m_storage->Get());
    }
    void TearDown() override
    {
        m_db.reset();
        m_storage.reset();
        Serialization::ClearObjectFactoriesForTesting();
        Common::Resource::Reset();
        Serialization::ReloadPasswordFieldKey();
    }

    // The folder of a record set of the store.
    std::string StorageFolder(const std::string& storage) const
    {
        return m_state.Path() + "/db/vornite_zul/" + storage;
    }

    CommonTesting::StateDir m_state;
    std::unique_ptr<ProtectedStorageHolder> m_storage;
    boost::shared_ptr<PolicyManagement::PolicyDatabase> m_db;
};

}  // namespace PolicyStoreTesting
