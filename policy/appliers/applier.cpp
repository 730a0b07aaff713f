/*
 * Runs one apply of a backup policy to one instance. Apply copies both arguments; RunApplyFlow
 * then opens a batch, calls the virtual steps that prepare the archive and the sources and add
 * tasks, and deploys the batch only if they all succeed. SetComponents has to come first, because
 * the flow stops without a task manager or an archive manager. The steps share the copied policy,
 * the instance ID and the open batch through members. They may return a Common::Error or throw it;
 * either way it becomes Apply's result.
 */
#include "policy/appliers/applier.h"

#include "common/installed_hook.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/location_helpers.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy_error.h"
#include "tasks/task_manager_impl.h"

#include <utility>

namespace PolicyManagement {

const char kInstanceIdParameter[] = "{A9559D30-2BED-462a-9005-DE1DCA7E847D}";

namespace {

// The upper 32 bits of each site are the number that the class's comments quote:
// 0x00A2001F00000001 is the failure listed as 0xA2001F.
constexpr uint64_t kSiteNoAccessPoint = 0x00A2001F00000001ull;
constexpr uint64_t kSiteNoTaskManager = 0x00A2000A00000001ull;
constexpr uint64_t kSiteNoArchiveManager = 0x00A2000900000001ull;
constexpr uint64_t kSiteNoRequest = 0x00A2000B00000001ull;
constexpr uint64_t kSiteEmptyScheme = 0x00A2000500000001ull;
constexpr uint64_t kSiteNoGfsStartDay = 0x00A2001600000001ull;
constexpr uint64_t kSiteNoMachineManager = 0x00A2001D00000001ull;
constexpr uint64_t kSiteNoInstanceManager = 0x00A2001C00000001ull;
constexpr uint64_t kSiteNoInstance = 0x00A2001200000001ull;
constexpr uint64_t kSiteCredentials = 0x00A2010100000001ull;

// One bit for each of the seven days of a week.
constexpr uint8_t kAllDays = 0x7F;

// A function-local static is built on first use, so a factory can be installed even while other
// static objects are still being initialized.
Common::InstalledHook<ApplierAccessPointFactory>& AccessPointHook()
{
    static Common::InstalledHook<ApplierAccessPointFactory> hook;
    return hook;
}

boost::shared_ptr<Binding::AccessPoint> MakeAccessPoint()
{
    // An installed factory has the last word: if it returns an empty pointer, the local service is
    // not tried and the constructor throws.
    const ApplierAccessPointFactory factory = AccessPointHook().Get();
    if (factory)
        return factory();
    std::unique_ptr<Binding::AccessPoint> local = TaskManagement::ConnectLocalService();
    return boost::shared_ptr<Binding::AccessPoint>(local.release());
}

bool IsNameUnsafe(char16_t c)
{
    switch (c) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'>':
    case u'<':
    case u'|':
        return true;
    default:
        return false;
    }
}

}  // namespace

// The upper bound keeps a scheme's type from passing for a kind that only the builders use: 2
// stays 2, but 4 becomes kNone (6) and not kCleanup.
uint32_t BackupKindOfType(uint32_t type) { return type <= BackupKind::kTransactionLog ? type : BackupKind::kNone; }

ApplierAccessPointFactory SetApplierAccessPointFactory(const ApplierAccessPointFactory& factory)
{
    // Reaches only appliers made afterwards, since each takes its access point in its constructor.
    return AccessPointHook().Exchange(factory);
}

Applier::Applier()
{
    m_accessPoint = MakeAccessPoint();
    if (!m_accessPoint)
        throw Common::Error::FromCatalogue(kSiteNoAccessPoint, ApplierErrorCode::kNoAccessPoint,
                                           ApplierText::kNoAccessPoint);
}

Applier::~Applier() = default;

uint32_t Applier::GetSourceKind()
{
    const BackupSourceDataPtr& source = m_policy.SourceContent.SourceData;
    return source ? source->GetPolicyKind() : kNoSourceKind;
}

Common::Time Applier::Now() const
{
    // An installed clock already counts seconds; the platform's milliseconds are cut down to them,
    // so 1999 becomes 1.
    const int64_t seconds = m_clock ? m_clock() : Platform::NowUtcMilliseconds() / 1000;
    return Common::Time::FromSeconds(seconds, Common::Time::kLocal);
}

void Applier::SetComponents(ComponentManagement::ComponentManager* manager)
{
    if (!manager)
        return;
    using ComponentManagement::FindComponentInterface;
    // The component pointers are plain and are not deleted by the applier, so the components must
    // outlive its use of them. A second call replaces all of them, also with null where the new
    // manager lacks one. Null task and archive managers are caught when the apply starts, the
    // others only where they are needed.
    m_components = manager;
    m_taskManager = FindComponentInterface<TaskManagement::TaskManager>(manager, TaskManagement::kTaskManagerId);
    m_locationManager =
        FindComponentInterface<LocationManagement::LocationManager>(manager, LocationManagement::kLocationManagerId);
    m_archiveManager =
        FindComponentInterface<ArchiveManagement::ArchiveManager>(manager, ArchiveManagement::kArchiveManagerId);
    m_instanceManager =
        FindComponentInterface<InstanceManagement::InstanceManager>(manager, InstanceManagement::kInstanceManagerId);
    m_machineManager =
        FindComponentInterface<MachineManagement::MachineManager>(manager, MachineManagement::kMachineManagerId);
}

Common::Error Applier::Apply(const Policy& policy, const Common::GUID& instanceId)
{
    // Copied before anything runs, because the builders read the policy and the instance from the
    // members and not from arguments.
    m_policy = policy;
    m_instanceId = instanceId;
    return RunApplyFlow();
}

Common::Error Applier::RunApplyFlow()
{
    if (!m_taskManager)
        return Common::Error::FromCatalogue(kSiteNoTaskManager, ApplierErrorCode::kNoTaskManager,
                                            ApplierText::kNoTaskManager);
    if (!m_archiveManager)
        return Common::Error::FromCatalogue(kSiteNoArchiveManager, ApplierErrorCode::kNoArchiveManager,
                                            ApplierText::kNoArchiveManager);
    // Must exist before any step that adds a task, as AddTask uses it without a check.
    m_deployer = CreateBatchTaskDeployer(m_taskManager);
    try {
        PrepareArchive();
    } catch (const Common::Error& e) {
        // The deployer exists only within an apply.
        ResetBatch();
        return e;
    }
    Common::Error result;
    try {
        // Each step runs only if the one before succeeded. Validation comes after the scheme's
        // tasks because adding a backup task may collect an alarm that the validation task needs.
        result = PrepareSources();
        if (result.IsSuccess())
            result = BuildSchemeTasks();
        if (result.IsSuccess())
            result = AddValidationTasks();
        if (result.IsSuccess())
            result = m_deployer->Deploy();
    } catch (const Common::Error& e) {
        result = e;
    }
    // Reached after success, a returned failure and a thrown Common::Error alike, so none of them
    // leaves alarms or a deployer behind.
    ResetBatch();
    return result;
}

Common::Error Applier::BuildSchemeTasks()
{
    const BackupScheme& scheme = m_policy.BackupScheme;
    switch (scheme.Scheme) {
    case 0:
        return AddSimpleTask();
    case 1:
        return AddRunOnceLaterTasks();
    case 2:
        return AddSimpleSchemeTasks();
    case 3:
        if (!scheme.Params)
            return Common::Error::FromCatalogue(kSiteEmptyScheme, ApplierErrorCode::kEmptyScheme,
                                                ApplierText::kEmptyScheme);
        // The mask ignores higher bits, so 0xFF is refused like 0x7F, while 0x3E leaves two days
        // unset and passes.
        if ((scheme.Params->BackupDays & kAllDays) == kAllDays)
            return Common::Error::FromCatalogue(kSiteNoGfsStartDay, ApplierErrorCode::kNoGfsStartDay,
                                                ApplierText::kNoGfsStartDay);
        return AddGfsTasks();
    case 4:
        if (!scheme.Params)
            return Common::Error::FromCatalogue(kSiteEmptyScheme, ApplierErrorCode::kEmptyScheme,
                                                ApplierText::kEmptyScheme);
        return AddHanoiTasks();
    case 5:
        return AddCustomSchemeTasks();
    // An unknown scheme counts as success: the apply goes on to validation and deployment with no
    // tasks from a scheme.
    default:
        return Common::Error();
    }
}

Common::Error Applier::PrepareSources() { return Common::Error(); }

void Applier::ResetBatch()
{
    // The alarms belong to the tasks of this batch, so they go together with its deployer.
    // GetDeployer returns null from here until the next apply.
    m_validationAlarms.clear();
    m_deployer.reset();
}

// Works only within an apply, while the deployer exists. This version always returns success, but
// callers check the result because a subclass may override it.
Common::Error Applier::AddTask(const TaskManagement::Task& task, uint32_t backupKind)
{
    m_deployer->AddTask(task);
    AddValidationAfterBackup(task, backupKind);
    return Common::Error();
}

Common::Error Applier::AddTaskRunNow(const TaskManagement::Task& task)
{
    // The task is added first, and a task that was refused is not marked to run. The scheme's type
    // supplies the kind, so a type of 1 is added as an incremental backup.
    Common::Error result = AddTask(task, BackupKindOfType(m_policy.BackupScheme.Type));
    if (result.IsFailure())
        return result;
    m_deployer->RunAfterDeploy(task.ID, AllowDeferredRun());
    return Common::Error();
}

bool Applier::AllowDeferredRun() { return true; }

std::u16string Applier::MakeTaskName(const std::u16string& name) { return name; }

void Applier::FillTask(TaskManagement::Task& task, const Common::GUID& taskId, const std::u16string& name,
                       const std::string& category, const std::u16string& description,
                       std::unique_ptr<Binding::RequestScript> script, const ScheduleManagement::Schedule& triggers)
{
    const ConfigurationManagement::BackupOptions& options = m_policy.BackupOptions;
    task.ID = taskId;
    task.Name = MakeTaskName(name);
    task.Category = category;
    task.Description = description;
    // The script changes owner here: the caller's pointer has been moved in, and release hands the
    // object to the task.
    task.Script = Core::ScriptPtr(script.release());

    ScheduleManagement::Schedule& schedule = task.Schedule;
    // Only the alarms and conditions are taken from the triggers; waiting and retries come from
    // the policy's backup options below.
    schedule.Alarms = triggers.Alarms;
    schedule.Conditions = triggers.Conditions;
    const ConfigurationManagement::WaitConditionSettings& start = options.TaskStartConditions;
    if (start.WaitUntilMet) {
        schedule.WaitActionType = 2;
        schedule.MaxDelayPeriod = -1;
    } else {
        schedule.WaitActionType = 1;
        schedule.MaxDelayPeriod = 0;
    }
    // Tested last so that it wins when both switches are set. With neither, the pair is 1 and 0;
    // with WaitUntilMet alone, 2 and -1; with RunAnyway, 2 and the given period in seconds.
    if (start.RunAnyway) {
        schedule.WaitActionType = 2;
        schedule.MaxDelayPeriod = PeriodToSeconds(start.RunAnywayAfterPeriod);
    }
    const ConfigurationManagement::TaskFailureHandling& failure = options.FailureHandling;
    // Without this switch the task keeps the retry values it came with.
    if (failure.RetryFailedTask) {
        schedule.RetryPeriod = PeriodToSeconds(failure.PeriodBetweenRetryAttempts);
        schedule.MaxRetries = failure.RetryAttempts;
    }

    task.CreatorID = m_policy.ID;
    task.InstanceID = m_instanceId;
    task.StartAs = m_policy.Account;
    task.Options.NotificationOptions = options.NotificationOptions;
    task.Options.TraceOptions = options.EventTrace.WindowsEventLog;
    task.Options.SnmpNotifications = options.EventTrace.Snmp;
    task.Options.CommandOptions = options.PrePostCommand;
    const ArchiveValidation& validation = m_policy.ArchiveValidation;
    // A restart is set only when none of the three validate-after switches is on; otherwise the
    // backup task would restart the machine ahead of the validation meant to follow it.
    if (options.Additional.RebootAfterOperation && !validation.AfterFullBackup &&
        !validation.AfterIncrementalBackup && !validation.AfterDifferentialBackup)
        task.Options.FinalizeAction = TaskManagement::FinalizeAction::kRestart;
}

Common::Credentials Applier::GetSourceCredentials() const { return m_policy.SourceContent.Account; }

Common::Credentials Applier::GetDestinationCredentials()
{
    const PolicyDestination& destination = m_policy.Destination;
    // The destination's own account is used as it is, without resolving the location. Only the
    // policy's account depends on what kind of location it is.
    if (!destination.UsePolicyCredentials)
        return destination.Account;
    Common::Error result;
    LocationManagement::LocationInfo location;
    // A missing location manager is turned into a failed result, so it takes the same path as a
    // failed lookup: a logged warning and empty credentials, with the apply going on.
    if (m_locationManager)
        result = m_locationManager->ResolveLocation(destination.LocationUri, Common::Credentials(), false, location);
    else
        result = Common::Error(kSiteCredentials, ApplierErrorCode::kInvalidDestination,
                               "The location manager (component 154) is not available.");
    if (result.IsFailure()) {
        // The tasks go on with no credentials; the log names the destination and the cause,
        // so that a later refusal of the destination can be traced back to this.
        Common::Error logged(kSiteCredentials, result.Code(),
                             u"The destination \"" + destination.LocationUri +
                                 u"\" could not be resolved; it is used without credentials.");
        logged.SetCause(result);
        Common::Trace::LogError(Common::Trace::kWarning, logged);
        return Common::Credentials();
    }
    // These four kinds of location get no credentials; every other kind gets the policy's account.
    switch (location.Kind) {
    case 1:
    case 5:
    case 6:
    case 9:
        return Common::Credentials();
    default:
        return m_policy.Account;
    }
}

Common::Error Applier::SubmitRequest(std::unique_ptr<Binding::Request> request)
{
    if (!request)
        return Common::Error::FromCatalogue(kSiteNoRequest, ApplierErrorCode::kInvalidRequest,
                                            ApplierText::kInvalidRequest);
    // The property has to be set before the request is moved away below. It carries the instance
    // of the current apply, so a request sent before Apply has copied one would not name it.
    request->SetProperty(kInstanceIdParameter, Common::Utf8ToWide(Common::GuidToString(m_instanceId)));
    Common::Error result;
    Binding::Detail::SubmitRequest(result, *m_accessPoint, std::move(request));
    return result;
}

std::u16string Applier::ExpandTokens(const std::u16string& text)
{
    std::u16string result = text;
    TokenMap tokens;
    AddNameTokens(tokens);
    AddInstanceTokens(tokens);
    // The map yields its keys in order, so the "%" tokens are replaced before the "[" ones, each
    // in the result so far. A policy name that contains "[Name]" is therefore expanded too if the
    // instance has that parameter.
    for (const auto& token : tokens)
        ReplaceEvery(result, token.first, token.second);
    // Cleaning comes last so that it covers the inserted values as well: with machine "PC" and
    // policy "Daily:1", "%MachineName%-%PolicyName%" becomes "PC-Daily_1".
    for (char16_t& c : result)
        if (IsNameUnsafe(c))
            c = u'_';
    return result;
}

void Applier::AddNameTokens(TokenMap& tokens)
{
    // Needed even when the text holds no token, because ExpandTokens collects all values before it
    // looks at the text.
    if (!m_machineManager)
        throw Common::Error::FromCatalogue(kSiteNoMachineManager, ApplierErrorCode::kNoMachineManager,
                                           ApplierText::kNoMachineManager);
    MachineManagement::MachineInfo info;
    ThrowOnFailure(m_machineManager->GetMachineInfo(info));
    tokens.emplace(u"%MachineName%", info.Name);
    tokens.emplace(u"%PolicyName%", m_policy.Name);
}

void Applier::AddInstanceTokens(TokenMap& tokens)
{
    if (!m_instanceManager)
        throw Common::Error::FromCatalogue(kSiteNoInstanceManager, ApplierErrorCode::kNoInstanceManager,
                                           ApplierText::kNoInstanceManager);
    InstanceManagement::InstanceList instances;
    ThrowOnFailure(m_instanceManager->GetList(InstanceManagement::InstanceIdList{m_instanceId}, instances));
    // The lookup can succeed and still find nothing; this check must come before front(), which
    // needs a non-empty list.
    if (instances.empty())
        throw Common::Error::FromCatalogue(kSiteNoInstance, ApplierErrorCode::kNoInstanceData,
                                           ApplierText::kNoInstanceData);
    // emplace keeps an entry that is already there, so the first value stays if a key comes twice.
    // A parameter "Name" answers to the token "[Name]".
    for (const auto& parameter : instances.front().Parameters)
        tokens.emplace(u"[" + parameter.first + u"]", parameter.second);
}

}  // namespace PolicyManagement
