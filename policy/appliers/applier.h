#pragma once
// PolicyManagement::Applier: the common base of the appliers, which turn one backup policy
// applied to one instance into the tasks that carry it out and hand them to the task
// manager in one batch. It is a template method: the base runs one apply (components,
// location and archive, the backup scheme's tasks, validation, deployment, clean-up of its
// own state) and calls virtual operations that the file and disk appliers fill in.
//
// The apply flow (Apply): no task manager 0xA2000A; no archive manager 0xA20009; a new batch
// deployer; PrepareArchive; PrepareSources; the tasks of the scheme (0 the subclass's simple
// task, 1 to 5 the scheme builders of backup_schemes.cpp, any other none); AddValidationTasks; the batch
// deployed; ResetBatch. Tasks are deployed only at the end: a failure before deploys
// nothing, although a location or an archive made by PrepareArchive stays (it is outside
// data that other policies may already use). A deployment refused at one task leaves the
// tasks before it deployed; the policy logic removes them on a re-apply.
//
// Failures inside an apply are thrown as Common::Error; Apply returns them. An applier lives
// for one apply, on one thread; PrepareArchive holds one process-wide recursive lock, so two
// appliers never look for or create a location or an archive at once.
#include "binding/access_point.h"
#include "binding/component.h"
#include "binding/request.h"
#include "binding/request_script.h"
#include "clients/archive/archive_manager.h"
#include "clients/disk/disk.h"
#include "clients/location/location_manager.h"
#include "common/credentials.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/time.h"
#include "core/records/instance.h"
#include "core/records/machine_manager.h"
#include "policy/deployer/batch_task_deployer.h"
#include "policy/logic/policy_applier.h"
#include "policy/records/policy.h"
#include "schedule/alarm.h"
#include "schedule/schedule.h"
#include "serialization/optional.h"
#include "tasks/task.h"
#include "tasks/task_manager.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace PolicyManagement {

// What a task does, as the builders tell AddTask; it selects the validate-after switch.
namespace BackupKind {
enum : uint32_t {
    kFull = 0,
    kIncremental = 1,
    kDifferential = 2,
    kTransactionLog = 3,
    kCleanup = 4,
    kValidation = 5,
    kNone = 6,
    kConversion = 7,
};
}  // namespace BackupKind

// The backup kind of a scheme's "Type": 0 to 3 as they are, anything else kNone.
uint32_t BackupKindOfType(uint32_t type);

// The source kind of an applier whose policy has no source description.
constexpr uint32_t kNoSourceKind = 0xFFFFFFFF;

// The named parameter that a request sent by an applier carries: the instance's GUID text.
extern const char kInstanceIdParameter[];  // "{A9559D30-2BED-462a-9005-DE1DCA7E847D}"
// The last path segment that addresses an archive's slices.
extern const char16_t kSliceSegment[];  // "5DF875A6-40E5-426d-BC03-5FD423EFE442"

// One backup task before it is built.
struct ScheduleEntry {
    Common::GUID ID;
    std::u16string Name;
    std::u16string Description;
    ScheduleManagement::Schedule Triggers;
    uint32_t BackupKind = BackupKind::kNone;
};
typedef std::list<ScheduleEntry> ScheduleEntryList;

typedef std::map<std::u16string, std::u16string> TokenMap;

class Applier;

// The access point of the local service that an applier sends its own requests through;
// an empty pointer when none can be made.
typedef boost::function<boost::shared_ptr<Binding::AccessPoint>()> ApplierAccessPointFactory;
// Installs the factory (empty: the agent's local service) and returns the one before.
ApplierAccessPointFactory SetApplierAccessPointFactory(const ApplierAccessPointFactory& factory);

// The current time as UTC seconds since 1970; the default reads the platform clock.
typedef boost::function<int64_t()> ApplierClock;

class Applier : public PolicyApplier {
public:
    // Takes the access point from the installed factory; none: 0xA2001F (text 1774).
    Applier();
    ~Applier() override;
    Applier(const Applier&) = delete;
    Applier& operator=(const Applier&) = delete;

    // ---- the add-on interface (operations 1 to 4) -------------------------------------------
    // The source kind of the held policy's source description (kNoSourceKind without one).
    uint32_t GetSourceKind() override;
    uint32_t GetInstanceType() override { return 1; }
    // Copies the policy and the instance and runs the apply flow.
    Common::Error Apply(const Policy& policy, const Common::GUID& instanceId) override;
    // Looks up 144, 154, 161, 129 and 145; a missing one (or one without the interface)
    // stays null. A null manager changes nothing.
    void SetComponents(ComponentManagement::ComponentManager* manager) override;

    // ---- operations the subclasses fill in or extend ----------------------------------------
    // Adds the volume to the space-change alarm's map when the subclass's sources lie on it.
    virtual void AddSourceVolumeToMap(const DiskManagement::Volume& volume, uint64_t threshold,
                                      ScheduleManagement::SpaceChangeAlarm& alarm) = 0;
    // What the task builders need; the base has nothing to prepare.
    virtual Common::Error PrepareSources();
    // Empties the validation alarms and deletes the deployer.
    virtual void ResetBatch();
    // The validation task of the apply (at most one); its failure fails the apply.
    virtual Common::Error AddValidationTasks();
    // Hands the task to the deployer, then AddValidationAfterBackup.
    virtual Common::Error AddTask(const TaskManagement::Task& task, uint32_t backupKind);
    // A task-finished alarm for the validation task when the kind's switch is set.
    virtual void AddValidationAfterBackup(const TaskManagement::Task& task, uint32_t backupKind);
    // Finds or creates the location and the archive (ArchiveName, ArchiveUri,
    // LocationAddress); throws.
    virtual void PrepareArchive();
    // The text with the name and instance tokens replaced, cleaned of the nine characters a
    // file name cannot hold (\ / : * ? " > < |), each then "_".
    virtual std::u16string ExpandTokens(const std::u16string& text);
    // "[<parameter name>]" = the value, for each of the instance's parameters; throws.
    virtual void AddInstanceTokens(TokenMap& tokens);
    // "%MachineName%" and "%PolicyName%"; throws.
    virtual void AddNameTokens(TokenMap& tokens);
    virtual bool AllowDeferredRun();
    virtual std::u16string MakeTaskName(const std::u16string& name);
    // The task of the simple scheme (0).
    virtual Common::Error AddSimpleTask() = 0;

    // ---- backup task builders of the schemes ------------------------------------------------
    // They throw Common::Error. The grandfather-father-son builders append the new task's ID
    // before building it; the Tower of Hanoi builders append one entry (the task's ID) per
    // task added. Each builds its tasks through AddBuiltBackupTask.
    virtual void AddDailyBackupTask(std::list<Common::GUID>& taskIds);
    virtual void AddWeeklyBackupTask(std::list<Common::GUID>& taskIds);
    virtual void AddMonthlyBackupTask(std::list<Common::GUID>& taskIds);
    virtual void AddHanoiLastLevelTask(ScheduleEntryList& entries);
    virtual void AddHanoiMiddleLevelTasks(ScheduleEntryList& entries);
    virtual void AddHanoiFirstLevelTask(ScheduleEntryList& entries);
    // The backup task of one schedule entry (run once later, simple and custom schemes): its
    // kind gives the type (a transaction log or an unknown kind a full backup); the level
    // stays the applier's own.
    virtual void AddEntryBackupTask(const ScheduleEntry& entry);

    // What a built task backs up; each applier writes it in its own encoding.
    enum class BuiltType { kFull, kDifferential, kIncremental };
    // One task of the builders: a copy of the applier's parameter record with the type and,
    // when there is one, the level, made by the applier's task maker and added with the
    // backup kind; a failing AddTask is thrown.
    virtual void AddBuiltBackupTask(BuiltType type, const Core::Optional<uint32_t>& level,
                                    const std::u16string& name, const std::u16string& description,
                                    const ScheduleManagement::Schedule& triggers, const Common::GUID& taskId,
                                    uint32_t backupKind) = 0;
    // The scheme's number of Tower of Hanoi levels; no scheme parameters: 0xA20005.
    uint32_t GetNumberOfSets() const;

    // ---- backup schemes and their clean-up tasks --------------------------------------------
    // The scheme builders of the schemes 1 to 5. Each returns the first error thrown while
    // it runs; the tasks it handed to AddTask before are then dropped with the batch.
    Common::Error AddRunOnceLaterTasks();
    // No alarm in the full-backup schedule: 0xA20014 (text 1785).
    Common::Error AddSimpleSchemeTasks();
    Common::Error AddGfsTasks();
    // Fewer than 2 or more than 16 levels: 0xA2000E (text 659).
    Common::Error AddHanoiTasks();
    // A backup of the scheme whose schedule holds no alarm is logged and left out.
    Common::Error AddCustomSchemeTasks();
    // The full, incremental and differential entries of the custom scheme, in this order.
    virtual void GetCustomSchedules(ScheduleEntryList& entries);
    // One clean-up after each successful backup of the list (sets 1, 2 and 3 by rotation).
    virtual void AddGfsCleanupTask(const std::list<Common::GUID>& taskIds);
    // One clean-up per level; takes the level backups' entries off the list.
    virtual void AddHanoiCleanupTasks(ScheduleEntryList& entries);
    virtual void AddCustomCleanupTask(const Common::GUID& taskId, const ScheduleManagement::Schedule& triggers,
                                      const std::u16string& name);
    // The clean-up tasks the retention rules ask for, before the entries' backups; a
    // before-backup clean-up takes over its backup's alarms.
    void AddRetentionTasks(ScheduleEntryList& entries);
    // A task of the policy that asks the archive manager to delete backups by the filter.
    void MakeCleanupTask(TaskManagement::Task& task, const std::u16string& archiveUri,
                         const ArchiveManagement::DeleteSliceFilter& filter, const std::u16string& name,
                         const std::string& category, const std::u16string& description,
                         const Common::Credentials& credentials, const ScheduleManagement::Schedule& triggers,
                         const Common::GUID& taskId);
    void MakeGfsCleanupTask(TaskManagement::Task& task, const std::u16string& archiveUri,
                            const ArchiveManagement::DeleteSliceFilter2& filter, const std::u16string& name,
                            const std::string& category, const std::u16string& description,
                            const Common::Credentials& credentials, const ScheduleManagement::Schedule& triggers,
                            const Common::GUID& taskId);

    // ---- helpers of the task builders ------------------------------------------------------
    // Fills the task: identity, name (MakeTaskName), the script taken over, the triggers'
    // alarms and conditions with the start conditions and retries of the backup options,
    // creator, instance, account and the notification, trace and command options. A period
    // of no unit of time throws 0xA20020.
    void FillTask(TaskManagement::Task& task, const Common::GUID& taskId, const std::u16string& name,
                  const std::string& category, const std::u16string& description,
                  std::unique_ptr<Binding::RequestScript> script, const ScheduleManagement::Schedule& triggers);
    // AddTask with the scheme's backup kind, then the task marked to run after deployment.
    Common::Error AddTaskRunNow(const TaskManagement::Task& task);
    // The destination's account, or the policy's, or none (see the source).
    Common::Credentials GetDestinationCredentials();
    Common::Credentials GetSourceCredentials() const;
    // Sends one request through the access point with the instance's named parameter and
    // waits for it; no request: 0xA2000B (text 1796).
    Common::Error SubmitRequest(std::unique_ptr<Binding::Request> request);

    // ---- trigger sets ------------------------------------------------------------------------
    ScheduleEntry MakeScheduleEntry(const std::u16string& name, const std::u16string& description,
                                    const ScheduleManagement::Schedule& triggers, uint32_t backupKind);
    // Ties the policy's alarms to this policy and machine: 512 gets the policy's ID, a
    // space-change alarm the machine's volumes (through the disk manager's task view).
    void BindAlarms(ScheduleManagement::Schedule& triggers);
    // 32 gets the policy's ID, 4 the host and port of the location.
    void BindConditions(ScheduleManagement::Schedule& triggers);
    ScheduleManagement::Schedule MakeDailyGfsTriggers();
    ScheduleManagement::Schedule MakeWeeklyGfsTriggers();
    ScheduleManagement::Schedule MakeMonthlyGfsTriggers();
    // Throws 0xA20019, 0xA20027 or 0xA20028 when the level's begin cannot be found.
    void AddHanoiLevelAlarm(ScheduleManagement::AlarmList& alarms, uint32_t level);
    void AddTaskFinishedAlarms(ScheduleManagement::AlarmList& alarms, const std::list<Common::GUID>& ids);
    void AddWeeklyTimeAlarm(ScheduleManagement::AlarmList& alarms, int32_t weekOffset, const Common::Time& when,
                            uint8_t days);
    bool IsGfsWeeklyFirst();
    // The next start after `start` of a weekly alarm at the time of day on the days of the
    // mask; the invalid time when there is none.
    static Common::Time NextWeeklyOccurrence(const Common::Time& start, uint8_t days,
                                             const ScheduleManagement::TimeOfDay& timeOfDay);

    // ---- validation ------------------------------------------------------------------------
    Common::Error AddValidationTask();
    Common::Error MakeValidationTask(const ScheduleManagement::Schedule& triggers, const std::u16string& name,
                                     bool reboot);
    static std::u16string MakeSliceUri(const std::u16string& archiveUri);

    // ---- state the builders read -----------------------------------------------------------
    const Policy& GetPolicy() const { return m_policy; }
    const Common::GUID& GetInstanceId() const { return m_instanceId; }
    const std::u16string& GetArchiveName() const { return m_archiveName; }
    const std::u16string& GetArchiveUri() const { return m_archiveUri; }
    const std::u16string& GetLocationAddress() const { return m_locationAddress; }
    const ScheduleManagement::AlarmList& GetValidationAlarms() const { return m_validationAlarms; }
    BatchTaskDeployer* GetDeployer() const { return m_deployer.get(); }
    ComponentManagement::ComponentManager* GetComponentManager() const { return m_components; }

    // The clock that "now" comes from (local time is its local breakdown).
    void SetClock(const ApplierClock& clock) { m_clock = clock; }
    // Now, in local time.
    Common::Time Now() const;

protected:
    // The apply flow over the policy and instance already copied.
    Common::Error RunApplyFlow();
    Common::Error BuildSchemeTasks();
    // The space-change alarm's "ALL" threshold for each volume the subclass takes.
    void BindSpaceChangeAlarm(ScheduleManagement::SpaceChangeAlarm& alarm);
    // A new random ID for a task of the apply; throws when none can be made.
    static Common::GUID NewTaskId();
    // The Tower of Hanoi task of the level: a fresh trigger set with the level's alarm; the
    // task's entry appended once it is added.
    void AddHanoiLevelTask(uint32_t level, BuiltType type, uint32_t description, uint32_t backupKind,
                           ScheduleEntryList& entries);

    ComponentManagement::ComponentManager* m_components = nullptr;
    TaskManagement::TaskManager* m_taskManager = nullptr;
    LocationManagement::LocationManager* m_locationManager = nullptr;
    ArchiveManagement::ArchiveManager* m_archiveManager = nullptr;
    std::u16string m_archiveName;
    std::u16string m_archiveUri;
    std::u16string m_locationAddress;
    Policy m_policy;
    Common::GUID m_instanceId;
    // The error-handling values the subclasses pass to their backup requests.
    uint32_t m_errorHandling[6] = {0, 0, 0, 0, 4, 0};
    InstanceManagement::InstanceManager* m_instanceManager = nullptr;
    MachineManagement::MachineManager* m_machineManager = nullptr;
    boost::shared_ptr<Binding::AccessPoint> m_accessPoint;
    ScheduleManagement::AlarmList m_validationAlarms;
    std::unique_ptr<BatchTaskDeployer> m_deployer;
    ApplierClock m_clock;
};

}  // namespace PolicyManagement
