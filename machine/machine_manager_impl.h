#pragma once
// MachineManagement::MachineManagerImpl: component 145 "MachineManager" (interface version
// 3, lowest 1). It tells what the machine is, lets an administrator switch it to standalone
// management, and keeps the management server informed through the sync site (component
// 178): it publishes the machine card handler there and runs a report thread that
// publishes the machine's card at once and then every report period (15 minutes).
//
// This build serves a bootable preinstallation environment, so most of the description is
// fixed: OS "Bart PE" 5.1, OSType 3, OSCaps bit 0 (the bootable agent), name "Unknown". What
// varies: the role (the module's components behaviour), the management server and the last
// connection time (the sync-site settings), the agents (the registry values under
// "agent_info_storage_key", then the module's own entry "12.0.<build>") and the served
// interfaces (the schema of component 221, fetched once at the start).
//
// Without component 178 no handler is published and no thread runs; the methods work, and
// SetStandalone answers the component manager's error for the missing component.
#include "binding/component.h"
#include "common/event.h"
#include "common/thread.h"
#include "core/records/machine_manager.h"
#include "datasync/sync_site.h"
#include "machine/machine_card_handler.h"

#include <boost/function.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MachineManagement {

struct MachineManagerSettings {
    // Between two reports of the report thread.
    uint32_t reportPeriodMs = 900000;
    // The identifier and name of the management server the machine is attached to, and the
    // time of its last connection; empty: the sync-site settings in the registry
    // (ZUL::ReadSyncMaster, ZUL::ReadLastConnectionTime). A failure is a warning of
    // GetMachineInfo and the fields keep their defaults.
    boost::function<Common::Error(Common::GUID& id, std::u16string& name)> readSyncMaster;
    boost::function<Common::Error(int64_t& time)> readLastConnectionTime;
};

// The module's version as the own agent entry carries it: "12.0.<build>".
std::u16string ModuleVersionText();

class MachineManagerImpl : public MachineManager, public ComponentManagement::Component, public MachineCollector {
public:
    explicit MachineManagerImpl(const MachineManagerSettings& settings = MachineManagerSettings());
    ~MachineManagerImpl() override;

    Common::Error GetMachineID(Common::GUID& id) const override;
    Common::Error GetMachineInfo(MachineInfo& info) const override;
    Common::Error SetMachineData(const MachineData& data) override;
    Common::Error GetMachineData(MachineData& data) const override;
    Common::Error SetStandalone() override;

    uint32_t GetNumber() const override { return kMachineManagerId; }
    std::string GetName() const override;
    uint64_t GetInterfaceVersion() const override { return 3; }
    uint64_t GetSecondVersion() const override { return 1; }
    // Takes components 221 and 178 and publishes the card handler on the site.
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    // Fetches the schema (its failure is thrown) and starts the report thread.
    void PostInitialize() override;
    // Ends the report thread (a report under way is finished first) and drops the handler.
    void Deinitialize() override;

    Common::Error CollectMachine(Machine& machine) const override;
    // The fixed part of the description, with the agents of the registry.
    MachineInfo MakeLocalMachineInfo() const;
    static std::list<AgentInfo> ReadAgentInfos();

    MachineCardHandler* CardHandler() const { return m_cardHandler.get(); }
    bool ReportThreadRuns() const { return m_reportThread != nullptr; }

private:
    void ReportLoop();
    void StopReportThread();

    MachineManagerSettings m_settings;
    ComponentManagement::ComponentManager* m_manager = nullptr;
    ServiceManagement::ServiceManager* m_serviceManager = nullptr;
    DataSynchronization::SyncSite* m_syncSite = nullptr;
    // Written only by PostInitialize, before the report thread exists.
    std::vector<ServiceManagement::InterfaceInfo> m_schema;
    std::unique_ptr<MachineCardHandler> m_cardHandler;
    std::unique_ptr<Common::Thread> m_reportThread;
    Common::Event m_stop{false, false};
};

}  // namespace MachineManagement
