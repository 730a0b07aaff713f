// The protected storage over a recording store: every operation on its one thread, the
// names with their suffix, the refusal before the manager has initialised it, stopping and
// starting, and records that outlive the storage.
#include "core/storage/protected_storage_impl.h"

#include "common/resource.h"
#include "core/service/component_manager.h"
#include "platform/thread_id.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Core::ProtectedStorageImpl;
namespace Code = Core::ProtectedStorageErrorCode;

// What the recording store saw: the thread of each call, and the calls themselves.
struct StoreLog {
    std::mutex lock;
    std::set<uint32_t> threads;
    std::vector<std::string> calls;
    std::map<std::u16string, std::vector<uint8_t>> secrets;
    std::map<std::u16string, uint32_t> persists;

    void Note(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(Platform::CurrentThreadId());
        calls.push_back(call);
    }
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class RecordingGeneric : public Credentials::Generic {
public:
    RecordingGeneric(StoreLog& log, const std::u16string& target) : m_log(log), m_target(target) {}
    std::u16string TargetName() const override { return m_target; }
    uint32_t GetPersist() override
    {
        m_log.Note("get-persist " + Narrow(m_target));
        return m_log.persists[m_target];
    }
    void SetPersist(uint32_t persist) override
    {
        m_log.Note("set-persist " + Narrow(m_target));
        m_log.persists[m_target] = persist;
    }
    void GetSecret(std::vector<uint8_t>& secret) override
    {
        m_log.Note("get-secret " + Narrow(m_target));
        if (!m_log.secrets.count(m_target))
            throw Common::Error(1, 0x750009);
        secret = m_log.secrets[m_target];
    }
    void SetSecret(const std::vector<uint8_t>& secret) override
    {
        m_log.Note("set-secret " + Narrow(m_target));
        m_log.secrets[m_target] = secret;
    }

private:
    StoreLog& m_log;
    std::u16string m_target;
};

class RecordingEnumerator : public Credentials::GenericEnumerator {
public:
    RecordingEnumerator(StoreLog& log, const std::u16string& filter) : m_log(log), m_filter(filter) {}
    bool Next() override
    {
        m_log.Note("next " + Narrow(m_filter));
        return !m_done && (m_done = true);
    }
    std::unique_ptr<Credentials::Generic> Current() override
    {
        m_log.Note("current " + Narrow(m_filter));
        return std::unique_ptr<Credentials::Generic>(new RecordingGeneric(m_log, m_filter));
    }

private:
    StoreLog& m_log;
    std::u16string m_filter;
    bool m_done = false;
};

class RecordingStore : public Credentials::Storage {
public:
    explicit RecordingStore(StoreLog& log) : m_log(log) {}

    std::unique_ptr<Credentials::GenericEnumerator> EnumerateGeneric(const std::u16string& filter) override
    {
        m_log.Note("enumerate " + Narrow(filter));
        return std::unique_ptr<Credentials::GenericEnumerator>(new RecordingEnumerator(m_log, filter));
    }
    std::unique_ptr<Credentials::Generic> CreateGeneric(const std::u16string& target) override
    {
        m_log.Note("create " + Narrow(target));
        if (target == u"refused.QRV")
            throw Common::Error(2, 0x750002);
        return std::unique_ptr<Credentials::Generic>(new RecordingGeneric(m_log, target));
    }
    void Delete(std::unique_ptr<Credentials::Generic> record) override
    {
        m_log.Note("delete " + Narrow(record->TargetName()));
    }

    std::unique_ptr<Credentials::DomainPasswordEnumerator> EnumerateDomainPasswords(const std::u16string&) override
    {
        return nullptr;
    }
    std::unique_ptr<Credentials::DomainVisiblePasswordEnumerator> EnumerateDomainVisiblePasswords(
        const std::u16string&) override
    {
        return nullptr;
    }
    std::unique_ptr<Credentials::DomainCertificateEnumerator> EnumerateDomainCertificates(
        const std::u16string&) override
    {
        return nullptr;
    }
    std::unique_ptr<Credentials::DomainPassword> CreateDomainPassword(const std::u16string&) override
    {
        return nullptr;
    }
    std::unique_ptr<Credentials::DomainVisiblePassword> CreateDomainVisiblePassword(const std::u16string&) override
    {
        return nullptr;
    }
    std::unique_ptr<Credentials::DomainCertificate> CreateDomainCertificate(const std::u16string&) override
    {
        return nullptr;
    }
    void Delete(std::unique_ptr<Credentials::DomainCertificate>) override {}
    void Delete(std::unique_ptr<Credentials::DomainVisiblePassword>) override {}
    void Delete(std::unique_ptr<Credentials::DomainPassword>) override {}

private:
    StoreLog& m_log;
};

// The threads of this process.
size_t ThreadCount()
{
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// The count once it is `expected`, or after 5 s: a thread whose routine has returned is gone
// from the kernel's list a moment later.
size_t ThreadCountOnceIt(size_t expected)
{
    size_t count = ThreadCount();
    for (int i = 0; i < 500 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = ThreadCount();
    }
    return count;
}

class ProtectedStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string doc = "<resource><value key=\"components_behavior\">QRV</value></resource>";
        ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
        m_storage.reset(new ProtectedStorageImpl(std::unique_ptr<Credentials::Storage>(new RecordingStore(m_log))));
    }
    void TearDown() override
    {
        m_storage.reset();
        Common::Resource::Reset();
    }
    // Starts it as the component list and then the manager do.
    void Start()
    {
        m_storage->Initialize(nullptr);
        m_storage->Initialize(&m_manager);
    }

    StoreLog m_log;
    Core::ComponentManager m_manager;
    std::unique_ptr<ProtectedStorageImpl> m_storage;
};

TEST_F(ProtectedStorage, CallsFromManyThreadsAllRunOnItsOneThread)
{
    Start();
    const int kCallers = 8;
    std::vector<std::thread> callers;
    std::vector<std::string> failures(kCallers);
    std::set<uint32_t> callerThreads;
    std::mutex callerLock;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            {
                std::lock_guard<std::mutex> guard(callerLock);
                callerThreads.insert(Platform::CurrentThreadId());
            }
            const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            Common::Error e;
            std::unique_ptr<Credentials::Generic> record;
            for (int round = 0; round < 20; ++round) {
                m_storage->CreateGeneric(e, name, record);
                if (e.IsFailure() || !record) {
                    failures[i] = "create";
                    return;
                }
                const std::vector<uint8_t> secret(static_cast<size_t>(i + 1), static_cast<uint8_t>(round));
                record->SetSecret(secret);
                record->SetPersist(2);
                std::vector<uint8_t> back;
                record->GetSecret(back);
                if (back != secret || record->GetPersist() != 2)
                    failures[i] = "round trip";
                std::unique_ptr<Credentials::GenericEnumerator> found;
                m_storage->EnumerateGeneric(e, name, found);
                if (e.IsFailure() || !found || !found->Next() || !found->Current() || found->Next())
                    failures[i] = "enumerate";
                m_storage->Delete(e, std::move(record));
                if (e.IsFailure())
                    failures[i] = "delete";
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    for (int i = 0; i < kCallers; ++i)
        EXPECT_EQ(failures[i], "") << "caller " << i;
    EXPECT_EQ(m_log.calls.size(), static_cast<size_t>(kCallers * 20 * 10));
    ASSERT_EQ(m_log.threads.size(), 1u);
    EXPECT_EQ(callerThreads.count(*m_log.threads.begin()), 0u);
    EXPECT_NE(*m_log.threads.begin(), Platform::CurrentThreadId());
}

TEST_F(ProtectedStorage, NamesCarryTheSuffixOfTheModule)
{
    Start();
    Common::Error e;
    std::unique_ptr<Credentials::Generic> record;
    m_storage->CreateGeneric(e, u"Vornite_Credentials_QRV_x", record);
    ASSERT_TRUE(e.IsSuccess());
    EXPECT_EQ(record->TargetName(), u"Vornite_Credentials_QRV_x.QRV");
    std::unique_ptr<Credentials::GenericEnumerator> found;
    m_storage->EnumerateGeneric(e, u"a*", found);
    ASSERT_TRUE(e.IsSuccess());
    ASSERT_TRUE(found->Next());
    EXPECT_EQ(found->Current()->TargetName(), u"a*.QRV");
    m_storage->Delete(e, std::move(record));
    EXPECT_TRUE(e.IsSuccess());
    EXPECT_EQ(m_log.calls, (std::vector<std::string>{"create Vornite_Credentials_QRV_x.QRV", "enumerate a*.QRV",
                                                      "next a*.QRV", "current a*.QRV",
                                                      "delete Vornite_Credentials_QRV_x.QRV"}));
}

// The component list starts it before the manager exists: until the manager initialises it
// there is no owner to take the suffix from.
TEST_F(ProtectedStorage, BeforeTheManagerInitialisesItNamesAreRefused)
{
    m_storage->Initialize(nullptr);
    Common::Error e;
    std::unique_ptr<Credentials::Generic> record;
    m_storage->CreateGeneric(e, u"x", record);
    EXPECT_EQ(e.Code(), Code::kNoOwner);
    EXPECT_FALSE(record);
    std::unique_ptr<Credentials::GenericEnumerator> found;
    m_storage->EnumerateGeneric(e, u"*", found);
    EXPECT_EQ(e.Code(), Code::kNoOwner);
    EXPECT_FALSE(found);
    EXPECT_TRUE(m_log.calls.empty());
    // Without a components-behaviour name there is no suffix either.
    Common::Resource::Reset();
    const std::string doc = "<resource></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    m_storage->Initialize(&m_manager);
    m_storage->CreateGeneric(e, u"x", record);
    EXPECT_EQ(e.Code(), Code::kNoOwner);
}

TEST_F(ProtectedStorage, StopJoinsItsThreadAndASecondStartKeepsOne)
{
    const size_t before = ThreadCount();
    m_storage->Initialize(nullptr);
    EXPECT_EQ(ThreadCount(), before + 1);
    m_storage->Initialize(&m_manager);
    EXPECT_EQ(ThreadCount(), before + 1);
    Common::Error e;
    std::unique_ptr<Credentials::Generic> record;
    m_storage->CreateGeneric(e, u"x", record);
    ASSERT_TRUE(e.IsSuccess());
    m_storage->Deinitialize();
    // Joined: its routine has ended when the stop returns.
    EXPECT_EQ(ThreadCountOnceIt(before), before);
    m_storage->CreateGeneric(e, u"y", record);
    EXPECT_EQ(e.Code(), Code::kUnavailable);
    m_storage->Deinitialize();
    // Started again, with the owner it had.
    m_storage->Initialize(nullptr);
    EXPECT_EQ(ThreadCount(), before + 1);
    m_storage->CreateGeneric(e, u"y", record);
    EXPECT_TRUE(e.IsSuccess());
    m_storage.reset();
    EXPECT_EQ(ThreadCountOnceIt(before), before);
}

TEST_F(ProtectedStorage, StoreFailuresComeBackAsResults)
{
    Start();
    Common::Error e;
    std::unique_ptr<Credentials::Generic> record;
    m_storage->CreateGeneric(e, u"refused", record);
    EXPECT_EQ(e.Code(), 0x750002u);
    EXPECT_FALSE(record);
    // The records handed out throw, as the store's own do.
    m_storage->CreateGeneric(e, u"empty", record);
    ASSERT_TRUE(e.IsSuccess());
    std::vector<uint8_t> secret{1, 2, 3};
    try {
        record->GetSecret(secret);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x750009u);
    }
}

TEST_F(ProtectedStorage, RecordsOutlivingTheStorageFailCleanly)
{
    Start();
    Common::Error e;
    std::unique_ptr<Credentials::Generic> record;
    m_storage->CreateGeneric(e, u"x", record);
    std::unique_ptr<Credentials::GenericEnumerator> found;
    m_storage->EnumerateGeneric(e, u"x", found);
    ASSERT_TRUE(record && found);
    m_storage.reset();
    auto codeOf = [](const std::function<void()>& f) -> uint32_t {
        try {
            f();
        } catch (const Common::Error& error) {
            return error.Code();
        }
        return 0;
    };
    EXPECT_EQ(codeOf([&] { record->GetPersist(); }), Code::kUnavailable);
    EXPECT_EQ(codeOf([&] { record->SetSecret({1}); }), Code::kUnavailable);
    EXPECT_EQ(codeOf([&] { found->Next(); }), Code::kUnavailable);
    EXPECT_EQ(record->TargetName(), u"x.QRV");
}

TEST_F(ProtectedStorage, OnlyItsOwnRecordsAreDeleted)
{
    Start();
    Common::Error e;
    m_storage->Delete(e, std::unique_ptr<Credentials::Generic>(new RecordingGeneric(m_log, u"other owner")));
    EXPECT_EQ(e.Code(), Code::kUnavailable);
    ProtectedStorageImpl other(std::unique_ptr<Credentials::Storage>(new RecordingStore(m_log)));
    other.Initialize(&m_manager);
    std::unique_ptr<Credentials::Generic> record;
    other.CreateGeneric(e, u"x", record);
    ASSERT_TRUE(e.IsSuccess());
    m_storage->Delete(e, std::move(record));
    EXPECT_EQ(e.Code(), Code::kUnavailable);
    EXPECT_EQ(m_log.calls, std::vector<std::string>{"create x.QRV"});
}

TEST(ProtectedStorageComponent, AnswersOnlyItsStorageInterface)
{
    Core::CredentialStorageFactory previous = Core::SetCredentialStorageFactory(nullptr);
    std::unique_ptr<ComponentManagement::Component> component = Core::CreateProtectedStorage();
    EXPECT_EQ(component->GetNumber(), 201u);
    EXPECT_EQ(component->GetName(), "ProtectedStorage");
    Core::ProtectedStorage* storage = component->Find<Core::ProtectedStorage>();
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage, dynamic_cast<Core::ProtectedStorage*>(component.get()));
    EXPECT_FALSE(component->Find<ComponentManagement::Component>());
    EXPECT_TRUE(component->Find<Common::DynamicCaster>());
    // Without an installed store every request is refused.
    Core::ComponentManager manager;
    component->Initialize(&manager);
    Common::Error e;
    std::unique_ptr<Credentials::Generic> record;
    storage->CreateGeneric(e, u"x", record);
    EXPECT_EQ(e.Code(), Code::kUnavailable);
    Core::SetCredentialStorageFactory(previous);
}

}  // namespace
