#pragma once
// PolicyManagement::FileApplier: the applier of file-backup policies, those whose source is
// a list of files and folders (kind 2) or the centralized rules of files (kind 3). Every task
// it makes has the category "File backup" and runs one recorded call, "Backup" of the
// file-backup manager (component 163), with the apply's archive as "dstArchive" and a copy of
// the applier's base parameters, adjusted to the task's type and level, as "params"; the
// call carries the policy's error-handling options as named parameters (guid_keyed_options.h),
// and the task the attribute "Main".
//
// The base parameters are built once per apply: by Apply from the policy (the backup type,
// the switches, the credentials, the comment and the whole backup options) and by
// PrepareSources from the source (the include paths, then one exclude entry per exclusion
// mask, never resolved). Centralized rules are expanded on this machine: a rule whose disk
// part is empty and whose file part begins with "[All Files]" gives one path per lettered
// volume of the disk manager's view (component 149, required for kind 3: 0xA2000F), every
// other rule its two parts expanded and joined; each include path is then resolved through
// the file manager's FileInfoSource (component 146). A path the file manager cannot resolve,
// or resolves to nothing, stays as it was, with a level-3 log; without the file manager
// every path stays.
//
// Errors are thrown as Common::Error inside the apply and returned by Apply, as for every
// applier (applier.h). Used by one thread for one apply.
#include "clients/archive/file_backup_manager.h"
#include "clients/archive/file_info_source.h"
#include "clients/disk/disk_manager.h"
#include "clients/disk/disk_manager_component.h"
#include "policy/appliers/applier.h"
#include "policy/records/small_records.h"

#include <string>
#include <vector>

namespace PolicyManagement {

// The backup type of the file-backup record ("IncType").
namespace FileIncType {
enum : uint32_t {
    kIncremental = 0,
    kDifferential = 1,
    kFull = 2,
};
}  // namespace FileIncType

// The category of every file backup task.
extern const char kFileBackupCategory[];  // "File backup"

class FileApplier : public Applier {
public:
    // The base parameters: encryption AES-128 with no recipients, every other field as a
    // new record has it.
    FileApplier();
    ~FileApplier() override;

    // The policy's settings into the base parameters and the error-handling block, then the
    // apply flow.
    Common::Error Apply(const Policy& policy, const Common::GUID& instanceId) override;
    // Sets the threshold for the volume's drive ("C:") when an entry of the path list lies
    // on it: the path of a "file" location, the query of an "avfs" one.
    void AddSourceVolumeToMap(const DiskManagement::Volume& volume, uint64_t threshold,
                              ScheduleManagement::SpaceChangeAlarm& alarm) override;
    Common::Error PrepareSources() override;
    // The error-handling block back to its reset values, then the base's reset.
    void ResetBatch() override;

    // ---- the backup tasks of the schemes ---------------------------------------------------
    // File encoding: IncType 0 incremental, 1 differential, 2 full; SetLevel the level.
    Common::Error AddSimpleTask() override;
    void AddBuiltBackupTask(BuiltType type, const Core::Optional<uint32_t>& level, const std::u16string& name,
                            const std::u16string& description, const ScheduleManagement::Schedule& triggers,
                            const Common::GUID& taskId, uint32_t backupKind) override;

    // One backup task around the recorded "Backup" of `params`. No request: 0xA2000B (text
    // 1796); the failures of FillTask pass.
    TaskManagement::Task MakeFileBackupTask(const FileManagement::FileBackupParams& params,
                                            const std::u16string& name, const std::string& category,
                                            const std::u16string& description,
                                            const ScheduleManagement::Schedule& triggers,
                                            const Common::GUID& taskId);

    const FileManagement::FileBackupParams& GetBaseParams() const { return m_baseParams; }

    // The include entries of the rules, appended to the list; the disk manager's view is made
    // once per call, on the first "[All Files]" rule, and released at its end.
    static void ExpandFileRules(std::vector<FileManagement::PathListItem>& pathList,
                                const std::vector<CentralizedFileRule>& rules,
                                DiskManagement::DiskManagerComponent& diskManager);
    // One include entry "<letter>:\<tail>" per space of the view's machine whose volume has
    // a letter, in the order of groups and spaces; whether any was added.
    static bool AddAllFilesPaths(std::vector<FileManagement::PathListItem>& pathList, const std::u16string& tail,
                                 const DiskManagement::View& view);

private:
    // The include entries of the path list resolved through the file manager.
    void ResolveIncludePaths();
    FileManagement::FileBackupParams m_baseParams;
    // Looked up once, on first need; not owned.
    FileManagement::FileInfoSource* m_fileManager = nullptr;
    bool m_fileManagerLooked = false;
};

}  // namespace PolicyManagement
