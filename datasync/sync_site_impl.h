#pragma once
// DataSynchronization::SyncSiteImpl: the sync site, component 178 "SyncSlot". It attaches
// the agent to one management server (the master) and exchanges cards with it: the master's
// cards go into the "Inbox" and reach the handlers of their types on the incoming worker
// (datasync/incoming_queue_handler.h); the agent's cards wait in the "Outbox" behind the
// outgoing gate (datasync/db/lockable_card_queue.h) until the master downloads them. After
// an attachment the gate stays closed until the machine-state dump has stored every
// component's cards, so the master gets the whole state before any later change.
//
// Interfaces (its interface registry): SyncSlot (the master's calls, served by the stub),
// SyncSite (the agent's own components), DumpingHandler (the dump's end), Component.
//
// The master and the last connection time persist in the registry (datasync/zul/
// sync_settings.h); the machine is attached while the stored master identifier is not all
// zero, also across restarts. Every SyncSlot call is refused with 0xB2000D (the cause Win32
// error 5) unless the caller holds the administrator privilege: the slot hands the machine
// over and takes cards that run commands. The master is bound to the security manager's
// trust table as the service (master, 33), removed when the machine leaves it.
//
// Every SyncSlot and SyncSite operation returns its failure as a Common::Error. Locks: the
// site lock serialises StartSync, StopSync and Detach; inside it the master lock and the
// handler lock are taken one after the other, never nested; the handler registry's lock only
// inside the handler lock. The handlers are reset, and asked for the informational and the
// dump cards, under the handler lock, so a handler's own locks come after it: a component
// publishes and unpublishes its handlers holding none of the locks its handler takes.
// PublishCard waits only for the start, without any of the site's locks; at the closed gate it
// leaves the card to be queued as the gate opens.
#include "binding/component.h"
#include "common/event.h"
#include "common/sync.h"
#include "core/records/machine_manager.h"
#include "core/zul/multi_event.h"
#include "datasync/background_executor.h"
#include "datasync/card_handler_registry.h"
#include "datasync/components_data_collector.h"
#include "datasync/db/lockable_card_queue.h"
#include "datasync/incoming_queue_handler.h"
#include "datasync/machine_state_dump.h"
#include "datasync/sync_site.h"
#include "datasync/sync_slot.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace SecurityManagement {
class SecurityManager;
}

namespace DataSynchronization {

class TaskSyncLink;

// The service kind under which the master is trusted.
constexpr uint32_t kMasterServiceKind = 33;

class SyncSiteImpl : public ComponentManagement::Component,
                     public SyncSite,
                     public SyncSlot,
                     public DumpingHandler {
public:
    // Reads the master (a failed read starts detached, logged as 0xB20004) and the last
    // connection time (a failed read stores 0; a failed store throws 0xB20001), opens the
    // "Inbox", "FailedCards" and the incoming-cards log (their errors are thrown) and
    // installs the task store's synchronisation services.
    SyncSiteImpl();
    ~SyncSiteImpl() override;

    uint32_t GetNumber() const override { return kSyncSiteComponent; }
    std::string GetName() const override;
    uint64_t GetInterfaceVersion() const override { return 1; }
    // Opens the "Outbox" behind the gate and takes components 205 and 145 (none when
    // missing); then PublishCard goes on.
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    // On an attached machine: the incoming worker and the wake-up notice to the master.
    void PostInitialize() override;
    // Stops the background work and the incoming worker, releases the queues; waiting
    // PublishCard calls fail.
    void Deinitialize() override;

    // SyncSite
    Common::Error PublishCardHandler(uint32_t cardType, SiteCardHandler* handler, uint32_t component) override;
    Common::Error UnpublishCardHandler(uint32_t cardType, SiteCardHandler* handler) override;
    Common::Error PublishCard(const Card& card) override;
    Common::Error Detach() override;

    // SyncSlot
    Common::Error Upload(const SyncBindingInfo& bindingInfo, const CardList& cards) override;
    Common::Error BeginDownload(const SyncBindingInfo& bindingInfo, CardList& cards) override;
    Common::Error EndDownload(const SyncBindingInfo& bindingInfo) override;
    Common::Error StartSync(const AttachmentOptions& options, AttachmentResult& result) override;
    Common::Error StopSync(const SyncBindingInfo& bindingInfo) override;

    // DumpingHandler: stores the dump's cards in the "Outbox" and opens the gate.
    void DumpFinished(const CardList& cards) override;

    MasterInfo GetMaster();
    const Common::GUID& GetMachineId() const { return m_machineId; }
    bool IsIncomingWorkerRunning() { return m_incoming.IsRunning(); }

private:
    // Under the master lock: stores and persists (0xB20001 on failure).
    void SetMaster(const MasterInfo& master);
    void CheckBinding(const SyncBindingInfo& binding);
    void RequirePrivilege();
    void WriteConnectionTime();
    MachineManagement::MachineInfo ReadMachineInfo();
    // The gate, or the quit error when the site is not started.
    boost::shared_ptr<DB::LockableCardQueue> Gate();
    boost::shared_ptr<DB::CardQueueBase> Outbox();
    // Stops the incoming worker, empties "FailedCards", the "Inbox" and the "Outbox" and
    // resets every handler.
    void ForgetMasterState(DB::CardQueueBase& gate);
    void ResetHandlers();
    DumpMap SnapshotDumpMap();
    // The guard of the dump's and the informational collection's calls of the handlers.
    void AskIfPublished(uint32_t component, SiteCardHandler* handler, const std::function<void()>& ask);
    void AttachTo(const MasterInfo& master);
    void Detachment();
    void RemoveTrust(const Common::GUID& master);

    CardHandlerRegistry m_registry;
    IncomingQueueHandler m_incoming;
    std::mutex m_queuesLock;  // guards the two pointers below
    boost::shared_ptr<DB::LockableCardQueue> m_gate;
    boost::shared_ptr<DB::CardQueueBase> m_outbox;
    Common::CriticalSection m_handlerLock;  // guards m_dumpMap and the registry's contents
    DumpMap m_dumpMap;
    ComponentManagement::ComponentManager* m_manager = nullptr;
    MachineManagement::MachineManager* m_machineManager = nullptr;
    SecurityManagement::SecurityManager* m_securityManager = nullptr;
    Common::CriticalSection m_siteLock;
    Common::CriticalSection m_masterLock;  // guards m_master
    MasterInfo m_master;
    Common::GUID m_machineId;
    ZUL::MultiEvent m_events;
    // Set by Deinitialize: cuts the wake-up notice's delay short.
    Common::Event m_quit{true, false};
    std::unique_ptr<ZUL::BackgroundExecutor> m_executor;
    boost::shared_ptr<TaskSyncLink> m_taskLink;
};

}  // namespace DataSynchronization
