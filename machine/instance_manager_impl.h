#pragma once
// InstanceManagement::InstanceManagerImpl: component 129 "InstanceManager" (interface
// version 2, lowest 1). It keeps the machine's backup instances in the instance database
// (machine/instance_db_module.h, storage "Instances"), serves the five methods of the stub
// (machine/instance_manager_stub.h) and the InstanceManager interface of the components
// inside the service (core/records/instance.h), keeps the database in step with the
// provider libraries beside the module (machine/plugin_loader.h) through its synchronizer
// (machine/instance_synchronizer.h), and keeps the backup fields of each instance current
// from the task-state events (5,4) of the task manager, component 144.
//
// Every change that reaches the store raises an instance event through the event manager,
// component 132, once the store has taken it: (3,1) an instance was added, (3,2) one was
// updated, (3,3) one was removed. An Update or Remove of an ID that is not stored changes
// nothing (and sends no card) but raises its event all the same; an Add of an ID already
// stored fails with the store's "Key violation" (0x9d0002) and raises nothing; an Add with
// the all-zero ID is refused with code 1 "Instance ID is empty.".
//
// Backup tracking: the backup tasks of an instance are the active tasks of component 144
// whose Category contains "ackup" and whose InstanceID is the instance's. BackupStatus is
// the highest of 1 (idle), 2 (a task waits), 3 (one runs), 4 (one needs interaction);
// NextBackupTime the soonest next start of those tasks (a time before waiting for an event
// before not scheduled). A task that ends idle with a good result (2 or 4) sets LastBackup
// to the current time; that write sends a card and raises no event.
//
// Threads: the methods run on the callers' workers, the event handler on the event
// manager's threads, the synchronizer on its own thread. One re-entrant manager lock
// serialises the writes to the store; the calls to the task manager are made before it is
// taken, so a slow task manager holds up no reader. GetIDs, GetByProvider and GetAll take
// no lock (the store keeps its own consistency).
#include "binding/component.h"
#include "common/sync.h"
#include "core/records/instance.h"
#include "events/client_event_dispatcher.h"
#include "events/event_manager.h"
#include "events/typed_event.h"
#include "machine/instance_db_module.h"
#include "machine/instance_manager_stub.h"
#include "machine/instance_synchronizer.h"
#include "machine/plugin_loader.h"
#include "tasks/task.h"
#include "tasks/task_event_data.h"
#include "tasks/task_manager.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace InstanceManagement {

typedef EventManagement::TypedEvent<Events::kInstanceEventType, Events::kInstanceAdded, Events::InstanceUpdate, 2>
    InstanceAddedEvent;
typedef EventManagement::TypedEvent<Events::kInstanceEventType, Events::kInstanceUpdated, Events::InstanceUpdate, 2>
    InstanceUpdatedEvent;
typedef EventManagement::TypedEvent<Events::kInstanceEventType, Events::kInstanceRemoved, Events::InstanceRemoved, 2>
    InstanceRemovedEvent;
// The task-state event of the task manager, rebuilt from the event that carries it.
typedef EventManagement::TypedEvent<5, 4, TaskManagement::Events::TaskStateChanged, 2> TaskStateChangedEvent;

// The backup status that one task state gives (1, 2, 3, 4; 0 for any other state).
uint32_t BackupStatusOfTaskState(uint32_t state);
// Whether a task category names a backup task: it contains "ackup".
bool IsBackupCategory(const std::string& category);

struct InstanceManagerSettings {
    // The wait between two synchronizer cycles, in milliseconds, asked at each start;
    // empty: "UpdateTimeOut" of the registry (ReadUpdateTimeOut).
    boost::function<uint32_t()> updateInterval;
    // The folder scanned for provider libraries, whole; empty: the folder of the resource
    // value "instance_provider", relative to the module's folder.
    std::u16string providerFolder;
    // The current UTC time in seconds since 1970, for LastBackup; empty: the clock.
    boost::function<int64_t()> now;
};

class InstanceManagerImpl : public InstanceManager, public InstanceManagerMethods, public ComponentManagement::Component {
public:
    explicit InstanceManagerImpl(const InstanceManagerSettings& settings = InstanceManagerSettings());
    ~InstanceManagerImpl() override;

    // ---- methods of component 129 and of the InstanceManager interface
    Common::Error GetIDs(InstanceIdList& ids) const override;
    // An empty list of IDs is answered with an empty list.
    Common::Error GetList(const InstanceIdList& ids, InstanceList& result) const override;
    Common::Error Add(const Instance& item) override;
    Common::Error Update(const Instance& item) override;
    Common::Error Remove(const Common::GUID& id) override;
    Common::Error RefreshInstance(const Common::GUID& instanceId) override;

    // ---- component
    uint32_t GetNumber() const override { return kInstanceManagerId; }
    std::string GetName() const override;
    uint64_t GetInterfaceVersion() const override { return 2; }
    uint64_t GetSecondVersion() const override { return 1; }
    // Opens the database (component 178 missing: 0x810001, thrown), takes components 132
    // and 144 and subscribes to the task-state event.
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    // Loads the provider libraries and starts a new synchronizer, stopping an earlier one.
    void PostInitialize() override;
    // Stops the synchronizer, ends the subscription, frees the providers, closes the
    // database.
    void Deinitialize() override;

    // ---- backup tracking
    Common::Error OnTaskStateChanged(const TaskStateChangedEvent& event);
    // Recomputes BackupStatus and NextBackupTime of one instance and stores them when they
    // changed (raising (3,2)). Throws Common::Error: 0x810002 for an instance not stored,
    // the task manager's errors unchanged.
    void RefreshBackupState(const Common::GUID& instanceId);
    // The stored instance of an ID; 0x810002 (text 680 with the ID) when there is none.
    Instance GetInstance(const Common::GUID& id) const;
    TaskManagement::DeployedTask GetTask(const Common::GUID& taskId) const;
    TaskManagement::DeployedTaskList GetBackupTasks(const Common::GUID& instanceId) const;

    // The synchronizer of the last start and the database of the last initialisation; null
    // before them and after Deinitialize.
    InstanceSynchronizer* Synchronizer() { return m_synchronizer.get(); }
    Managed::DBModule* Database() { return std::atomic_load(&m_db).get(); }

private:
    // The component's own store: the database's, raising the instance events. A class of its
    // own, since its Update and Remove answer whether the ID was stored where the methods of
    // component 129 answer a Common::Error.
    class ManagerStore : public OwnedInstanceStore {
    public:
        explicit ManagerStore(InstanceManagerImpl& manager) : m_manager(manager) {}
        void Add(const OwnedInstance& instance) override;
        OwnedInstanceList GetByProvider(const Common::GUID& provider) override;
        OwnedInstanceList GetAll() override;
        bool Update(const Instance& instance) override;
        bool Remove(const Common::GUID& id) override;

    private:
        InstanceManagerImpl& m_manager;
    };

    // The database, shared with the caller for its call: the components that start after this
    // one still call in while it stops, and a call under way keeps the database it found.
    std::shared_ptr<Managed::DBModule> Db() const;
    void Raise(const EventManagement::EventPtr& event);
    void StopSynchronizer();
    void EndSubscription();

    InstanceManagerSettings m_settings;
    ComponentManagement::ComponentManager* m_components = nullptr;
    EventManagement::EventManager* m_eventManager = nullptr;
    TaskManagement::TaskManager* m_taskManager = nullptr;
    std::unique_ptr<InstanceSynchronizer> m_synchronizer;
    Core::PluginObjectExtractor<InstanceProvider> m_providers;
    EventManagement::ClientEventDispatcher m_taskEvents;
    bool m_subscribed = false;
    mutable Common::CriticalSection m_lock;
    std::shared_ptr<Managed::DBModule> m_db;  // read and set whole (std::atomic_load, std::atomic_store)
    ManagerStore m_store{*this};
};

}  // namespace InstanceManagement
