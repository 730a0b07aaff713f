/*
 * Turns a disk backup policy into tasks for the task manager, each carrying a script that the disk
 * manager prepares. PrepareSources runs first: it obtains a task view, keeps the view's original
 * script, fills one set of backup parameters and works out which disks or volumes are selected.
 * Each backup task is then built by putting that script back into the shared view, applying
 * sources and commands to it and converting the resulting request into a script. Conversion
 * triggers gather in one schedule while backup tasks are added, and AddValidationTasks turns them
 * into a single conversion task. ResetBatch ends the cycle and drops the state kept for the batch.
 */
#include "policy/appliers/disk_applier.h"

#include "clients/disk/disk_manager.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "fs/uri/uri.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/conversion.h"
#include "policy/appliers/location_helpers.h"
#include "policy/records/policy_error.h"
#include "policy/sources/backup_sources.h"
#include "processor/string.h"
#include "processor/variant.h"
#include "security/security_manager.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace PolicyManagement {

const char kDiskBackupCategory[] = "Disk backup";

namespace {

// Each place that can fail has its own site value, so two errors with the same code can still be
// told apart. The upper 32 bits repeat the error code and the lower 32 number the place:
// 0x00A2000F00000002 is place 2 of code 0xA2000F. Keep both halves in step when adding one.
constexpr uint64_t kSiteNoDiskManager = 0x00A2000F00000001ull;
constexpr uint64_t kSiteNoDiskManagerForView = 0x00A2000F00000002ull;
constexpr uint64_t kSiteNoDiskManagerForScript = 0x00A2000F00000003ull;
constexpr uint64_t kSiteNoSecurityManager = 0x00A2002900000001ull;
constexpr uint64_t kSiteEmptySelection = 0x00A2000800000001ull;
constexpr uint64_t kSiteUnnamedItem = 0x00A2000800000002ull;
constexpr uint64_t kSiteNoView = 0x00A2000F00000004ull;

constexpr uint32_t kNoDiskManager = 0xA2000F;
constexpr uint32_t kEmptyDiskSelection = 0xA20008;
constexpr uint32_t kNoSecurityManager = 0xA20029;

namespace Text {
enum : uint32_t {
    kNoDiskManager = 1778,
    kNoSecurityManager = 1781,
    kEmptyDiskSelection = 1787,
    kSimpleTaskName = 1831,
    kSimpleTaskDescription = 1768,
};
}  // namespace Text

std::u16string DiskText(uint32_t number) { return Common::MessageCatalogue::String(number); }

namespace DiskBackupType {
// The disk manager's numbering, which swaps 1 and 2 compared with the scheme's Type. Convert with
// DiskBackupTypeOfSchemeType or DiskBackupTypeOf; copying the number across would turn incremental
// into differential.
enum : uint32_t { kFull = 0, kDifferential = 1, kIncremental = 2 };
}

// Case-sensitive. A text shorter than the prefix does not match, because compare then sees only
// the shorter text and reports a difference.
bool StartsWith(const std::u16string& text, const char16_t* prefix)
{
    return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A rule that cannot be used is a warning, not a failure: the remaining rules still apply. It
// carries the code of the empty selection error, which follows only if nothing at all ends up
// selected.
void LogSkippedRule(const std::u16string& rule, const char16_t* why)
{
    Common::Trace::LogMessage(Common::Trace::kWarning, kApplierLogSource, kEmptyDiskSelection,
                              u"The disk source rule \"" + rule + u"\" is skipped: " + why);
}

// Compression 0, 1, 2, 3 on the disk manager's scale; anything else none.
uint32_t DiskCompression(uint32_t level)
{
    // Indexed by the policy's level, so level 2 gives 8. The bound in the next line must match the
    // number of entries here.
    static const uint32_t scale[] = {0, 4, 8, 11};
    return level < 4 ? scale[level] : 0;
}

// The scheme's Type (0 full, 1 incremental, 2 differential) in the disk encoding.
uint32_t DiskBackupTypeOfSchemeType(uint32_t type)
{
    switch (type) {
    case 1:
        return DiskBackupType::kIncremental;
    case 2:
        return DiskBackupType::kDifferential;
    default:
        return DiskBackupType::kFull;
    }
}

// Sets at most one of the two outputs: mode 1 the absolute value, mode 0 the percentage, of which
// only the low byte is kept. With another mode both stay as they were, so a field that was absent
// remains absent.
void SetSpeed(const ConfigurationManagement::SpeedSettings& speed, Core::Optional<uint64_t>& absolute,
              Core::Optional<uint8_t>& percent)
{
    if (speed.Mode == 1)
        absolute.Set(speed.Value);
    else if (speed.Mode == 0)
        percent.Set(static_cast<uint8_t>(speed.Value & 0xFF));
}

DiskCommand CopyCommand(const ConfigurationManagement::CommandSettings& command)
{
    DiskCommand copy;
    copy.Command = command.Command;
    copy.CommandArguments = command.CommandArguments;
    copy.WorkingDirectory = command.WorkingDirectory;
    copy.WaitCommandComplete = command.WaitCommandComplete;
    copy.ContinueOnCommandError = command.ContinueOnCommandError;
    return copy;
}

// A command whose use flag is off leaves its output untouched, so the disk manager can tell an
// absent command from an empty one.
void CopyCommands(const ConfigurationManagement::PrePostCommands& commands, Core::Optional<DiskCommand>& pre,
                  Core::Optional<DiskCommand>& post)
{
    if (commands.UsePreCommands)
        pre.Set(CopyCommand(commands.PreCommands));
    if (commands.UsePostCommands)
        post.Set(CopyCommand(commands.PostCommands));
}

// A mask up to its first null character: masks from older consoles carry their
// terminator inside the text.
std::u16string UpToNull(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

Common::Error EmptySelection(uint64_t site)
{
    return Common::Error::FromCatalogue(site, kEmptyDiskSelection, Text::kEmptyDiskSelection);
}

}  // namespace

// Same target encoding as DiskBackupTypeOfSchemeType, but starting from the type of an individual
// built task instead of the scheme's number. Built types other than incremental and differential
// count as full.
uint32_t DiskBackupTypeOf(Applier::BuiltType type)
{
    switch (type) {
    case Applier::BuiltType::kIncremental:
        return DiskBackupType::kIncremental;
    case Applier::BuiltType::kDifferential:
        return DiskBackupType::kDifferential;
    default:
        return DiskBackupType::kFull;
    }
}

// One applier class serves both kinds of source data, the explicit disk list and the centralized
// rules. The proxies differ only in the kind they are registered for; SelectSources later tells
// the two apart by looking at the data itself.
void AddDiskApplierProxies(BuiltInAppliers& appliers)
{
    appliers.disk = boost::make_shared<PolicyApplierProxy<DiskApplier, DiskBackupSourceData::kKind, 1>>();
    appliers.centralizedDisk =
        boost::make_shared<PolicyApplierProxy<DiskApplier, CentralizedDiskBackupRules::kKind, 1>>();
}

DiskApplier::DiskApplier() = default;

DiskApplier::~DiskApplier() = default;

// Looks up both components at once, so a missing one shows up here and not halfway through a
// batch. Unlike the build steps, which return their errors, this throws. The disk manager is
// checked first, so if both are missing that is the error reported.
void DiskApplier::SetComponents(ComponentManagement::ComponentManager* manager)
{
    Applier::SetComponents(manager);
    // A null manager is accepted and ends the call after the base class has seen it; the two
    // component pointers keep the values they had.
    if (!manager)
        return;
    using ComponentManagement::FindComponentInterface;
    m_diskManager =
        FindComponentInterface<DiskManagement::DiskManagerComponent>(manager, DiskManagement::kDiskManagerId);
    if (!m_diskManager)
        throw Common::Error::FromCatalogue(kSiteNoDiskManager, kNoDiskManager, Text::kNoDiskManager);
    m_securityManager =
        FindComponentInterface<SecurityManagement::SecurityManager>(manager, SecurityManagement::kSecurityManagerId);
    if (!m_securityManager)
        throw Common::Error::FromCatalogue(kSiteNoSecurityManager, kNoSecurityManager, Text::kNoSecurityManager);
}

std::string DiskApplier::GetBackupCategory() { return kDiskBackupCategory; }

// ---- sources ------------------------------------------------------------------------------

Common::Error DiskApplier::PrepareSources()
{
    // Only a conversion with its own schedule creates the trigger set here. Conversions that
    // follow a backup add their alarms later, in AddValidationAfterBackup, to this set or to a new
    // one.
    if (m_policy.ConversionToVM.HasValue()) {
        const ConversionSchedule& schedule = m_policy.ConversionToVM.Value().Schedule;
        if (schedule.OnSchedule)
            m_conversionTriggers.reset(new ScheduleManagement::Schedule(schedule.Schedule));
    }
    Common::Error result = CreateDiskTaskView(m_taskView);
    if (result.IsFailure())
        return result;
    // Success from the disk manager does not prove there is a view, and the next step dereferences
    // it.
    if (!m_taskView)
        return Common::Error(kSiteNoView, kNoDiskManager, "The disk manager (component 149) gave no task view.");
    // Must be saved before any task is built, since building works on the view itself.
    // MakeBackupTask puts this copy back before each task.
    m_baseScript = m_taskView->Script;
    FillBackupParameters();
    return SelectSources();
}

Common::Error DiskApplier::CreateDiskTaskView(boost::shared_ptr<DiskManagement::View>& view)
{
    // The pointer is null if SetComponents was never given a manager, so the check is repeated
    // here and in BuildPerformScript.
    if (!m_diskManager)
        return Common::Error::FromCatalogue(kSiteNoDiskManagerForView, kNoDiskManager, Text::kNoDiskManager);
    DiskManagement::DiskViewRequest request;
    request.Flags = 0;
    request.ArchiveName = m_policy.Destination.ArchiveName;
    return m_diskManager->CreateTaskView(view, request);
}

// Has nothing to give back and reports success. ResetBatch still checks the result and logs a
// failure.
Common::Error DiskApplier::ReleaseDiskTaskView(boost::shared_ptr<DiskManagement::View>&) { return Common::Error(); }

// Two routes fill different parts of the selection. Centralized rules add kinds, letters and
// locations one by one through ApplySourceRule, while an explicit disk list fills the names.
// Unusable rules are tolerated as long as something is selected; an unnamed item in an explicit
// list fails the whole call.
Common::Error DiskApplier::SelectSources()
{
    const BackupSourceDataPtr& source = m_policy.SourceContent.SourceData;
    if (source && source->GetPolicyKind() == CentralizedDiskBackupRules::kKind) {
        const auto* rules = dynamic_cast<const CentralizedDiskBackupRules*>(source.get());
        if (rules)
            for (const CentralizedDiskRule& rule : rules->DisksList)
                ApplySourceRule(rule.Rule);
        return m_sourceSelection.IsEmpty() ? EmptySelection(kSiteEmptySelection) : Common::Error();
    }
    // Null both when there is no source data and when it is of another type, so the next test
    // covers those cases together with an empty list.
    const auto* disks = dynamic_cast<const DiskBackupSourceData*>(source.get());
    if (!disks || disks->DisksList.empty())
        return m_sourceSelection.IsEmpty() ? EmptySelection(kSiteEmptySelection) : Common::Error();
    // Collected apart and moved in at the end, so an unnamed item halfway through the list leaves
    // the selection's names unchanged.
    std::vector<std::u16string> names;
    for (const SourceVolume& item : disks->DisksList) {
        // The volume name wins when both are given; the disk name is used only for an item without
        // a volume name.
        if (!item.VolumeDeviceName.empty())
            names.push_back(item.VolumeDeviceName);
        else if (!item.DiskDeviceName.empty())
            names.push_back(item.DiskDeviceName);
        else
            return EmptySelection(kSiteUnnamedItem);
    }
    m_sourceSelection.names = std::move(names);
    return Common::Error();
}

// The order of the tests matters. Keywords and paths are recognised by how the rule starts, a disk
// number by a marker anywhere in it, and whatever is left is read as a drive letter. An unknown
// keyword in brackets therefore also reaches the last branch and is taken for letters.
void DiskApplier::ApplySourceRule(const std::u16string& rule)
{
    if (rule.empty())
        return;
    DiskSourceSelection& selection = m_sourceSelection;
    // A mask that is absent counts as 0.
    auto add = [](Core::Optional<uint32_t>& mask, uint32_t bits) {
        mask.Set((mask.HasValue() ? mask.Value() : 0) | bits);
    };
    if (StartsWith(rule, u"[SYSTEM]")) {
        add(selection.specialVolumes, SpecialVolumes::kSystem);
    } else if (StartsWith(rule, u"[BOOT]")) {
        add(selection.specialVolumes, SpecialVolumes::kBoot);
    } else if (StartsWith(rule, u"[Fixed Volumes]")) {
        add(selection.volumeKinds, VolumeKinds::kFixed);
    } else if (StartsWith(rule, u"[All volumes]")) {
        // Replaces the mask where the other keywords add bits to it, so an earlier [Fixed Volumes]
        // makes no difference.
        selection.volumeKinds.Set(VolumeKinds::kAll);
    } else if (StartsWith(rule, u"/")) {
        selection.disks.push_back(ExpandSourcePath(rule));
    } else if (rule.find(u"[Disk ") != std::u16string::npos) {
        uint32_t number = 0;
        if (!ParseDiskNumber(rule, number)) {
            LogSkippedRule(rule, u"it names no disk number.");
            return;
        }
        selection.disks.push_back(MakeDiskLocation(number));
    } else {
        // Expanded first, so the letter is taken from the resulting path and not from the rule's
        // own wording. If \"d:\\data\" expands to itself, it gives \"d\" and is stored as \"D\".
        std::u16string letter = LettersOnly(ExpandSourcePath(rule));
        if (letter.empty()) {
            LogSkippedRule(rule, u"it names no drive letter.");
            return;
        }
        Common::Text::ToUpper(letter);
        selection.volumeLetters.insert(letter);
    }
}

// Reads the decimal number between \"[Disk \" and the next bracket; number is written only on
// success. For \"[Disk 12]\" the digits run from index 6 up to 8 and value goes 1, 12. \"[Disk
// ]\", \"[Disk 1a]\" and \"[Disk -1]\" are refused, as is a rule without the closing bracket.
bool DiskApplier::ParseDiskNumber(const std::u16string& rule, uint32_t& number)
{
    static const std::u16string keyword = u"[Disk ";
    const size_t at = rule.find(keyword);
    if (at == std::u16string::npos)
        return false;
    const size_t begin = at + keyword.size();
    const size_t end = rule.find(u']', begin);
    if (end == std::u16string::npos || end == begin)
        return false;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char16_t c = rule[i];
        if (c < u'0' || c > u'9')
            return false;
        // The limit is tested after each digit, so value is below 2^32 before it is multiplied and
        // the 64-bit sum cannot overflow, however many digits the rule has. The largest number
        // accepted is 4294967294.
        value = value * 10 + static_cast<uint64_t>(c - u'0');
        // 4294967295 is what the disk manager reads as "no disk".
        if (value >= std::numeric_limits<uint32_t>::max())
            return false;
    }
    number = static_cast<uint32_t>(value);
    return true;
}

// Gives a numbered disk the form of a location, so that it can share the selection's disks list
// with the expanded paths that ApplySourceRule puts there.
std::u16string DiskApplier::MakeDiskLocation(uint32_t number)
{
    Network::Uri location(u"vrl:/disk");
    Network::QueryParameters query;
    query[u"number"] = Common::WidenAscii(std::to_string(number));
    location.SetQuery(query);
    return location.ToString();
}

// Keeps the ASCII letters before the first colon, or those of the whole text if it has none.
// \"D:\\data\" gives \"D\"; \"1:\" gives an empty string, which makes the caller skip the rule.
std::u16string DiskApplier::LettersOnly(const std::u16string& text)
{
    std::u16string letters;
    for (char16_t c : text.substr(0, text.find(u':')))
        if (IsAsciiLetter(c))
            letters += c;
    return letters;
}

// Adds the volume to the alarm's map if its Strid begins with one of the selected names; one match
// is enough. An empty name would match every volume, which is why SelectSources never stores one.
// Centralized rules fill no names, so with them nothing is added.
void DiskApplier::AddSourceVolumeToMap(const DiskManagement::Volume& volume, uint64_t threshold,
                                       ScheduleManagement::SpaceChangeAlarm& alarm)
{
    std::u16string letter = volume.Letter;
    AppendColon(letter);
    for (const std::u16string& name : m_sourceSelection.names) {
        if (volume.Strid.compare(0, name.size(), name) == 0) {
            alarm.volMap[letter] = threshold;
            return;
        }
    }
}

// ---- option records -----------------------------------------------------------------------

void DiskApplier::FillBackupParameters()
{
    const ConfigurationManagement::BackupOptions& options = m_policy.BackupOptions;
    // Null for centralized rules, which carry none of these disk settings. The fields read from it
    // below then fall back to fixed values: false or 0, except ExcludeTarvoZone, which falls back
    // to true.
    const auto* disks = dynamic_cast<const DiskBackupSourceData*>(m_policy.SourceContent.SourceData.get());
    DiskBackupParameters& p = m_backupParameters;

    p.ArchiveUri.Set(m_archiveUri);
    p.LocationCredentials.Set(GetDestinationCredentials());
    SetSpeed(options.DiskSpeed, p.DiskSpeedAbsolute, p.DiskSpeedPercent);
    SetSpeed(options.NetworkSpeed, p.NetworkSpeedAbsolute, p.NetworkSpeedPercent);
    p.SplitSize.Set(options.ArchiveSplitting.SplitSize);
    p.SectorBySector.Set(disks ? disks->SectorBySector : false);
    DiskManagement::CryptoInformation crypto;
    crypto.Algorithm = static_cast<DiskManagement::CryptoAlgorithm>(options.ArchiveProtection.Algorithm);
    DiskManagement::CryptoRecipient recipient;
    recipient.Password = options.ArchiveProtection.Password;
    crypto.Recipients.push_back(recipient);
    p.CryptoInformation.Set(crypto);
    p.ArchiveComments.Set(m_policy.Destination.ArchiveComments);
    p.Compression.Set(DiskCompression(options.CompressionLevel.Level));
    // Only a default: AddBuiltBackupTask overrides the type, and the level set further down, in
    // its own copy. The simple task uses both as they are set here.
    p.BackupType.Set(DiskBackupTypeOfSchemeType(m_policy.BackupScheme.Type));
    p.FastIncremental.Set(options.IncrementalBackup.FastBackup);
    p.ExcludePageFiles.Set(disks ? disks->ExcludePageFiles : false);
    p.Reserved1.Set(false);
    p.UseVolumeShadowService.Set(options.Volumes.UseVolumeShadowService ? 1 : 0);
    p.MultiVolumeSnapshot.Set(options.Volumes.UseMultiVolumeSnapshot);
    p.ChunkBlockSize.Set(disks ? disks->ChunkBlockSize : 0);
    p.ResetFreeBlocksList.Set(disks ? disks->ResetFreeBlocksList : false);
    std::vector<std::u16string> masks;
    for (const std::u16string& mask : options.ExclusionSettings.ExclusionMasks)
        masks.push_back(UpToNull(mask));
    p.ExclusionMasks.Set(masks);
    p.ExcludeHidden.Set(options.ExclusionSettings.ExcludeHidden);
    p.ExcludeSystem.Set(options.ExclusionSettings.ExcludeSystem);
    p.BackupLevel.Set(0);
    p.ExcludeTarvoZone.Set(disks ? disks->ExcludeVkt : true);
    p.OverwriteDataOnTape.Set(options.Additional.OverwriteDataOnTape);
    // Without a second destination both fields stay absent, instead of being set to an empty path
    // and empty credentials.
    if (options.IntermediateLocation.UseDualDestination) {
        p.DualDestinationPath.Set(options.IntermediateLocation.Path);
        p.DualDestinationCredentials.Set(options.IntermediateLocation.LocationCredentials);
    }
    p.MediaSelectionRule.Set(options.Additional.MediaSelectionRule);
    p.AskForFirstMedia.Set(options.Additional.AskForFirstMedia);
    p.MediaComponents.Set(options.Media.Components);
    p.DisableDedupeAtSource.Set(options.Additional.DisableDedupeAtSource);
    p.DismountMedia.Set(options.Additional.DismountMedia);
    p.UseNativeVssProvider.Set(options.Volumes.UseNativeVssProvider);
    p.DeleteOldSlicesDuringBackup.Set(options.Additional.DeleteOldSlicesDuringBackup);
    p.SnapshotStorage.Set(options.SnapshotStorage);
    p.FtpConfiguration.Set(options.Additional.FtpConfiguration);

    CopyCommands(options.PrePostCommand, m_backupCommands.PreCommand, m_backupCommands.PostCommand);
    CopyCommands(options.PrePostDataCommand, m_backupCommands.PreDataCommand, m_backupCommands.PostDataCommand);
    m_backupCommands.Priority.Set(options.BackupPriority.Priority);

    FillErrorHandlingBlock(options, m_errorHandling);
}

// ---- tasks --------------------------------------------------------------------------------

Common::Error DiskApplier::BuildPerformScript(const boost::shared_ptr<DiskManagement::View>& view,
                                              const DiskBackupParameters& parameters,
                                              const DiskBackupCommands& commands,
                                              std::unique_ptr<Binding::RequestScript>& script)
{
    if (!m_diskManager)
        return Common::Error::FromCatalogue(kSiteNoDiskManagerForScript, kNoDiskManager, Text::kNoDiskManager);
    // Sources and commands go into the view first, because the request is made from the view
    // afterwards. The error handling options are then added to the request, so they must be in
    // place before it becomes a script. The output script is assigned only when all of this has
    // succeeded.
    Common::Error result = m_diskManager->ApplySources(view, m_sourceSelection, parameters);
    if (result.IsFailure())
        return result;
    result = m_diskManager->ApplyCommands(view, commands);
    if (result.IsFailure())
        return result;
    std::unique_ptr<Binding::Request> request = DiskManagement::MakePerformRequest(view);
    SetGuidKeyedOptions(*request, m_errorHandling);
    script = Binding::RequestScript::FromRequest(*request);
    return Common::Error();
}

// Fills the caller's task from scratch, so nothing of an earlier use remains in it. A failure to
// build the script is thrown, not returned; callers that return an error code pass that exception
// on. The task is not added here, which lets the callers choose between a scheduled run and an
// immediate one.
void DiskApplier::MakeBackupTask(TaskManagement::Task& task, const DiskBackupParameters& parameters,
                                 const std::u16string& name, const std::string& category,
                                 const std::u16string& description, const ScheduleManagement::Schedule& triggers,
                                 const Common::GUID& taskId)
{
    task = TaskManagement::Task();
    // Each task starts from the view as the component created it.
    if (m_taskView)
        m_taskView->Script = m_baseScript;
    std::unique_ptr<Binding::RequestScript> script;
    ThrowOnFailure(BuildPerformScript(m_taskView, parameters, m_backupCommands, script));
    FillTask(task, taskId, name, category, description, std::move(script), triggers);
    MarkMainTask(task);
}

void DiskApplier::AddBuiltBackupTask(BuiltType type, const Core::Optional<uint32_t>& level,
                                     const std::u16string& name, const std::u16string& description,
                                     const ScheduleManagement::Schedule& triggers, const Common::GUID& taskId,
                                     uint32_t backupKind)
{
    // A copy, so that the type and level of one task do not carry over to the next. For an
    // incremental task with level 2, the copy gets type 2 and level 2 while the shared parameters
    // keep the scheme's type and level 0.
    DiskBackupParameters parameters = m_backupParameters;
    parameters.BackupType.Set(DiskBackupTypeOf(type));
    if (level.HasValue())
        parameters.BackupLevel.Set(level.Value());
    TaskManagement::Task task;
    MakeBackupTask(task, parameters, name, GetBackupCategory(), description, triggers, taskId);
    ThrowOnFailure(AddTask(task, backupKind));
}

// The task gets an empty schedule, since AddTaskRunNow starts it and no trigger is needed.
Common::Error DiskApplier::AddSimpleTask()
{
    TaskManagement::Task task;
    MakeBackupTask(task, m_backupParameters, DiskText(Text::kSimpleTaskName), GetBackupCategory(),
                   DiskText(Text::kSimpleTaskDescription), ScheduleManagement::Schedule(), NewTaskId());
    return AddTaskRunNow(task);
}

// ---- conversion ---------------------------------------------------------------------------

void DiskApplier::AddValidationAfterBackup(const TaskManagement::Task& task, uint32_t backupKind)
{
    // The base class adds its own validation triggers first; the conversion is handled in addition
    // to them, not instead.
    Applier::AddValidationAfterBackup(task, backupKind);
    if (m_policy.ConversionToVM.IsNull())
        return;
    const ConversionSchedule& schedule = m_policy.ConversionToVM.Value().Schedule;
    bool after = false;
    switch (backupKind) {
    case BackupKind::kFull:
        after = schedule.AfterFullBackup;
        break;
    case BackupKind::kIncremental:
        after = schedule.AfterIncrementalBackup;
        break;
    case BackupKind::kDifferential:
        after = schedule.AfterDifferentialBackup;
        break;
    case BackupKind::kTransactionLog:
        after = schedule.AfterTransactionLogsBackup;
        break;
    case BackupKind::kCleanup:
        after = schedule.AfterApplyingRetentionRules;
        break;
    default:
        break;
    }
    if (!after)
        return;
    // The set may already hold the conversion's own schedule from PrepareSources, so alarms are
    // appended to it. A schedule with one alarm plus two full backup tasks, with AfterFullBackup
    // on, ends with three alarms on one conversion task.
    if (!m_conversionTriggers)
        m_conversionTriggers.reset(new ScheduleManagement::Schedule());
    // Fires as soon as this very task has finished successfully: no delay and no limit of once a
    // day. It refers to the task by ID, so the task must already have its final ID when it gets
    // here.
    auto alarm = boost::make_shared<ScheduleManagement::TimeSinceTaskFinishedAlarm>();
    alarm->OnceADayFlag = false;
    alarm->Criteria = ScheduleManagement::TASK_RESULT_SUCCESS;
    alarm->IntervalInSeconds = 0;
    alarm->TID = task.ID;
    m_conversionTriggers->Alarms.push_back(alarm);
}

// Has to run after the backup tasks have been added, because the conversion task takes the
// triggers gathered up to this point. With no trigger set there is no conversion task, and the
// result of the base class is returned alone.
Common::Error DiskApplier::AddValidationTasks()
{
    Common::Error result = Applier::AddValidationTasks();
    if (result.IsFailure() || !m_conversionTriggers)
        return result;
    return AddConversionTask(*m_conversionTriggers);
}

Common::Error DiskApplier::BuildConversionScript(Core::ScriptPtr& script)
{
    // The namespace must be written out: inside the class the plain name finds this member and
    // hides the free function. The same holds for AddConversionTask below.
    return PolicyManagement::BuildConversionScript(*this, m_securityManager, script);
}

Common::Error DiskApplier::AddConversionTask(const ScheduleManagement::Schedule& triggers)
{
    return PolicyManagement::AddConversionTask(*this, m_securityManager, triggers);
}

// ---- reset --------------------------------------------------------------------------------

void DiskApplier::ResetBatch()
{
    m_baseScript.clear();
    // A failed release is logged and does not stop the reset, so the remaining state is still
    // cleared.
    const Common::Error released = ReleaseDiskTaskView(m_taskView);
    if (released.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, released);
    // BuildPerformScript attaches this block to each request, so it goes back to its reset values
    // before another policy is applied.
    std::copy(std::begin(kErrorHandlingReset), std::end(kErrorHandlingReset), std::begin(m_errorHandling));
    m_conversionTriggers.reset();
    Applier::ResetBatch();
}

}  // namespace PolicyManagement
