#include "datasync/sync_site_impl.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "core/dispatch/user_info.h"
#include "core/zul/machine_id.h"
#include "core/zul/owner_access.h"
#include "core/zul/time_helpers.h"
#include "datasync/machine_bleat.h"
#include "datasync/sync_error.h"
#include "datasync/task_sync_link.h"
#include "datasync/zul/sync_settings.h"
#include "security/security_manager.h"

#include <boost/make_shared.hpp>

namespace DataSynchronization {

namespace {

enum : uint64_t {
    kSiteSettingsReset = 0x00B2012000000001ull,
    kSiteTimeNotStored = 0x00B2012000000002ull,
    kSiteMasterNotStored = 0x00B2012000000003ull,
    kSiteNotAttached = 0x00B2012000000004ull,
    kSiteOtherMaster = 0x00B2012000000005ull,
    kSiteOtherSlot = 0x00B2012000000006ull,
    kSiteNoMachineInfo = 0x00B2012000000007ull,
    kSiteSameMaster = 0x00B2012000000008ull,
    kSiteTakeOver = 0x00B2012000000009ull,
    kSiteQuit = 0x00B201200000000Aull,
    kSiteNotPrivileged = 0x00B201200000000Bull,
    kSiteWakeUpInfo = 0x00B201200000000Cull,
    kSiteNotStarted = 0x00B201200000000Dull,
};

enum : uint32_t {
    kQuitEvent = 0,
    kStartedEvent = 1,
};

const uint32_t kWin32AccessDenied = 5;

Common::Error Failure(uint64_t site, uint32_t code, uint32_t text, const Common::Error& cause = Common::Error())
{
    Common::Error e = Common::Error::FromCatalogue(site, code, text);
    if (cause.IsFailure())
        e.SetCause(cause);
    return e;
}

Common::Error QuitError(uint64_t site)
{
    return Common::Error(site, 1, "Initialization waiting interrupted due to quit request.");
}

bool IsAttached(const MasterInfo& master) { return master.MasterMachineID != Common::GUID(); }

}  // namespace

SyncSiteImpl::SyncSiteImpl()
    : m_incoming(m_registry, GetCardProcessingTimeout()), m_machineId(ZUL::GetCurrentMachineId())
{
    Register<ComponentManagement::Component>(this);
    Register<SyncSite>(this);
    Register<SyncSlot>(this);
    Register<DumpingHandler>(this);
    Register<SyncSiteImpl>(this);
    m_executor.reset(new ZUL::BackgroundExecutor(ZUL::CreateSyncSiteExecutorFactory()));

    MasterInfo master;
    Common::Error e = ZUL::ReadSyncMaster(master);
    if (e.IsSuccess()) {
        Common::CriticalSectionGuard hold(m_masterLock);
        m_master = master;
    } else {
        SetMaster(MasterInfo());
        Common::Trace::LogError(Common::Trace::kWarning, Failure(kSiteSettingsReset, ErrorCode::kSettingsReset,
                                                                 ErrorCode::kTextSettingsReset, e));
    }
    int64_t last = 0;
    if (ZUL::ReadLastConnectionTime(last).IsFailure()) {
        e = ZUL::WriteLastConnectionTime(0);
        if (e.IsFailure())
            throw Failure(kSiteTimeNotStored, ErrorCode::kSettingsNotSaved, ErrorCode::kTextSettingsNotSaved, e);
    }
    m_events.AddEvent(kQuitEvent);
    m_events.AddEvent(kStartedEvent);

    m_taskLink = boost::make_shared<TaskSyncLink>(this);
    m_taskLink->Install();
}

SyncSiteImpl::~SyncSiteImpl()
{
    m_taskLink->Uninstall();
    m_executor->Stop();
    m_incoming.Stop();
}

std::string SyncSiteImpl::GetName() const
{
    static const std::string name = kSyncSlotName;
    return name;
}

void SyncSiteImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    m_manager = manager;
    DB::CardQueuePtr outbox = DB::OpenOutboxQueue();
    boost::shared_ptr<DB::LockableCardQueue> gate = boost::make_shared<DB::LockableCardQueue>(outbox);
    {
        std::lock_guard<std::mutex> hold(m_queuesLock);
        m_outbox = outbox;
        m_gate = gate;
    }
    ComponentManagement::Component* security = manager ? manager->GetComponent(SecurityManagement::kSecurityManagerId) : nullptr;
    m_securityManager = security ? security->Find<SecurityManagement::SecurityManager>() : nullptr;
    ComponentManagement::Component* machine = manager ? manager->GetComponent(MachineManagement::kMachineManagerId) : nullptr;
    m_machineManager = machine ? machine->Find<MachineManagement::MachineManager>() : nullptr;
    m_quit.Reset();
    m_events.ResetEvent(kQuitEvent);
    m_events.Signal(kStartedEvent);
}

void SyncSiteImpl::PostInitialize()
{
    const MasterInfo master = GetMaster();
    if (!IsAttached(master))
        return;
    m_incoming.Start();
    MachineManagement::MachineInfo info;
    try {
        info = ReadMachineInfo();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return;
    }
    Common::Event* quit = &m_quit;
    m_executor->Submit(ZUL::CommandPtr(new MachineNotify::MachineBleat(
        Common::WideToUtf8(master.MasterMachineName), m_machineId, info,
        [quit](uint32_t ms) { return !quit->TimedWait(ms); })));
}

void SyncSiteImpl::Deinitialize()
{
    m_quit.Set();
    m_executor->Stop();
    m_incoming.Stop();
    boost::shared_ptr<DB::LockableCardQueue> gate;
    {
        std::lock_guard<std::mutex> hold(m_queuesLock);
        gate.swap(m_gate);
        m_outbox.reset();
    }
    // A dump that never ran must not hold a caller at the gate for ever.
    if (gate)
        gate->Open();
    m_manager = nullptr;
    m_events.Signal(kQuitEvent);
}

// --- SyncSite ---

Common::Error SyncSiteImpl::PublishCardHandler(uint32_t cardType, SiteCardHandler* handler, uint32_t component)
{
    Common::CriticalSectionGuard hold(m_handlerLock);
    m_registry.AddHandler(cardType, handler);
    if (component != 0 && handler)
        m_dumpMap.emplace(component, handler);
    return Common::Error::NoError();
}

Common::Error SyncSiteImpl::UnpublishCardHandler(uint32_t cardType, SiteCardHandler* handler)
{
    Common::CriticalSectionGuard hold(m_handlerLock);
    m_registry.RemoveHandler(cardType, handler);
    for (auto it = m_dumpMap.begin(); it != m_dumpMap.end();) {
        if (it->second == handler)
            it = m_dumpMap.erase(it);
        else
            ++it;
    }
    return Common::Error::NoError();
}

Common::Error SyncSiteImpl::PublishCard(const Card& card)
{
    try {
        std::unique_ptr<Core::ImpersonationContext> asService = Core::ServiceImpersonationContextImpl::Create();
        if (!IsAttached(GetMaster()))
            return Common::Error::NoError();
        if (m_events.Wait() == kQuitEvent)
            return QuitError(kSiteQuit);
        boost::shared_ptr<DB::LockableCardQueue> gate;
        {
            std::lock_guard<std::mutex> hold(m_queuesLock);
            gate = m_gate;
        }
        if (!gate)
            return QuitError(kSiteQuit);
        gate->Push(card);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error SyncSiteImpl::Detach()
{
    try {
        Common::CriticalSectionGuard site(m_siteLock);
        Detachment();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

// --- SyncSlot ---

Common::Error SyncSiteImpl::Upload(const SyncBindingInfo& bindingInfo, const CardList& cards)
{
    try {
        RequirePrivilege();
        CheckBinding(bindingInfo);
        m_incoming.AddCards(cards);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error SyncSiteImpl::BeginDownload(const SyncBindingInfo& bindingInfo, CardList& cards)
{
    try {
        RequirePrivilege();
        CheckBinding(bindingInfo);
        Gate()->TakeAll(cards);
        WriteConnectionTime();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error SyncSiteImpl::EndDownload(const SyncBindingInfo& bindingInfo)
{
    try {
        RequirePrivilege();
        CheckBinding(bindingInfo);
        Gate()->Commit();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error SyncSiteImpl::StartSync(const AttachmentOptions& options, AttachmentResult& result)
{
    try {
        RequirePrivilege();
        Common::CriticalSectionGuard site(m_siteLock);
        result.IsAttachmentPerformed = false;
        result.MachineInfo.ID = m_machineId;
        result.MachineInfo.Info = ReadMachineInfo();
        result.OwnerMaster = GetMaster();
        if (options.AttachOnlyWhenDetached && IsAttached(result.OwnerMaster))
            return Common::Error::NoError();

        boost::shared_ptr<DB::LockableCardQueue> gate = Gate();
        ForgetMasterState(*gate);
        gate->Close();
        try {
            AttachTo(options.Master);
            WriteConnectionTime();
            const PublishedHandlerGuard guard = [this](uint32_t component, SiteCardHandler* handler,
                                                       const std::function<void()>& ask) {
                AskIfPublished(component, handler, ask);
            };
            ComponentsDataCollector informational(kInformationalCards, SnapshotDumpMap(), guard);
            m_manager->ForEachComponent(informational);
            result.MachineInfo.InformationalCards = informational.GetCards();
            m_executor->Submit(ZUL::CommandPtr(new MachineStateDump(m_manager, SnapshotDumpMap(), this, guard)));
        } catch (const Common::Error&) {
            // Nothing else would open the gate again: no dump is coming.
            gate->Open();
            m_incoming.Start();
            throw;
        }
        m_incoming.Start();
        result.IsAttachmentPerformed = true;
        result.OwnerMaster = GetMaster();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error SyncSiteImpl::StopSync(const SyncBindingInfo& bindingInfo)
{
    try {
        RequirePrivilege();
        Common::CriticalSectionGuard site(m_siteLock);
        CheckBinding(bindingInfo);
        const std::u16string text = Core::TokenReplacer::Format(
            Common::MessageCatalogue::String(ErrorCode::kTextDetached), GetMaster().MasterMachineName);
        Detachment();
        Common::Trace::LogMessage(Common::Trace::kInformation, kSyncSiteComponent, ErrorCode::kMessageDetached, text);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

// --- DumpingHandler ---

void SyncSiteImpl::DumpFinished(const CardList& cards)
{
    boost::shared_ptr<DB::LockableCardQueue> gate;
    boost::shared_ptr<DB::CardQueueBase> outbox;
    {
        std::lock_guard<std::mutex> hold(m_queuesLock);
        gate = m_gate;
        outbox = m_outbox;
    }
    if (!gate)
        return;
    // The gate is closed: nobody else is inside the queue while it is filled.
    try {
        outbox->PushAll(cards);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
    gate->Open();
}

// --- the master ---

MasterInfo SyncSiteImpl::GetMaster()
{
    Common::CriticalSectionGuard hold(m_masterLock);
    return m_master;
}

void SyncSiteImpl::SetMaster(const MasterInfo& master)
{
    Common::CriticalSectionGuard hold(m_masterLock);
    m_master = master;
    Common::Error e = ZUL::WriteSyncMaster(master);
    if (e.IsFailure())
        throw Failure(kSiteMasterNotStored, ErrorCode::kSettingsNotSaved, ErrorCode::kTextSettingsNotSaved, e);
}

void SyncSiteImpl::CheckBinding(const SyncBindingInfo& binding)
{
    Common::CriticalSectionGuard hold(m_masterLock);
    if (!IsAttached(m_master))
        throw Failure(kSiteNotAttached, ErrorCode::kNotAttached, ErrorCode::kTextNotAttached);
    if (binding.MasterMachineID != m_master.MasterMachineID)
        throw Failure(kSiteOtherMaster, ErrorCode::kOtherMaster, ErrorCode::kTextOtherMaster);
    if (binding.SlotMachineID != m_machineId)
        throw Failure(kSiteOtherSlot, ErrorCode::kOtherSlot, ErrorCode::kTextOtherSlot);
}

void SyncSiteImpl::RequirePrivilege()
{
    bool privileged = false;
    Common::Error e = ZUL::QueryCurrentUserPrivilege(privileged);
    if (e.IsSuccess() && privileged)
        return;
    Common::Error refused(kSiteNotPrivileged, ErrorCode::kNotPrivileged,
                          "Only an administrator may synchronise this machine with a management server.");
    if (e.IsFailure())
        refused.SetCause(e);
    else
        refused.AttachWin32Error(kWin32AccessDenied);
    throw refused;
}

void SyncSiteImpl::WriteConnectionTime()
{
    Common::Error e = ZUL::WriteLastConnectionTime(ZUL::GetCurrentTimeSeconds());
    if (e.IsFailure())
        throw Failure(kSiteTimeNotStored, ErrorCode::kSettingsNotSaved, ErrorCode::kTextSettingsNotSaved, e);
}

MachineManagement::MachineInfo SyncSiteImpl::ReadMachineInfo()
{
    MachineManagement::MachineInfo info;
    if (!m_machineManager)
        throw Failure(kSiteNoMachineInfo, ErrorCode::kNoMachineInfo, ErrorCode::kTextNoMachineInfo);
    Common::Error e = m_machineManager->GetMachineInfo(info);
    if (e.IsFailure())
        throw Failure(kSiteNoMachineInfo, ErrorCode::kNoMachineInfo, ErrorCode::kTextNoMachineInfo, e);
    return info;
}

boost::shared_ptr<DB::LockableCardQueue> SyncSiteImpl::Gate()
{
    std::lock_guard<std::mutex> hold(m_queuesLock);
    if (!m_gate)
        throw QuitError(kSiteNotStarted);
    return m_gate;
}

void SyncSiteImpl::ForgetMasterState(DB::CardQueueBase& gate)
{
    m_incoming.Stop();
    m_incoming.Clear();
    ResetHandlers();
    gate.Clear();
}

void SyncSiteImpl::ResetHandlers()
{
    Common::CriticalSectionGuard hold(m_handlerLock);
    m_registry.ResetHandlers();
}

void SyncSiteImpl::AskIfPublished(uint32_t component, SiteCardHandler* handler, const std::function<void()>& ask)
{
    // Under the handler lock, which UnpublishCardHandler takes: the handler stays published,
    // so alive, until it has answered. Its owner's locks come after this one, as they do when
    // the handlers are reset.
    Common::CriticalSectionGuard hold(m_handlerLock);
    auto it = m_dumpMap.find(component);
    if (it != m_dumpMap.end() && it->second == handler)
        ask();
}

DumpMap SyncSiteImpl::SnapshotDumpMap()
{
    Common::CriticalSectionGuard hold(m_handlerLock);
    return m_dumpMap;
}

void SyncSiteImpl::AttachTo(const MasterInfo& master)
{
    Common::CriticalSectionGuard hold(m_masterLock);
    const bool same = master.MasterMachineID == m_master.MasterMachineID;
    if (IsAttached(m_master)) {
        if (same) {
            Common::Trace::LogError(Common::Trace::kWarning,
                                    Failure(kSiteSameMaster, ErrorCode::kSameMaster, ErrorCode::kTextSameMaster));
        } else {
            Common::Trace::LogError(Common::Trace::kWarning,
                                    Failure(kSiteTakeOver, ErrorCode::kOtherMaster, ErrorCode::kTextOtherMaster));
            RemoveTrust(m_master.MasterMachineID);
        }
    }
    if (same)
        return;
    SetMaster(master);
    Common::Trace::LogMessage(Common::Trace::kInformation, kSyncSiteComponent, ErrorCode::kMessageAttached,
                              Common::MessageCatalogue::String(ErrorCode::kTextAttached));
}

void SyncSiteImpl::Detachment()
{
    RemoveTrust(GetMaster().MasterMachineID);
    SetMaster(MasterInfo());
    boost::shared_ptr<DB::LockableCardQueue> gate = Gate();
    ForgetMasterState(*gate);
}

void SyncSiteImpl::RemoveTrust(const Common::GUID& master)
{
    if (!m_securityManager)
        return;
    SecurityManagement::ServiceInfo info;
    info.TargetMachine = master;
    info.TargetService = kMasterServiceKind;
    Common::Error e = m_securityManager->RemoveTrustedService(info);
    if (e.IsFailure())
        throw e;
}

}  // namespace DataSynchronization
