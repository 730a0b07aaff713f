#pragma once
// PolicyManagement::DiskApplier: the applier of disk-backup policies, those whose source is
// a DiskBackupSourceData (explicit disks and volumes, kind 0) or a CentralizedDiskBackupRules
// (text rules such as "[SYSTEM]", "[Disk 2]" or "C:", kind 1). It runs the common apply flow
// of PolicyManagement::Applier and adds what is particular to disks:
//   - the disk manager component (149) and the security manager (205), both required;
//   - a task view of the machine from the disk manager, the policy's sources turned into a
//     DiskSourceSelection and its options into DiskBackupParameters and DiskBackupCommands;
//   - each disk backup task holds a recorded "Perform" of the disk manager over the view as
//     the component completed it for that task, with the error-handling values as named
//     parameters;
//   - the conversion of the archive into a virtual machine: its task is triggered by the
//     successful end of the backup tasks whose kinds the policy's ConversionToVM selects,
//     and by its own schedule.
//
// Failures are Common::Error (codes of component 162). A task whose request cannot be
// recorded fails the apply: no disk backup task reaches the task manager without its
// script. A disk applier lives for one apply, on one thread, and holds no lock.
#include "policy/appliers/applier.h"
#include "policy/appliers/disk_backup_records.h"
#include "policy/appliers/guid_keyed_options.h"

#include "binding/request_script.h"
#include "clients/disk/disk_manager_component.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace SecurityManagement {
class SecurityManager;
}

namespace PolicyManagement {

// The category of every disk backup task.
extern const char kDiskBackupCategory[];  // "Disk backup"

class DiskApplier : public Applier {
public:
    DiskApplier();
    ~DiskApplier() override;

    // The base's components, then the disk manager (149; missing: 0xA2000F, text 1778) and
    // the security manager (205; missing: 0xA20029, text 1781). Throws. No manager: nothing.
    void SetComponents(ComponentManagement::ComponentManager* manager) override;

    // The map entry of the volume's letter (with ":") set to `threshold` when the volume's
    // Strid begins with one of the explicit source names; rule-based sources map nothing.
    void AddSourceVolumeToMap(const DiskManagement::Volume& volume, uint64_t threshold,
                              ScheduleManagement::SpaceChangeAlarm& alarm) override;
    // The conversion's own schedule, the task view, the option records, the selection.
    Common::Error PrepareSources() override;
    // The view released, the error-handling values and the conversion triggers reset, then
    // the base's reset.
    void ResetBatch() override;
    // The base's validation task, then the conversion task when anything triggers it.
    Common::Error AddValidationTasks() override;
    // The base's validation alarm, then a task-finished alarm of the conversion when the
    // policy converts after backups of this kind.
    void AddValidationAfterBackup(const TaskManagement::Task& task, uint32_t backupKind) override;

    // ---- the backup task builders ------------------------------------------------------------
    // Disk encoding: BackupType 0 full, 1 differential, 2 incremental; BackupLevel the level.
    Common::Error AddSimpleTask() override;
    void AddBuiltBackupTask(BuiltType type, const Core::Optional<uint32_t>& level, const std::u16string& name,
                            const std::u16string& description, const ScheduleManagement::Schedule& triggers,
                            const Common::GUID& taskId, uint32_t backupKind) override;

    // ---- the disk applier's own operations --------------------------------------------------
    // "Disk backup".
    virtual std::string GetBackupCategory();
    // A new view from the disk manager for the policy's archive name.
    virtual Common::Error CreateDiskTaskView(boost::shared_ptr<DiskManagement::View>& view);
    // Nothing to release: the view goes with its last holder.
    virtual Common::Error ReleaseDiskTaskView(boost::shared_ptr<DiskManagement::View>& view);
    // The disk manager completes the view with the selection, the parameters and the
    // commands; then the "Perform" over it is recorded with the error-handling values as
    // named parameters. `script` is replaced only on success.
    virtual Common::Error BuildPerformScript(const boost::shared_ptr<DiskManagement::View>& view,
                                             const DiskBackupParameters& parameters,
                                             const DiskBackupCommands& commands,
                                             std::unique_ptr<Binding::RequestScript>& script);
    // The conversion's request and task (policy/appliers/conversion.h).
    virtual Common::Error BuildConversionScript(Core::ScriptPtr& script);
    virtual Common::Error AddConversionTask(const ScheduleManagement::Schedule& triggers);

    // One disk backup task around a recorded "Perform" over the view, as it was created,
    // completed for `parameters`; filled by FillTask and marked "Main". Throws the error of
    // BuildPerformScript.
    void MakeBackupTask(TaskManagement::Task& task, const DiskBackupParameters& parameters,
                        const std::u16string& name, const std::string& category, const std::u16string& description,
                        const ScheduleManagement::Schedule& triggers, const Common::GUID& taskId);

    // ---- steps of PrepareSources -------------------------------------------------------------
    // The selection from the policy's source: kind 1 by its rules, else by its explicit
    // items. Nothing selected, or an explicit item without a name: 0xA20008 (text 1787), the
    // explicit names as they were.
    Common::Error SelectSources();
    // Adds what one rule selects, by the first form that matches: beginning with "[SYSTEM]"
    // or "[BOOT]" a special volume bit, "[Fixed Volumes]" or "[All volumes]" the volume
    // kinds, "/" the expanded rule as a disk location; holding "[Disk " anywhere the disk of
    // that number; anything else the drive letter of the expanded rule. Masks accumulate. An
    // empty rule, a disk rule without a number and a rule without a drive letter add nothing
    // (the last two are logged at level 3).
    void ApplySourceRule(const std::u16string& rule);
    // The number after the first "[Disk " of the rule, up to the next "]": decimal digits
    // only, below 4294967295; false when there is none.
    static bool ParseDiskNumber(const std::u16string& rule, uint32_t& number);
    // "vrl:/disk?number=N".
    static std::u16string MakeDiskLocation(uint32_t number);
    // The ASCII letters of the text before its first ":" (the whole text without one).
    static std::u16string LettersOnly(const std::u16string& text);
    // The option records and the error-handling values from the policy.
    void FillBackupParameters();

    // ---- state, for the builders and the tests ------------------------------------------------
    const DiskSourceSelection& GetSourceSelection() const { return m_sourceSelection; }
    DiskSourceSelection& SourceSelection() { return m_sourceSelection; }
    const DiskBackupParameters& GetBackupParameters() const { return m_backupParameters; }
    const DiskBackupCommands& GetBackupCommands() const { return m_backupCommands; }
    const boost::shared_ptr<DiskManagement::View>& GetTaskView() const { return m_taskView; }
    const std::string& GetBaseScript() const { return m_baseScript; }
    // Null while nothing triggers the conversion.
    const ScheduleManagement::Schedule* GetConversionTriggers() const { return m_conversionTriggers.get(); }
    const ErrorHandlingBlock& GetErrorHandling() const { return m_errorHandling; }
    SecurityManagement::SecurityManager* GetSecurityManager() const { return m_securityManager; }

private:
    DiskSourceSelection m_sourceSelection;
    DiskBackupParameters m_backupParameters;
    DiskBackupCommands m_backupCommands;
    DiskManagement::DiskManagerComponent* m_diskManager = nullptr;
    boost::shared_ptr<DiskManagement::View> m_taskView;
    std::string m_baseScript;
    std::unique_ptr<ScheduleManagement::Schedule> m_conversionTriggers;
    SecurityManagement::SecurityManager* m_securityManager = nullptr;
};

// Puts the built-in disk appliers into `appliers`: PolicyApplierProxy<DiskApplier, 0, 1>
// (explicit disks) and <DiskApplier, 1, 1> (centralized disk rules); the file appliers'
// places are left as they are. The module's factory of built-in appliers calls it.
void AddDiskApplierProxies(BuiltInAppliers& appliers);

// The disk backup type of a schedule entry's or a scheme's backup kind: 0 full, 1
// incremental, 2 differential; any other full.
uint32_t DiskBackupTypeOfKind(uint32_t backupKind);

}  // namespace PolicyManagement
