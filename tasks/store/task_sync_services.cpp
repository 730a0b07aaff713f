#include "tasks/store/task_sync_services.h"

#include "common/installed_hook.h"
#include "common/trace.h"
#include "serialization/db/data_storage.h"

#include <boost/make_shared.hpp>

#include <memory>

namespace TaskManagement {
namespace MDB {

namespace {

const uint64_t kSiteBadKey = 0x0090012100000101ull;

class FileTaskObjectStorage : public TaskObjectStorage {
public:
    FileTaskObjectStorage() : m_store(DB::FileDataStorage::OpenNamed(u"TasksStorage")) {}

    bool Read(const Common::GUID& id, std::vector<uint8_t>& data) override
    {
        const std::u16string key = Common::GuidToWString(id);
        if (!m_store->DoesExist(key))
            return false;
        data = m_store->Read(key);
        return true;
    }
    void Create(const Common::GUID& id, const std::vector<uint8_t>& data) override
    {
        m_store->Write(Common::GuidToWString(id), data);
    }
    void Assign(const Common::GUID& id, const std::vector<uint8_t>& data) override
    {
        m_store->Write(Common::GuidToWString(id), data);
    }
    void Delete(const Common::GUID& id) override { m_store->Remove(Common::GuidToWString(id)); }
    std::list<Common::GUID> Enumerate() override
    {
        std::list<Common::GUID> ids;
        for (const std::u16string& key : m_store->Enumerate()) {
            Common::GUID id;
            if (Common::Guid::Parse(id, key)) {
                ids.push_back(id);
                continue;
            }
            Common::Error e(kSiteBadKey, 0x4000D, "A file of the task records is not named after a task.");
            e.SetParameter("key", key);
            Common::Trace::LogError(Common::Trace::kWarning, e);
        }
        return ids;
    }

private:
    std::unique_ptr<DB::FileDataStorage> m_store;
};

// An agent that is not attached: cards are dropped, handlers need no site.
class DetachedCardChannel : public CardChannel {
public:
    Common::Error Publish(const TaskCard&) override { return Common::Error::NoError(); }
    Common::Error Register(TaskCardHandler*) override { return Common::Error::NoError(); }
    Common::Error Unregister(TaskCardHandler*) override { return Common::Error::NoError(); }
};

Common::InstalledHook<TaskSyncServices> g_services;

}  // namespace

boost::shared_ptr<TaskObjectStorage> CreateFileTaskObjectStorage()
{
    return boost::make_shared<FileTaskObjectStorage>();
}

TaskSyncServices SetTaskSyncServices(const TaskSyncServices& services)
{
    return g_services.Exchange(services);
}

TaskSyncServices GetTaskSyncServices()
{
    TaskSyncServices services = g_services.Get();
    if (!services.storage)
        services.storage = CreateFileTaskObjectStorage();
    if (!services.cards)
        services.cards = boost::make_shared<DetachedCardChannel>();
    return services;
}

}  // namespace MDB
}  // namespace TaskManagement
