#include "datasync/task_sync_link.h"

#include "common/file_object.h"
#include "common/trace.h"
#include "datasync/db/card_maker.h"
#include "serialization/xml/xml_packet.h"
#include "tasks/store/task_card_handler.h"

#include <boost/make_shared.hpp>

#include <map>
#include <memory>

namespace DataSynchronization {

namespace {

namespace MDB = TaskManagement::MDB;

// Whether the bytes are the task store's own record: a packet whose root holds "name".
bool IsPackedTask(const std::vector<uint8_t>& packet)
{
    if (packet.empty() || packet.size() > UINT32_MAX)
        return false;
    try {
        std::unique_ptr<Serialization::Deserializer> d =
            Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
        d->BeginField("name");
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

class SyncTaskObjectStorage : public MDB::TaskObjectStorage {
public:
    explicit SyncTaskObjectStorage(const DB::SyncStoragePtr& storage) : m_storage(storage) {}

    bool Read(const Common::GUID& id, std::vector<uint8_t>& data) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        try {
            DB::ObjectRecord record = m_storage->Objects->Get(id);
            data = record.Data ? *record.Data : std::vector<uint8_t>();
            return true;
        } catch (const Common::Error& e) {
            if (e.Code() == Common::FileError::kNotFound)
                return false;
            DB::FileObjectStorage* files = dynamic_cast<DB::FileObjectStorage*>(m_storage->Objects.get());
            if (!files)
                throw;
            std::vector<uint8_t> stored = files->ReadPacket(id);
            if (!IsPackedTask(stored))
                throw;
            data = std::move(stored);
            return true;
        }
    }
    void Create(const Common::GUID& id, const std::vector<uint8_t>& data) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_storage->Objects->Insert(id, RecordOf(data));
    }
    void Assign(const Common::GUID& id, const std::vector<uint8_t>& data) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_storage->Objects->Update(id, RecordOf(data));
    }
    void Delete(const Common::GUID& id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_storage->Objects->Remove(id);
    }
    std::list<Common::GUID> Enumerate() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        DB::GuidList ids;
        m_storage->Objects->GetIds(ids);
        return std::list<Common::GUID>(ids.begin(), ids.end());
    }

private:
    static DB::ObjectRecord RecordOf(const std::vector<uint8_t>& data)
    {
        DB::ObjectRecord record;
        record.Data.reset(new Blob(data));
        return record;
    }

    DB::SyncStoragePtr m_storage;
    std::mutex m_lock;
};

MDB::TaskCard TaskCardOf(const Card& card)
{
    MDB::TaskCard task;
    task.Verb = card.Verb;
    task.ObjectID = card.ObjectID;
    task.ObjectType = card.ObjectType;
    if (card.Object)
        task.Object = *card.Object;
    return task;
}

// The task card handler as a handler of the site.
class TaskSiteCardHandler : public SiteCardHandler {
public:
    TaskSiteCardHandler(MDB::TaskCardHandler* handler, const DB::CardMaker& maker) : m_handler(handler), m_maker(maker)
    {
    }

    Common::Error HandleCard(const Card& card) override
    {
        try {
            return m_handler->HandleCard(TaskCardOf(card));
        } catch (const Common::Error& e) {
            return e;
        }
    }
    Common::Error PublishCards(uint32_t mode, CardPublisher& publisher) override
    {
        class Sink : public MDB::TaskCardSink {
        public:
            Sink(CardPublisher& publisher, const DB::CardMaker& maker) : m_publisher(publisher), m_maker(maker) {}
            void Publish(const MDB::TaskCard& task) override
            {
                DB::CardPtr card = m_maker.MakeCard(task.ObjectID, static_cast<StatementType>(task.Verb));
                card->Object.reset(new Blob(task.Object));
                m_publisher.Publish(*card);
            }

        private:
            CardPublisher& m_publisher;
            const DB::CardMaker& m_maker;
        } sink(publisher, m_maker);
        try {
            return m_handler->CollectData(mode, sink);
        } catch (const Common::Error& e) {
            return e;
        }
    }
    // The task store keeps nothing of the master's.
    Common::Error ResetHandler() override { return Common::Error::NoError(); }
    Common::Error CardsMerged(const Card&, const Card&) override { return Common::Error::NoError(); }

private:
    MDB::TaskCardHandler* m_handler;
    const DB::CardMaker& m_maker;
};

class SiteCardChannel : public MDB::CardChannel {
public:
    typedef TaskSyncLink::SiteReference::Call SiteCall;

    SiteCardChannel(const boost::shared_ptr<TaskSyncLink::SiteReference>& site, const DB::SyncStoragePtr& storage)
        : m_site(site), m_maker(storage, MDB::kTaskObjectType)
    {
    }
    ~SiteCardChannel() override
    {
        std::lock_guard<std::mutex> hold(m_registration);
        SiteCall call(*m_site);
        for (auto& entry : m_handlers) {
            if (call.Site())
                call.Site()->UnpublishCardHandler(MDB::kTaskObjectType, entry.second.get());
        }
    }

    Common::Error Publish(const MDB::TaskCard& task) override
    {
        DB::CardPtr card = m_maker.MakeCard(task.ObjectID, static_cast<StatementType>(task.Verb));
        card->Object.reset(new Blob(task.Object));
        SiteCall call(*m_site);
        if (!call.Site())
            return Common::Error::NoError();
        return call.Site()->PublishCard(*card);
    }
    // Registration is serialised by a lock of its own, held while the site enters or removes
    // the adapter, so that an adapter is never destroyed while it is being entered. The site
    // does not call back into the channel while it does so, and nothing that holds one of the
    // site's or a handler's locks registers.
    Common::Error Register(MDB::TaskCardHandler* handler) override
    {
        std::lock_guard<std::mutex> hold(m_registration);
        std::unique_ptr<SiteCardHandler>& adapter = m_handlers[handler];
        if (!adapter)
            adapter.reset(new TaskSiteCardHandler(handler, m_maker));
        SiteCall call(*m_site);
        if (!call.Site())
            return Common::Error::NoError();
        return call.Site()->PublishCardHandler(MDB::kTaskObjectType, adapter.get(), kTaskManagerComponent);
    }
    Common::Error Unregister(MDB::TaskCardHandler* handler) override
    {
        std::lock_guard<std::mutex> hold(m_registration);
        auto it = m_handlers.find(handler);
        if (it == m_handlers.end())
            return Common::Error::NoError();
        SiteCall call(*m_site);
        // Once the site has removed it, the site no longer runs the adapter (it removes a
        // handler only between the calls it makes of it).
        Common::Error e = call.Site() ? call.Site()->UnpublishCardHandler(MDB::kTaskObjectType, it->second.get())
                                      : Common::Error::NoError();
        m_handlers.erase(it);
        return e;
    }

private:
    boost::shared_ptr<TaskSyncLink::SiteReference> m_site;
    DB::CardMaker m_maker;
    std::mutex m_registration;  // guards m_handlers
    std::map<MDB::TaskCardHandler*, std::unique_ptr<SiteCardHandler>> m_handlers;
};

}  // namespace

boost::shared_ptr<MDB::TaskObjectStorage> CreateTaskObjectStorage(const DB::SyncStoragePtr& storage)
{
    return boost::make_shared<SyncTaskObjectStorage>(storage);
}

TaskSyncLink::SiteReference::Call::Call(SiteReference& reference) : m_reference(reference)
{
    std::lock_guard<std::mutex> hold(m_reference.m_lock);
    m_site = m_reference.m_site;
    if (m_site)
        ++m_reference.m_calls;
}

TaskSyncLink::SiteReference::Call::~Call()
{
    if (!m_site)
        return;
    std::lock_guard<std::mutex> hold(m_reference.m_lock);
    if (--m_reference.m_calls == 0)
        m_reference.m_idle.notify_all();
}

void TaskSyncLink::SiteReference::Forget()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_site = nullptr;
    m_idle.wait(hold, [this] { return m_calls == 0; });
}

TaskSyncLink::TaskSyncLink(SyncSite* site) : m_site(boost::make_shared<SiteReference>(site)) {}

TaskSyncLink::~TaskSyncLink() { Uninstall(); }

void TaskSyncLink::Install()
{
    if (m_installed)
        return;
    DB::SyncStoragePtr storage = DB::GetSyncStorage(DB::kTasksStorageKind);
    MDB::TaskSyncServices services;
    services.storage = CreateTaskObjectStorage(storage);
    services.cards = boost::make_shared<SiteCardChannel>(m_site, storage);
    m_previous = MDB::SetTaskSyncServices(services);
    m_installed = true;
}

void TaskSyncLink::Uninstall()
{
    m_site->Forget();
    if (!m_installed)
        return;
    MDB::SetTaskSyncServices(m_previous);
    m_previous = MDB::TaskSyncServices();
    m_installed = false;
}

}  // namespace DataSynchronization
