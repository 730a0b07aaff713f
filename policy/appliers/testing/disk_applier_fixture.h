#pragma once
// Test support for the disk applier: a disk manager (149) that completes each view it made
// with what it was given, so that a recorded "Perform" shows which selection, parameters
// and commands reached it; an accepting security manager (205); a disk applier whose state
// a test can set; and the fixture that offers them with the fake machine. Tests only.
#include "policy/appliers/disk_applier.h"
#include "policy/appliers/testing/applier_fixture.h"
#include "policy/sources/backup_sources.h"
#include "security/testing/accepting_security_manager.h"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace ApplierTesting {

// Makes views whose script is "initial script". ApplySources appends ";sources" to the
// script and puts the archive location, the credentials, the recipient's password and
// BackupType * 16 + BackupLevel into the view; ApplyCommands appends ";priority=N" and sets
// VerifyAfter when there is a pre-command. Each call is recorded first; a failing result
// leaves the view as it was.
class ViewFillingDiskManager : public DiskManagement::DiskManagerComponent {
public:
    Common::Error CreateTaskView(boost::shared_ptr<DiskManagement::View>& out,
                                 const DiskManagement::DiskViewRequest& request) override
    {
        requests.push_back(request);
        if (createResult.IsFailure())
            return createResult;
        out = boost::make_shared<DiskManagement::View>();
        out->Script = "initial script";
        return Common::Error();
    }
    Common::Error ApplySources(const boost::shared_ptr<DiskManagement::View>& view,
                               const PolicyManagement::DiskSourceSelection& selection,
                               const PolicyManagement::DiskBackupParameters& parameters) override
    {
        selections.push_back(selection);
        this->parameters.push_back(parameters);
        scriptsAtSources.push_back(view ? view->Script : std::string("(no view)"));
        if (sourcesResult.IsFailure() || !view)
            return sourcesResult;
        view->Script += ";sources";
        view->SourceArchiveUri = parameters.ArchiveUri.Value();
        view->LoginCredentials = parameters.LocationCredentials.Value();
        view->Password = parameters.CryptoInformation.Value().Recipients.at(0).Password;
        view->ID = parameters.BackupType.Value() * 16 + parameters.BackupLevel.Value();
        return Common::Error();
    }
    Common::Error ApplyCommands(const boost::shared_ptr<DiskManagement::View>& view,
                                const PolicyManagement::DiskBackupCommands& commands) override
    {
        this->commands.push_back(commands);
        if (commandsResult.IsFailure() || !view)
            return commandsResult;
        view->Script += ";priority=" + std::to_string(commands.Priority.Value());
        view->VerifyAfter = commands.PreCommand.HasValue();
        return Common::Error();
    }

    Common::Error createResult;
    Common::Error sourcesResult;
    Common::Error commandsResult;
    std::vector<DiskManagement::DiskViewRequest> requests;
    std::vector<PolicyManagement::DiskSourceSelection> selections;
    std::vector<PolicyManagement::DiskBackupParameters> parameters;
    std::vector<std::string> scriptsAtSources;
    std::vector<PolicyManagement::DiskBackupCommands> commands;
};

// A disk applier whose policy, archive and batch a test sets; its conversion task is
// recorded (with the triggers it was given) instead of built, and every task added is kept.
class TestDiskApplier : public PolicyManagement::DiskApplier {
public:
    void SetPolicy(const PolicyManagement::Policy& policy, const Common::GUID& instance)
    {
        m_policy = policy;
        m_instanceId = instance;
    }
    void SetArchiveUri(const std::u16string& uri) { m_archiveUri = uri; }
    void StartBatch(TaskManagement::TaskManager* tasks) { m_deployer = PolicyManagement::CreateBatchTaskDeployer(tasks); }
    Common::Error AddConversionTask(const ScheduleManagement::Schedule& triggers) override
    {
        conversions.push_back(triggers);
        return conversionResult;
    }
    Common::Error AddTask(const TaskManagement::Task& task, uint32_t backupKind) override
    {
        added.push_back(task);
        kinds.push_back(backupKind);
        return DiskApplier::AddTask(task, backupKind);
    }

    std::vector<ScheduleManagement::Schedule> conversions;
    Common::Error conversionResult;
    // Every task added, with its backup kind.
    std::vector<TaskManagement::Task> added;
    std::vector<uint32_t> kinds;
};

inline boost::shared_ptr<PolicyManagement::CentralizedDiskBackupRules> DiskRules(
    const std::vector<std::u16string>& rules)
{
    auto source = boost::make_shared<PolicyManagement::CentralizedDiskBackupRules>();
    for (const auto& rule : rules)
        source->DisksList.push_back(PolicyManagement::CentralizedDiskRule{rule});
    return source;
}

// The applier fixture with the view-filling disk manager on 149, a security manager on
// 205 and a disk policy of the rule "[SYSTEM]" whose archive is "vrl:/store/archive".
class DiskApplierFixture : public ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        components.Withdraw(DiskManagement::kDiskManagerId);
        components.Offer<DiskManagement::DiskManagerComponent>(DiskManagement::kDiskManagerId, &diskManager);
        components.Offer<SecurityManagement::SecurityManager>(SecurityManagement::kSecurityManagerId, &security);
        policy.SourceContent.SourceData = DiskRules({u"[SYSTEM]"});
    }

    // A disk applier over the components with the policy, its clock at 2027-01-04 10:00.
    std::unique_ptr<TestDiskApplier> MakeDiskApplier()
    {
        std::unique_ptr<TestDiskApplier> applier(new TestDiskApplier);
        applier->SetComponents(&components);
        applier->SetPolicy(policy, instanceId);
        const int64_t now = LocalSeconds(2027, 1, 4, 10, 0);
        applier->SetClock([now] { return now; });
        return applier;
    }
    // As MakeDiskApplier, with a batch open and the sources prepared, as the apply flow has
    // them when the scheme's builders run.
    std::unique_ptr<TestDiskApplier> PreparedDiskApplier()
    {
        std::unique_ptr<TestDiskApplier> applier = MakeDiskApplier();
        applier->SetArchiveUri(u"vrl:/store/archive");
        applier->StartBatch(&tasks);
        const Common::Error prepared = applier->PrepareSources();
        EXPECT_TRUE(prepared.IsSuccess()) << Common::WideToUtf8(prepared.Text());
        return applier;
    }

    ViewFillingDiskManager diskManager;
    SecurityTesting::AcceptingSecurityManager security;
};

}  // namespace ApplierTesting
