// The credentials of owned objects through the real protected storage and credential store
// of a fresh state directory.
#include "datasync/zul/object_credentials.h"

#include "common/resource.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "core/service/component_manager.h"
#include "core/storage/protected_storage_impl.h"
#include "security/credentials/cred_store_impl.h"
#include "security/credentials/install.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ZUL::ObjectCredentials;

const Common::GUID kPolicy = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kOther = Common::Guid::ParseOrThrow("00000001-0002-0003-0405-060708090A0B");
const std::vector<uint8_t> kSecret{'p', 'w', '1'};
const std::vector<uint8_t> kNewSecret{'p', 'w', '2', '!'};

// Replaces the loaded resource by a document with the single entry that NameOf depends on. The
// reset comes first, so nothing of an earlier behaviour remains. A test calls this again to act as
// a module of another kind.
void LoadBehaviour(const std::string& behaviour)
{
    Common::Resource::Reset();
    const std::string doc = "<resource><value key=\"components_behavior\">" + behaviour + "</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
}

// The protected storage as the callers see it, counting the operations that reach it; a
// removal can be made to fail.
class CountingStorage : public Core::ProtectedStorage {
public:
    // The real storage is borrowed: the fixture's component owns it, and this wrapper only
    // forwards to it.
    explicit CountingStorage(Core::ProtectedStorage* real) : m_real(real) {}

    void EnumerateGeneric(Common::Error& error, const std::u16string& name,
                          std::unique_ptr<Credentials::GenericEnumerator>& enumerator) override
    {
        ++calls["find"];
        m_real->EnumerateGeneric(error, name, enumerator);
    }
    void CreateGeneric(Common::Error& error, const std::u16string& name,
                       std::unique_ptr<Credentials::Generic>& record) override
    {
        ++calls["create"];
        m_real->CreateGeneric(error, name, record);
    }
    void Delete(Common::Error& error, std::unique_ptr<Credentials::Generic> record) override
    {
        // The attempt is counted before the refusal is decided, so a refused removal shows in the
        // count too.
        ++calls["remove"];
        if (failDelete) {
            // The caller has handed the record over, so it is released here although the real
            // storage is not reached and the stored credential stays.
            record.reset();
            error = Common::Error(1, 0x750001, "refused");
            return;
        }
        m_real->Delete(error, std::move(record));
    }

    // Operation name to number of calls. Indexing a name that was not counted yet gives 0, which
    // lets a test compare with 0 directly.
    std::map<std::string, int> calls;
    bool failDelete = false;

private:
    Core::ProtectedStorage* m_real;
};

// Runs the real protected storage component in its own state directory, with the counting wrapper
// between it and the code under test. The credential storage factory and the resource are
// process-wide, so the fixture saves or resets them and a test leaves nothing behind for the next
// one.
class ObjectCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state directory is made before the component exists, so that the storage starts on
        // an empty store.
        ASSERT_TRUE(m_state.Make("object-credentials-"));
        LoadBehaviour("QRV");
        // Clearing the factory also hands back the previous one, which TearDown puts back.
        m_previous = Core::SetCredentialStorageFactory(nullptr);
        Credentials::Install();
        m_component = Core::CreateProtectedStorage();
        m_component->Initialize(&m_manager);
        Core::ProtectedStorage* real = m_component->Find<Core::ProtectedStorage>();
        ASSERT_TRUE(real);
        m_storage.reset(new CountingStorage(real));
    }
    void TearDown() override
    {
        // The component is stopped and destroyed before the factory and the resource it was set up
        // with are replaced. The wrapper still holds a pointer into it afterwards, but nothing
        // calls through that any more.
        m_component->Deinitialize();
        m_component.reset();
        Core::SetCredentialStorageFactory(m_previous);
        Common::Resource::Reset();
    }

    // The generic records of the store itself, target to secret.
    std::map<std::u16string, std::vector<uint8_t>> Stored()
    {
        // Reads through a separate store object rather than the protected storage, so the result
        // shows what was really stored, full target names included, and works while the component
        // is stopped.
        std::map<std::u16string, std::vector<uint8_t>> out;
        Credentials::CredStoreImpl store;
        std::unique_ptr<Credentials::GenericEnumerator> all = store.EnumerateGeneric(u"*");
        while (all->Next()) {
            std::unique_ptr<Credentials::Generic> record = all->Current();
            // Indexing the map makes the entry, and GetSecret fills it in place.
            record->GetSecret(out[record->TargetName()]);
            // Checked for each record listed: 2 is the persistence that Write gives to a new
            // credential.
            EXPECT_EQ(record->GetPersist(), 2u);
        }
        return out;
    }

    CommonTesting::StateDir m_state;
    Core::CredentialStorageFactory m_previous = nullptr;
    // Declared before the component, so it is destroyed after the component that was initialised
    // with it.
    Core::ComponentManager m_manager;
    std::unique_ptr<ComponentManagement::Component> m_component;
    std::unique_ptr<CountingStorage> m_storage;
};

TEST_F(ObjectCredentialsTest, AWriteMakesTheCredentialAndASecondReplacesItsData)
{
    ObjectCredentials credentials(ZUL::kObjectCredentialsPrefix, m_storage.get());
    EXPECT_EQ(credentials.NameOf(kPolicy), u"Vornite_Credentials_QRV_6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_FALSE(credentials.Find(kPolicy));

    credentials.Write(kPolicy, kSecret);
    // The lookup in Write found nothing, so exactly one creation reached the storage. The count is
    // still 1 after the second Write, which found the credential and only set its secret.
    EXPECT_EQ(m_storage->calls["create"], 1);
    EXPECT_EQ(Stored(), (std::map<std::u16string, std::vector<uint8_t>>{
                            {u"Vornite_Credentials_QRV_6B29FC40-CA47-1067-B31D-00DD010662DA.QRV", kSecret}}));

    credentials.Write(kPolicy, kNewSecret);
    EXPECT_EQ(m_storage->calls["create"], 1);
    EXPECT_EQ(Stored().size(), 1u);
    // Starts with other content, so that the comparison proves replacement: 'o', 'l', 'd' must
    // give way to the four bytes of the new secret, not be added to.
    std::vector<uint8_t> read{'o', 'l', 'd'};
    EXPECT_TRUE(credentials.TryRead(kPolicy, read));
    EXPECT_EQ(read, kNewSecret);

    // Another object has none.
    EXPECT_FALSE(credentials.TryRead(kOther, read));
    // The failed read for the other object leaves the bytes from the successful read before it.
    EXPECT_EQ(read, kNewSecret);
}

TEST_F(ObjectCredentialsTest, TwoBehavioursKeepTwoCredentialsOfOneObject)
{
    ObjectCredentials credentials(ZUL::kObjectCredentialsPrefix, m_storage.get());
    credentials.Write(kPolicy, kSecret);
    // From here the same object and GUID lead to a ZDM name, so the QRV credential is not found
    // and the next Write makes a second one.
    LoadBehaviour("ZDM");
    EXPECT_EQ(credentials.NameOf(kPolicy), u"Vornite_Credentials_ZDM_6B29FC40-CA47-1067-B31D-00DD010662DA");
    std::vector<uint8_t> read;
    EXPECT_FALSE(credentials.TryRead(kPolicy, read));
    credentials.Write(kPolicy, kNewSecret);
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_TRUE(credentials.TryRead(kPolicy, read));
    EXPECT_EQ(read, kNewSecret);

    EXPECT_TRUE(credentials.Remove(kPolicy));
    // Back under the first behaviour, the first secret must be intact: neither the ZDM write nor
    // the ZDM removal touched it.
    LoadBehaviour("QRV");
    EXPECT_TRUE(credentials.TryRead(kPolicy, read));
    EXPECT_EQ(read, kSecret);
}

TEST_F(ObjectCredentialsTest, RemoveIsTrueOnlyForACredentialThatWent)
{
    ObjectCredentials credentials(ZUL::kObjectCredentialsPrefix, m_storage.get());
    EXPECT_FALSE(credentials.Remove(kPolicy));
    // With no credential found, Remove answers before it reaches the storage's Delete.
    EXPECT_EQ(m_storage->calls["remove"], 0);

    credentials.Write(kPolicy, kSecret);
    credentials.Write(kOther, kSecret);
    EXPECT_TRUE(credentials.Remove(kPolicy));
    EXPECT_EQ(m_storage->calls["remove"], 1);
    EXPECT_FALSE(credentials.Find(kPolicy));
    EXPECT_EQ(Stored().size(), 1u);

    // A removal that the storage refuses is no removal.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    m_storage->failDelete = true;
    EXPECT_FALSE(credentials.Remove(kOther));
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x750001), 1u);
}

// A credential that cannot be made reaches the caller, who must not believe the secret
// stored: the storage stopped, or a name that the store refuses.
TEST_F(ObjectCredentialsTest, ARefusedCreationIsThrown)
{
    // The rows run in order on one component. The row that stops it has to be last, since the bad
    // prefix is meant to be refused by a running storage.
    struct Case {
        const char16_t* prefix;
        bool stop;
        uint32_t code;
    };
    const Case cases[] = {
        {u"Bad\\Prefix_", false, 0x750002},
        {ZUL::kObjectCredentialsPrefix, true, Core::ProtectedStorageErrorCode::kUnavailable},
    };
    for (const Case& c : cases) {
        if (c.stop)
            m_component->Deinitialize();
        ObjectCredentials credentials(c.prefix, m_storage.get());
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        try {
            credentials.Write(kPolicy, kSecret);
            ADD_FAILURE() << c.code;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.code);
        }
        // At least one entry, not exactly one: with the storage stopped, the lookup inside Write
        // can log the same code before the creation does.
        EXPECT_GE(sink->Count(Common::Trace::kError, c.code), 1u);
        std::vector<uint8_t> read;
        EXPECT_FALSE(credentials.TryRead(kPolicy, read));
        EXPECT_FALSE(credentials.Remove(kPolicy));
    }
    // Started again so that the Deinitialize in TearDown meets a running component. The empty
    // store then shows that neither refused Write left a record.
    m_component->Initialize(&m_manager);
    EXPECT_TRUE(Stored().empty());
}

}  // namespace
