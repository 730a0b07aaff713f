#include "machine/machine_manager_impl.h"

#include "common/message_catalogue.h"
#include "common/registry_section.h"
#include "common/resource.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "core/dispatch/user_info.h"
#include "core/service/service_error.h"
#include "core/zul/components_behavior.h"
#include "core/zul/machine_id.h"
#include "core/zul/owner_access.h"
#include "datasync/zul/sync_settings.h"
#include "logs/agent_info_reader.h"
#include "machine/machine_error.h"

#include <boost/bind/bind.hpp>

#ifndef AGENT_BUILD_NUMBER
#define AGENT_BUILD_NUMBER 1
#endif

namespace MachineManagement {

namespace {

const uint64_t kSiteNotAdministrator = 0x0091011000000001ull;
const uint64_t kSiteNoSyncSite = 0x0091011000000002ull;
const uint64_t kSiteNoMachineId = 0x0091011000000003ull;
const uint64_t kSiteNoMachineInfo = 0x0091011000000004ull;
const uint64_t kSiteNoMachineData = 0x0091011000000005ull;

const uint32_t kModuleVersionMajor = 12;
const uint32_t kModuleVersionMinor = 0;
const uint32_t kModuleBuildNumber = AGENT_BUILD_NUMBER;

std::u16string Widen(const char* text)
{
    std::u16string wide;
    for (; *text; ++text)
        wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

Common::Error CollectFailure(uint64_t site, uint32_t text, const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(site, ErrorCode::kFailure, text);
    e.SetCause(cause);
    return e;
}

}  // namespace

std::u16string ModuleVersionText()
{
    return Widen((std::to_string(kModuleVersionMajor) + "." + std::to_string(kModuleVersionMinor) + "." +
                  std::to_string(kModuleBuildNumber))
                     .c_str());
}

MachineManagerImpl::MachineManagerImpl(const MachineManagerSettings& settings) : m_settings(settings)
{
    if (!m_settings.readSyncMaster)
        m_settings.readSyncMaster = [](Common::GUID& id, std::u16string& name) {
            DataSynchronization::MasterInfo master;
            master.MasterMachineID = id;
            master.MasterMachineName = name;
            Common::Error e = ZUL::ReadSyncMaster(master);
            id = master.MasterMachineID;
            name = master.MasterMachineName;
            return e;
        };
    if (!m_settings.readLastConnectionTime)
        m_settings.readLastConnectionTime = &ZUL::ReadLastConnectionTime;
    Register<MachineManager>(this);
    Register<MachineManagerImpl>(this);
}

MachineManagerImpl::~MachineManagerImpl()
{
    StopReportThread();
    m_cardHandler.reset();
}

std::string MachineManagerImpl::GetName() const
{
    static const std::string name = "MachineManager";
    return name;
}

void MachineManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    m_manager = manager;
    m_serviceManager = ComponentManagement::FindComponentInterface<ServiceManagement::ServiceManager>(
        manager, ServiceManagement::kServiceManagerId);
    m_syncSite = ComponentManagement::FindComponentInterface<DataSynchronization::SyncSite>(
        manager, DataSynchronization::kSyncSiteComponent);

    std::unique_ptr<MachineCardHandler> handler(new MachineCardHandler(*this));
    if (m_syncSite) {
        Common::Error e = m_syncSite->PublishCardHandler(MachineCardHandler::kCardType, handler.get(), GetNumber());
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kError, e);
        else
            handler->SetSyncSite(m_syncSite);
    }
    m_cardHandler = std::move(handler);
}

void MachineManagerImpl::PostInitialize()
{
    m_schema.clear();
    if (m_serviceManager) {
        Common::Error e = m_serviceManager->GetServiceSchema(m_schema);
        if (e.IsFailure())
            throw e;
    }
    if (m_syncSite) {
        StopReportThread();
        m_reportThread.reset(new Common::Thread(boost::bind(&MachineManagerImpl::ReportLoop, this)));
    }
}

void MachineManagerImpl::Deinitialize()
{
    StopReportThread();
    m_cardHandler.reset();
}

void MachineManagerImpl::StopReportThread()
{
    if (!m_reportThread)
        return;
    m_stop.Set();
    try {
        m_reportThread->Wait();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
    m_reportThread.reset();
}

void MachineManagerImpl::ReportLoop()
{
    do {
        Machine machine = StartingMachine();
        Common::Error e = CollectMachine(machine);
        if (e.IsFailure()) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
            continue;
        }
        try {
            e = m_syncSite->PublishCard(MachineCardHandler::MakeMachineCard(machine));
        } catch (const Common::Error& thrown) {
            e = thrown;
        }
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kError, e);
    } while (!m_stop.TimedWait(m_settings.reportPeriodMs));
}

Common::Error MachineManagerImpl::GetMachineID(Common::GUID& id) const
{
    try {
        id = ZUL::GetCurrentMachineId();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error MachineManagerImpl::GetMachineInfo(MachineInfo& info) const
{
    ZUL::ComponentsBehavior behavior(0);
    try {
        info = MakeLocalMachineInfo();
        behavior = ZUL::GetComponentsBehavior();
    } catch (const Common::Error& e) {
        return e;
    }
    if (behavior == ZUL::kBehaviorKtp)
        info.Role = ROLE_SS;
    else if (behavior == ZUL::kBehaviorZdm)
        info.Role = ROLE_ZDM;
    else
        info.Role = ROLE_QRV;

    Common::GUID master = info.CentralizedInfo.ZdmID;
    std::u16string name = info.CentralizedInfo.ZdmHost;
    Common::Error e = m_settings.readSyncMaster(master, name);
    if (e.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    } else {
        info.CentralizedInfo.ZdmID = master;
        info.CentralizedInfo.ZdmHost = name;
    }
    int64_t time = info.CentralizedInfo.LastZdmConnectionTime;
    e = m_settings.readLastConnectionTime(time);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kWarning, e);
    else
        info.CentralizedInfo.LastZdmConnectionTime = time;

    info.ManagerInfos = m_schema;
    AgentInfo own;
    own.Version = ModuleVersionText();
    info.Agents.push_back(own);
    return Common::Error::NoError();
}

MachineInfo MachineManagerImpl::MakeLocalMachineInfo() const
{
    MachineInfo info;
    // The registry of agents is read with the service's own rights, whoever the worker
    // thread acts for.
    std::unique_ptr<Core::ImpersonationContext> asService = Core::ServiceImpersonationContextImpl::Create();
    info.OS.OSCaps = 0;
    info.OS.Name = Widen("Bart PE");
    info.OS.VersionMajor = 5;
    info.OS.VersionMinor = 1;
    info.Name = Widen("Unknown");
    info.OS.OSType = 3;
    info.OS.OSCaps |= kOSCapsBootableAgent;
    info.Agents = ReadAgentInfos();
    return info;
}

std::list<AgentInfo> MachineManagerImpl::ReadAgentInfos()
{
    const char16_t* key = Common::Resource::GetValue("agent_info_storage_key");
    if (!key)
        return {};
    return ::ReadAgentInfos(Utils::RegistrySectionWin::Open(key, 0));
}

Common::Error MachineManagerImpl::SetMachineData(const MachineData&) { return Common::Error::NoError(); }

Common::Error MachineManagerImpl::GetMachineData(MachineData&) const { return Common::Error::NoError(); }

Common::Error MachineManagerImpl::SetStandalone()
{
    bool administrator = false;
    Common::Error e = ZUL::QueryCurrentUserPrivilege(administrator);
    if (e.IsFailure())
        return e;
    if (!administrator)
        return Common::Error(kSiteNotAdministrator, ErrorCode::kFailure,
                             "Only administrators can change machine management type.");
    if (!m_syncSite) {
        e = Common::Error::FromCatalogue(kSiteNoSyncSite, Core::ServiceErrorCode::kComponentNotFound,
                                         Core::ServiceErrorCode::kTextComponentNotFound);
        e.SetParameter("component", static_cast<int64_t>(DataSynchronization::kSyncSiteComponent));
        return e;
    }
    e = m_syncSite->Detach();
    if (e.IsFailure())
        return e;
    MachineInfo info;
    if (GetMachineInfo(info).IsSuccess()) {
        const std::u16string text = Core::TokenReplacer::Format(
            Common::MessageCatalogue::String(ErrorCode::kTextStandalone), info.Name);
        Common::Trace::LogMessage(Common::Trace::kInformation, kMachineManagerId,
                                  Common::ErrorCode::Number(ErrorCode::kReportNoConnection), text);
    }
    return Common::Error::NoError();
}

Common::Error MachineManagerImpl::CollectMachine(Machine& machine) const
{
    Common::Error e = GetMachineID(machine.ID);
    if (e.IsFailure())
        return CollectFailure(kSiteNoMachineId, ErrorCode::kTextCannotGetMachineId, e);
    e = GetMachineInfo(machine.Info);
    if (e.IsFailure())
        return CollectFailure(kSiteNoMachineInfo, ErrorCode::kTextCannotGetMachineInfo, e);
    e = GetMachineData(machine.Settings);
    if (e.IsFailure())
        return CollectFailure(kSiteNoMachineData, ErrorCode::kTextCannotGetSettings, e);
    return Common::Error::NoError();
}

}  // namespace MachineManagement
