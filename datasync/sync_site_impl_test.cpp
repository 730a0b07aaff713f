// The sync site in the test process over the real component manager, with a recording
// security manager (205), a test machine manager (145) and a test component (17) whose handler of
// card type 5 takes part in the dump: attachment and its log lines, the dump behind the
// gate, the binding check, take-over, detachment, the privilege check, PublishCard before
// the start and after the stop, incoming cards, and a failure after the gate closed.
#include "datasync/sync_site_impl.h"

#include "common/registry.h"
#include "common/resource.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "core/service/component_manager.h"
#include "core/zul/testing/caller_source.h"
#include "datasync/db/testing/queue_files.h"
#include "datasync/testing/test_machine_manager.h"
#include "datasync/sync_error.h"
#include "datasync/zul/sync_settings.h"
#include "security/testing/accepting_security_manager.h"
#include "tasks/store/task_sync_services.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DataSynchronization;
using DataSyncTesting::MarkOf;
using DataSyncTesting::MarkedCard;
using DataSyncTesting::ObjectNumber;

const Common::GUID kMaster = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kOtherMaster = Common::Guid::ParseOrThrow("11111111-2222-3333-4444-555555555555");

uint32_t TextOf(const Common::Error& e)
{
    uint32_t number = 0;
    return e.CatalogueNumber(number) ? number : 0;
}

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

class RecordingSecurity : public ComponentManagement::Component, public SecurityTesting::AcceptingSecurityManager {
public:
    RecordingSecurity()
    {
        Register<ComponentManagement::Component>(this);
        Register<SecurityManagement::SecurityManager>(this);
    }
    uint32_t GetNumber() const override { return SecurityManagement::kSecurityManagerId; }
    std::string GetName() const override { return "SecurityManager"; }
    uint64_t GetInterfaceVersion() const override { return 2; }

    Common::Error RemoveTrustedService(const SecurityManagement::ServiceInfo& info) override
    {
        MasterInfo stored;
        ZUL::ReadSyncMaster(stored);
        removed.push_back({info.TargetMachine, info.TargetService, stored.MasterMachineID});
        return refusal;
    }

    struct Removal {
        Common::GUID machine;
        uint32_t service;
        Common::GUID storedMaster;  // the master in the registry at the time of the call
    };
    std::vector<Removal> removed;
    Common::Error refusal;
};

// Component 17: objects by number with a handler of card type 5 that publishes one
// informational card (object 0, "info") and one dump card per object ("dump N"), and
// records every card handed to it.
class TestObjects : public ComponentManagement::Component, public SiteCardHandler {
public:
    TestObjects() { Register<ComponentManagement::Component>(this); }
    uint32_t GetNumber() const override { return 17; }
    std::string GetName() const override { return "TestObjects"; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        site = manager->GetComponent(kSyncSiteComponent)->Find<SyncSite>();
        site->PublishCardHandler(5, this, 17);
    }

    Common::Error HandleCard(const Card& card) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        handled.push_back(MarkOf(card));
        m_changed.notify_all();
        return Common::Error();
    }
    Common::Error PublishCards(uint32_t mode, CardPublisher& publisher) override
    {
        if (mode == kInformationalCards)
            publisher.Publish(MarkedCard(PERFORM_CREATE, 0, 5, "info"));
        if (mode == kDumpCards) {
            for (uint32_t n : objects)
                publisher.Publish(MarkedCard(PERFORM_CREATE, n, 5, "dump " + std::to_string(n)));
        }
        return Common::Error();
    }
    Common::Error ResetHandler() override
    {
        ++resets;
        return Common::Error();
    }
    Common::Error CardsMerged(const Card&, const Card&) override { return Common::Error(); }

    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return handled.size() >= count; });
    }

    SyncSite* site = nullptr;
    std::vector<uint32_t> objects{1, 2};
    std::vector<std::string> handled;
    int resets = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

std::vector<std::string> Marks(const CardList& cards)
{
    std::vector<std::string> marks;
    for (const Card& c : cards)
        marks.push_back(MarkOf(c));
    return marks;
}

class SyncSiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("sync-site-"));
        std::ifstream in(AGENT_RESOURCE_XML, std::ios::binary);
        const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{ErrorCode::kTextDetached, u"Removed from \"{0}\"."},
                                                  {ErrorCode::kTextAttached, u"Attached."}})
                        .IsSuccess());
        m_before = ZUL::SetOperationalContextSource(boost::make_shared<ZULTesting::CallerSource>(true));
    }
    void TearDown() override
    {
        if (m_manager) {
            if (m_started)
                m_manager->DeinitializeComponents(false);
            m_manager.reset();
        }
        ZUL::SetOperationalContextSource(m_before);
        Common::Resource::Reset();
    }

    // Builds the components; the site reads the registry now.
    void Build()
    {
        m_manager.reset(new Core::ComponentManager);
        m_security = new RecordingSecurity;
        m_objects = new TestObjects;
        m_site = new SyncSiteImpl;
        m_manager->RegisterComponent(std::unique_ptr<ComponentManagement::Component>(m_security));
        m_manager->RegisterComponent(std::unique_ptr<ComponentManagement::Component>(new DataSyncTesting::TestMachineManager(u"test machine")));
        m_manager->RegisterComponent(std::unique_ptr<ComponentManagement::Component>(m_objects));
        m_manager->RegisterComponent(std::unique_ptr<ComponentManagement::Component>(m_site));
    }
    void Start()
    {
        m_manager->InitializeComponents();
        m_manager->PostInitializeComponents();
        m_started = true;
    }
    void BuildAndStart()
    {
        Build();
        Start();
    }
    void Privileged(bool privileged)
    {
        ZUL::SetOperationalContextSource(boost::make_shared<ZULTesting::CallerSource>(privileged));
    }

    static AttachmentOptions Options(const Common::GUID& master, const std::u16string& name, bool onlyWhenDetached)
    {
        AttachmentOptions o;
        o.Master.MasterMachineID = master;
        o.Master.MasterMachineName = name;
        o.AttachOnlyWhenDetached = onlyWhenDetached;
        return o;
    }
    SyncBindingInfo Binding(const Common::GUID& master = kMaster) const
    {
        return SyncBindingInfo{master, m_site->GetMachineId()};
    }
    AttachmentResult Attach(const Common::GUID& master = kMaster, const std::u16string& name = u"master one",
                            bool onlyWhenDetached = true)
    {
        AttachmentResult result;
        Common::Error e = m_site->StartSync(Options(master, name, onlyWhenDetached), result);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return result;
    }
    CardList Download(const Common::GUID& master = kMaster)
    {
        CardList cards;
        Common::Error e = m_site->BeginDownload(Binding(master), cards);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return cards;
    }
    std::string RegistryText(const std::u16string& name)
    {
        Common::RegVariant value;
        if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, ZUL::GetSyncSiteKey(), 0, name, value).IsFailure())
            return "(missing)";
        const std::u16string* text = boost::get<std::u16string>(&value);
        return text ? Common::WideToUtf8(*text) : "(not text)";
    }

    CommonTesting::StateDir m_state;
    boost::shared_ptr<ZUL::OperationalContextSource> m_before;
    std::unique_ptr<Core::ComponentManager> m_manager;
    RecordingSecurity* m_security = nullptr;
    TestObjects* m_objects = nullptr;
    SyncSiteImpl* m_site = nullptr;
    bool m_started = false;
};

TEST_F(SyncSiteTest, AttachmentStoresTheMasterAndTheDumpComesWhole)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    BuildAndStart();
    EXPECT_EQ(RegistryText(u"SyncMasterID"), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(RegistryText(u"LastConnectionTime"), "0");

    AttachmentResult result = Attach();
    EXPECT_TRUE(result.IsAttachmentPerformed);
    EXPECT_EQ(result.OwnerMaster.MasterMachineID, kMaster);
    EXPECT_EQ(result.MachineInfo.ID, m_site->GetMachineId());
    EXPECT_EQ(result.MachineInfo.Info.Name, u"test machine");
    EXPECT_EQ(Marks(result.MachineInfo.InformationalCards), std::vector<std::string>{"info"});
    EXPECT_EQ(RegistryText(u"SyncMasterID"), "6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(RegistryText(u"SyncMasterName"), "master one");
    EXPECT_NE(RegistryText(u"LastConnectionTime"), "0");
    EXPECT_TRUE(m_security->removed.empty()) << "nothing to leave";
    size_t attachedLines = 0;
    for (const auto& m : sink->Messages())
        attachedLines += m.source == 178 && m.code == ErrorCode::kMessageAttached && m.text == u"Attached.";
    EXPECT_EQ(attachedLines, 1u);

    // The download waits for the dump, then a commit empties the outbox.
    EXPECT_EQ(Marks(Download()), (std::vector<std::string>{"dump 1", "dump 2"}));
    ASSERT_TRUE(m_site->EndDownload(Binding()).IsSuccess());
    EXPECT_TRUE(Download().empty());

    // A change after the dump is sent; one downloaded but not confirmed comes again.
    ASSERT_TRUE(m_site->PublishCard(MarkedCard(PERFORM_ASSIGN, 1, 5, "changed")).IsSuccess());
    EXPECT_EQ(Marks(Download()), std::vector<std::string>{"changed"});
    EXPECT_EQ(Marks(Download()), std::vector<std::string>{"changed"});
    ASSERT_TRUE(m_site->EndDownload(Binding()).IsSuccess());
    EXPECT_TRUE(Download().empty());
}

TEST_F(SyncSiteTest, AttachingAgainOnlyWhenDetachedChangesNothing)
{
    BuildAndStart();
    Attach();
    ASSERT_TRUE(m_site->PublishCard(MarkedCard(PERFORM_ASSIGN, 7, 5, "pending")).IsSuccess());
    const int resets = m_objects->resets;

    AttachmentResult again = Attach(kOtherMaster, u"master two", true);
    EXPECT_FALSE(again.IsAttachmentPerformed);
    EXPECT_EQ(again.OwnerMaster.MasterMachineID, kMaster);
    EXPECT_EQ(again.OwnerMaster.MasterMachineName, u"master one");
    EXPECT_EQ(m_objects->resets, resets);
    EXPECT_EQ(Marks(Download()), (std::vector<std::string>{"dump 1", "dump 2", "pending"}));
    EXPECT_TRUE(m_security->removed.empty());
}

TEST_F(SyncSiteTest, TheSameMasterAgainKeepsItsNameAndRerunsTheDump)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    BuildAndStart();
    Attach();
    ASSERT_TRUE(m_site->PublishCard(MarkedCard(PERFORM_ASSIGN, 7, 5, "pending")).IsSuccess());
    m_site->Upload(Binding(), {});
    const int resets = m_objects->resets;

    m_objects->objects = {3};
    AttachmentResult again = Attach(kMaster, u"renamed", false);
    EXPECT_TRUE(again.IsAttachmentPerformed);
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kSameMaster), 1u);
    EXPECT_EQ(RegistryText(u"SyncMasterName"), "master one");
    EXPECT_EQ(m_objects->resets, resets + 1);
    EXPECT_EQ(Marks(Download()), std::vector<std::string>{"dump 3"}) << "the queue was cleared";
    EXPECT_TRUE(m_security->removed.empty());
}

TEST_F(SyncSiteTest, ATakeOverLeavesTheOldMasterFirst)
{
    BuildAndStart();
    Attach();
    AttachmentResult taken = Attach(kOtherMaster, u"master two", false);
    EXPECT_TRUE(taken.IsAttachmentPerformed);
    ASSERT_EQ(m_security->removed.size(), 1u);
    EXPECT_EQ(m_security->removed[0].machine, kMaster);
    EXPECT_EQ(m_security->removed[0].service, kMasterServiceKind);
    EXPECT_EQ(m_security->removed[0].storedMaster, kMaster) << "removed before the new master is stored";
    EXPECT_EQ(m_site->GetMaster().MasterMachineID, kOtherMaster);
    EXPECT_EQ(RegistryText(u"SyncMasterName"), "master two");
}

TEST_F(SyncSiteTest, ARefusedTakeOverKeepsTheMasterAndOpensTheGateAgain)
{
    BuildAndStart();
    Attach();
    Download();
    ASSERT_TRUE(m_site->EndDownload(Binding()).IsSuccess());
    m_security->refusal = Common::Error(1, 0xCD000B, "refused by the test");

    AttachmentResult result;
    Common::Error e = m_site->StartSync(Options(kOtherMaster, u"master two", false), result);
    EXPECT_EQ(e.Code(), 0xCD000Bu) << Describe(e);
    EXPECT_FALSE(result.IsAttachmentPerformed);
    EXPECT_EQ(m_site->GetMaster().MasterMachineID, kMaster);
    EXPECT_EQ(RegistryText(u"SyncMasterID"), "6B29FC40-CA47-1067-B31D-00DD010662DA");
    // The gate is open and the incoming worker runs: neither call below may hang.
    EXPECT_TRUE(m_site->IsIncomingWorkerRunning());
    ASSERT_TRUE(m_site->PublishCard(MarkedCard(PERFORM_CREATE, 9, 5, "after")).IsSuccess());
    EXPECT_EQ(Marks(Download()), std::vector<std::string>{"after"});
    ASSERT_TRUE(m_site->Upload(Binding(), {MarkedCard(PERFORM_CREATE, 4, 5, "in")}).IsSuccess());
    EXPECT_TRUE(m_objects->WaitFor(1));
}

TEST_F(SyncSiteTest, TheBindingNamesThisMasterAndThisMachine)
{
    BuildAndStart();
    const std::vector<std::pair<const char*, std::function<Common::Error(const SyncBindingInfo&)>>> calls = {
        {"Upload", [&](const SyncBindingInfo& b) { return m_site->Upload(b, {}); }},
        {"BeginDownload",
         [&](const SyncBindingInfo& b) {
             CardList cards;
             return m_site->BeginDownload(b, cards);
         }},
        {"EndDownload", [&](const SyncBindingInfo& b) { return m_site->EndDownload(b); }},
        {"StopSync", [&](const SyncBindingInfo& b) { return m_site->StopSync(b); }},
    };
    for (const auto& call : calls) {
        Common::Error e = call.second(Binding());
        EXPECT_EQ(e.Code(), ErrorCode::kNotAttached) << call.first;
        EXPECT_EQ(TextOf(e), ErrorCode::kTextNotAttached) << call.first;
    }
    Attach();
    Common::GUID otherSlot = m_site->GetMachineId();
    otherSlot.Data4[7] ^= 1;  // the last byte counts too
    Common::GUID otherMaster = kMaster;
    otherMaster.Data4[7] ^= 1;
    for (const auto& call : calls) {
        Common::Error e = call.second(SyncBindingInfo{otherMaster, m_site->GetMachineId()});
        EXPECT_EQ(e.Code(), ErrorCode::kOtherMaster) << call.first;
        EXPECT_EQ(TextOf(e), ErrorCode::kTextOtherMaster) << call.first;
        e = call.second(SyncBindingInfo{kMaster, otherSlot});
        EXPECT_EQ(e.Code(), ErrorCode::kOtherSlot) << call.first;
        EXPECT_EQ(TextOf(e), ErrorCode::kTextOtherSlot) << call.first;
    }
    EXPECT_EQ(m_site->GetMaster().MasterMachineID, kMaster) << "nothing detached";
}

TEST_F(SyncSiteTest, StopSyncLeavesTheMasterAndForgetsItsCards)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    BuildAndStart();
    Attach();
    ASSERT_TRUE(m_site->PublishCard(MarkedCard(PERFORM_CREATE, 9, 5, "pending")).IsSuccess());
    const int resets = m_objects->resets;
    Common::Error e = m_site->StopSync(Binding());
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(RegistryText(u"SyncMasterID"), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(RegistryText(u"SyncMasterName"), "");
    ASSERT_EQ(m_security->removed.size(), 1u);
    EXPECT_EQ(m_security->removed[0].machine, kMaster);
    EXPECT_EQ(m_objects->resets, resets + 1);
    EXPECT_FALSE(m_site->IsIncomingWorkerRunning());
    size_t lines = 0;
    for (const auto& m : sink->Messages())
        lines += m.source == 178 && m.code == ErrorCode::kMessageDetached && m.text == u"Removed from \"master one\".";
    EXPECT_EQ(lines, 1u);

    // Detached, a new card is dropped; attached again, only the new dump is sent.
    ASSERT_TRUE(m_site->PublishCard(MarkedCard(PERFORM_CREATE, 8, 5, "dropped")).IsSuccess());
    Attach();
    EXPECT_EQ(Marks(Download()), (std::vector<std::string>{"dump 1", "dump 2"}));
}

TEST_F(SyncSiteTest, ARefusedDetachmentChangesNothing)
{
    BuildAndStart();
    Attach();
    m_security->refusal = Common::Error(1, 0xCD000B, "refused by the test");
    EXPECT_EQ(m_site->StopSync(Binding()).Code(), 0xCD000Bu);
    EXPECT_EQ(m_site->Detach().Code(), 0xCD000Bu);
    EXPECT_EQ(m_site->GetMaster().MasterMachineID, kMaster);
    EXPECT_TRUE(m_site->IsIncomingWorkerRunning());
}

TEST_F(SyncSiteTest, AnUnprivilegedCallerIsRefusedEverywhere)
{
    BuildAndStart();
    Attach();
    Privileged(false);
    AttachmentResult result;
    CardList cards;
    const std::vector<std::pair<const char*, Common::Error>> refused = {
        {"Upload", m_site->Upload(Binding(), {MarkedCard(PERFORM_CREATE, 1, 5, "x")})},
        {"BeginDownload", m_site->BeginDownload(Binding(), cards)},
        {"EndDownload", m_site->EndDownload(Binding())},
        {"StartSync", m_site->StartSync(Options(kOtherMaster, u"intruder", false), result)},
        {"StopSync", m_site->StopSync(Binding())},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(r.second.Code(), ErrorCode::kNotPrivileged) << r.first;
        int64_t code = 0;
        EXPECT_TRUE(r.second.Reason().GetIntParameter("code", code) && code == int64_t(Common::HResultFromWin32(5)))
            << r.first << ": " << Describe(r.second);
    }
    EXPECT_TRUE(cards.empty());
    EXPECT_TRUE(result.OwnerMaster.MasterMachineName.empty()) << "nothing is told";
    EXPECT_EQ(m_site->GetMaster().MasterMachineID, kMaster);
    EXPECT_TRUE(m_security->removed.empty());

    // A privilege that cannot be told refuses as well.
    ZUL::SetOperationalContextSource(
        boost::make_shared<ZULTesting::CallerSource>(true, Common::Error(1, 0x777, "cannot tell")));
    EXPECT_EQ(m_site->EndDownload(Binding()).Code(), ErrorCode::kNotPrivileged);
}

TEST_F(SyncSiteTest, PublishCardDetachedBeforeTheStartAndAfterTheStop)
{
    // Detached: nothing is queued, not even later.
    BuildAndStart();
    ASSERT_TRUE(m_site->PublishCard(MarkedCard(PERFORM_CREATE, 1, 5, "detached")).IsSuccess());
    Attach();
    EXPECT_EQ(Marks(Download()), (std::vector<std::string>{"dump 1", "dump 2"}));
    ASSERT_TRUE(m_site->EndDownload(Binding()).IsSuccess());
    m_manager->DeinitializeComponents(false);
    m_started = false;

    // After the stop.
    Common::Error e = m_site->PublishCard(MarkedCard(PERFORM_CREATE, 1, 5, "late"));
    EXPECT_EQ(e.Code(), 1u);
    EXPECT_EQ(Common::WideToUtf8(e.Text()), "Initialization waiting interrupted due to quit request.");
    m_manager.reset();

    // Attached from the registry, before the start: the card waits for the start.
    Build();
    std::future<Common::Error> waiting =
        std::async(std::launch::async, [&] { return m_site->PublishCard(MarkedCard(PERFORM_CREATE, 5, 5, "early")); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    Start();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiting.get().IsSuccess());
    EXPECT_EQ(Marks(Download()), std::vector<std::string>{"early"});
}

TEST_F(SyncSiteTest, UploadedCardsReachTheHandlerAfterARestartToo)
{
    BuildAndStart();
    Attach();
    ASSERT_TRUE(m_site->Upload(Binding(), {MarkedCard(PERFORM_CREATE, 1, 5, "one")}).IsSuccess());
    ASSERT_TRUE(m_objects->WaitFor(1));
    m_manager->DeinitializeComponents(false);
    m_started = false;
    m_manager.reset();

    // The machine stays attached across the restart and its worker starts again.
    Build();
    Start();
    EXPECT_TRUE(m_site->IsIncomingWorkerRunning());
    ASSERT_TRUE(m_site->Upload(Binding(), {MarkedCard(PERFORM_CREATE, 2, 5, "two")}).IsSuccess());
    ASSERT_TRUE(m_objects->WaitFor(1));
    EXPECT_EQ(m_objects->handled, std::vector<std::string>{"two"});
}

TEST_F(SyncSiteTest, AnUnreadableMasterStartsDetached)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, ZUL::GetSyncSiteKey(), 0, u"SyncMasterID",
                                      Common::RegVariant(std::u16string(u"not a guid")))
                    .IsSuccess());
    BuildAndStart();
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kSettingsReset), 1u);
    EXPECT_EQ(RegistryText(u"SyncMasterID"), "00000000-0000-0000-0000-000000000000");
    CardList cards;
    EXPECT_EQ(m_site->BeginDownload(Binding(), cards).Code(), ErrorCode::kNotAttached);
}

TEST_F(SyncSiteTest, TaskCardsGoThroughTheInstalledChannel)
{
    BuildAndStart();
    Attach();
    Download();
    ASSERT_TRUE(m_site->EndDownload(Binding()).IsSuccess());
    TaskManagement::MDB::TaskCard task;
    task.Verb = TaskManagement::MDB::CardVerb::kAssign;
    task.ObjectID = ObjectNumber(42);
    task.Object = {'t', 'a', 's', 'k'};
    ASSERT_TRUE(TaskManagement::MDB::GetTaskSyncServices().cards->Publish(task).IsSuccess());
    CardList cards = Download();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards.front().ObjectType, 2u);
    EXPECT_EQ(cards.front().Verb, PERFORM_ASSIGN);
    EXPECT_EQ(cards.front().ObjectID, ObjectNumber(42));
    EXPECT_EQ(MarkOf(cards.front()), "task");

    // Once the site is gone, the channel acts as on a detached machine.
    boost::shared_ptr<TaskManagement::MDB::CardChannel> channel = TaskManagement::MDB::GetTaskSyncServices().cards;
    m_manager->DeinitializeComponents(false);
    m_started = false;
    m_manager.reset();
    EXPECT_TRUE(channel->Publish(task).IsSuccess());
}

}  // namespace
