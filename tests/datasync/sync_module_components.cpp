// The components of the sync test module: the agent's sync site (178) and security manager
// (205) as the agent's module serves them, a test machine manager (145) that describes a
// machine whose trusted services may change (OSCaps bit 0 clear), and the test component 17
// "TestSyncObjects" (tests/datasync/sync_test_objects.h).
#include "binding/component.h"
#include "binding/component_registration.h"
#include "binding/routine.h"
#include "common/text.h"
#include "core/records/machine_manager.h"
#include "datasync/db/card_maker.h"
#include "datasync/db/site_card_handler_impl.h"
#include "datasync/sync_site_impl.h"
#include "datasync/testing/test_machine_manager.h"
#include "module/component_list.h"
#include "platform/file.h"
#include "platform/state_dir.h"
#include "security/security_manager_impl.h"
#include "tasks/store/task_sync_services.h"
#include "tests/datasync/sync_test_objects.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace DataSynchronization;
namespace SyncDB = DataSynchronization::DB;

std::string StatePath(const std::string& name) { return Platform::StateDirectory() + "/" + name; }

void AppendLine(const std::string& line)
{
    int fd = Platform::OpenFile(StatePath(SyncEndToEnd::kHandledFile), Platform::kFileWrite, Platform::kOpenAlways);
    if (fd < 0)
        return;
    uint64_t end = 0;
    Platform::SeekFile(fd, 0, Platform::kFromEnd, end);
    const std::string text = line + "\n";
    size_t done = 0;
    Platform::WriteFile(fd, text.data(), text.size(), done);
    Platform::CloseFile(fd);
}

std::string PayloadOf(const Card& card) { return card.Object ? std::string(card.Object->begin(), card.Object->end()) : ""; }

std::string GuidText(const Common::GUID& id) { return Common::WideToUtf8(Common::GuidToWString(id)); }

class TestSyncObjects {
public:
    virtual ~TestSyncObjects() = default;
    virtual Common::Error Change(uint32_t verb, const Common::GUID& id, const std::u16string& payload) = 0;
};

class TestObjectsHandler : public SyncDB::SiteCardHandlerImpl<std::string, Common::GUID, SyncEndToEnd::kCardType> {
public:
    explicit TestObjectsHandler(SyncDB::CardMaker& maker, std::mutex& lock) : m_maker(maker), m_lock(lock) {}

    Common::Error HandleCard(const Card& card) override
    {
        const std::string payload = PayloadOf(card);
        AppendLine("H " + GuidText(card.ObjectID) + " " + std::to_string(card.Verb) + " " + payload);
        if (payload == "refuse")
            return Common::Error(0x0017000000000001ull, SyncEndToEnd::kRefusedCode, "refused by the test handler");
        if (payload == "hang-once") {
            const std::string marker = StatePath(SyncEndToEnd::kHungMarker);
            if (Platform::FileExists(marker))
                return Common::Error();
            int fd = Platform::OpenFile(marker, Platform::kFileWrite, Platform::kOpenAlways);
            Platform::CloseFile(fd);
            std::this_thread::sleep_for(std::chrono::seconds(SyncEndToEnd::kHangSeconds));
        }
        return Common::Error();
    }
    Common::Error CardsMerged(const Card& pending, const Card& incoming) override
    {
        AppendLine("M " + GuidText(incoming.ObjectID) + " " + PayloadOf(pending) + " " + PayloadOf(incoming));
        return SyncDB::SiteCardHandlerImpl<std::string, Common::GUID, SyncEndToEnd::kCardType>::CardsMerged(pending,
                                                                                                      incoming);
    }

protected:
    void PublishInformationalCards(CardPublisher& publisher) override
    {
        SyncDB::CardPtr card = m_maker.MakeCard(SyncEndToEnd::InfoObject(), PERFORM_CREATE);
        card->Object.reset(new Blob{'i', 'n', 'f', 'o'});
        publisher.Publish(*card);
    }
    void PublishDumpCards(CardPublisher& publisher) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        SyncDB::GuidList ids;
        m_maker.GetStorage()->Objects->GetIds(ids);
        for (const Common::GUID& id : ids)
            publisher.Publish(*m_maker.RetrieveCard(id));
    }
    void ResetState() override {}

private:
    SyncDB::CardMaker& m_maker;
    std::mutex& m_lock;
};

SyncDB::SyncStoragePtr TestObjectsStorage()
{
    SyncDB::SyncStoragePtr storage(new SyncDB::SyncStorage);
    storage->Objects.reset(new SyncDB::FileObjectStorage(SyncEndToEnd::kCardType, u"SyncTestObjects"));
    return storage;
}

class TestSyncObjectsImpl : public TestSyncObjects, public ComponentManagement::Component {
public:
    TestSyncObjectsImpl() : m_maker(TestObjectsStorage(), SyncEndToEnd::kCardType), m_handler(m_maker, m_lock)
    {
        Register<ComponentManagement::Component>(this);
    }
    uint32_t GetNumber() const override { return SyncEndToEnd::kObjectsComponent; }
    std::string GetName() const override { return SyncEndToEnd::kObjectsComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        ComponentManagement::Component* site = manager->GetComponent(kSyncSiteComponent);
        m_site = site ? site->Find<SyncSite>() : nullptr;
        if (m_site)
            m_site->PublishCardHandler(SyncEndToEnd::kCardType, &m_handler, SyncEndToEnd::kObjectsComponent);
    }
    void Deinitialize() override
    {
        if (m_site)
            m_site->UnpublishCardHandler(SyncEndToEnd::kCardType, &m_handler);
        m_site = nullptr;
    }

    Common::Error Change(uint32_t verb, const Common::GUID& id, const std::u16string& payload) override
    {
        const std::string bytes = Common::WideToUtf8(payload);
        if (verb == SyncEndToEnd::kTaskCard) {
            TaskManagement::MDB::TaskCard task;
            task.Verb = TaskManagement::MDB::CardVerb::kAssign;
            task.ObjectID = id;
            task.Object.assign(bytes.begin(), bytes.end());
            return TaskManagement::MDB::GetTaskSyncServices().cards->Publish(task);
        }
        if (!m_site)
            return Common::Error(0x0017000000000002ull, 0x00170002, "no sync site");
        SyncDB::CardPtr card;
        try {
            std::lock_guard<std::mutex> hold(m_lock);
            SyncDB::ObjectValue value;
            value.Data.reset(new Blob(bytes.begin(), bytes.end()));
            if (verb == SyncEndToEnd::kCreate)
                card = m_maker.CreateCard(id, value);
            else if (verb == SyncEndToEnd::kAssign)
                card = m_maker.AssignCard(id, value);
            else if (verb == SyncEndToEnd::kDelete)
                card = m_maker.DeleteCard(id);
            else
                return Common::Error(0x0017000000000003ull, 0x00170003, "no such verb");
        } catch (const Common::Error& e) {
            return e;
        }
        return m_site->PublishCard(*card);
    }

private:
    std::mutex m_lock;  // guards the storage
    SyncDB::CardMaker m_maker;
    TestObjectsHandler m_handler;
    SyncSite* m_site = nullptr;
};

class TestSyncObjectsStub : public Core::ComponentStub {
public:
    explicit TestSyncObjectsStub(TestSyncObjects* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<SyncEndToEnd::kObjectsComponent>::Instance();
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        using Binding::Detail::RoutineDescriptor;
        if (methodId != SyncEndToEnd::kChangeMethod)
            Binding::Detail::ThrowUnknownComponentMethod(0x0017000000000004ull, methodId);
        Binding::Detail::CreateRoutine(routine, m_component, &TestSyncObjects::Change,
                                       RoutineDescriptor{SyncEndToEnd::kObjectsComponentName, "Change", version}, body,
                                       length, handler, {"verb", 0}, {"id", 0}, {"payload", 0});
    }

private:
    TestSyncObjects* m_component;
};

}  // namespace

void BuildComponentList(Core::ComponentList& list)
{
    using ComponentManagement::AddComponent;

    Core::ComponentListEntry machine;
    machine.component.reset(new DataSyncTesting::TestMachineManager(Common::Utf8ToWide(SyncEndToEnd::kMachineName)));
    list.push_back(std::move(machine));

    Core::ComponentListEntry objects;
    TestSyncObjectsImpl* impl = new TestSyncObjectsImpl;
    objects.component.reset(impl);
    objects.stub.reset(new TestSyncObjectsStub(impl));
    list.push_back(std::move(objects));

    AddComponent<SyncSlotComponentStub, SyncSiteImpl, SyncSlot, SyncSite, DumpingHandler>(
        list, std::unique_ptr<SyncSiteImpl>(new SyncSiteImpl));

    AddComponent<SecurityManagement::SecurityManagerComponentStub, SecurityManagement::SecurityManagerImpl,
                 SecurityManagement::SecurityManager>(list, SecurityManagement::CreateSecurityManager());
}
