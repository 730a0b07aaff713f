/*
 * Turns a file-backup policy into one parameter record and wraps copies of it into tasks that
 * replay a recorded "Backup" call. Apply copies the policy and fills the record before the apply
 * flow starts; PrepareSources then adds the path list and the source credentials, and
 * MakeFileBackupTask builds a task from whatever parameters it is handed. The path list in
 * m_baseParams is shared state: AddSourceVolumeToMap searches it, so it finds nothing until
 * PrepareSources has run.
 */
#include "policy/appliers/file_applier.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "fs/uri/uri.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/guid_keyed_options.h"
#include "policy/appliers/location_helpers.h"
#include "policy/sources/backup_sources.h"

#include <boost/make_shared.hpp>

#include <cstring>

namespace PolicyManagement {

const char kFileBackupCategory[] = "File backup";

namespace {

// Each of these four values is the first argument of one error made below, so it tells which spot
// raised it.
constexpr uint64_t kSiteNoDiskManager = 0x00A2000F00000001ull;
constexpr uint64_t kSiteNoRequest = 0x00A2000B00000003ull;
constexpr uint64_t kSiteFileInfo = 0x00A2010400000001ull;
constexpr uint64_t kSiteDiskView = 0x00A2010400000002ull;

// The disk manager (component 149) or its interface missing, for centralized rules.
constexpr uint32_t kNoDiskManagerCode = 0xA2000F;
constexpr uint32_t kNoDiskManagerText = 1778;

const char16_t kAllFilesToken[] = u"[All Files]";

// BackupScheme.Type (0 full, 1 incremental, 2 differential, 3 transaction log) in the
// file-backup record's encoding; a transaction log or an unknown type is a full backup.
uint32_t IncTypeOfSchemeType(uint32_t type)
{
    // The two scales number the same types differently, so a scheme type must not be copied
    // straight into IncType: scheme 0 becomes 2, 1 becomes 0 and 2 becomes 1.
    switch (type) {
    case 1:
        return FileIncType::kIncremental;
    case 2:
        return FileIncType::kDifferential;
    default:
        return FileIncType::kFull;
    }
}

std::u16string UpperCase(std::u16string text)
{
    Common::Text::ToUpper(text);
    return text;
}

// The text an entry of the path list is matched on against a drive.
std::u16string DriveCandidate(const std::u16string& path)
{
    // The constructor throws for text it cannot parse. The catch turns that into an empty
    // candidate, which cannot equal a drive such as "C:", so one odd path does not end the search
    // over the others.
    try {
        const Network::Uri uri(path);
        if (uri.GetScheme() == u"avfs")
            return uri.GetQuery();
        if (uri.GetScheme() == u"file")
            return uri.GetPath();
    } catch (const Common::Error&) {
        // A path that is no location lies on no volume.
    }
    return std::u16string();
}

}  // namespace

FileApplier::FileApplier()
{
    // Apply does not set the algorithm; it comes from here.
    m_baseParams.EncryptionParams.Algorithm = DiskManagement::CRYPT_AES128;
}

FileApplier::~FileApplier() = default;

Common::Error FileApplier::Apply(const Policy& policy, const Common::GUID& instanceId)
{
    // The copy comes first because options refers into m_policy, and PrepareSources later reads
    // the source and the exclusion masks from the same member.
    m_policy = policy;
    m_instanceId = instanceId;
    const ConfigurationManagement::BackupOptions& options = m_policy.BackupOptions;
    m_baseParams.IncType = IncTypeOfSchemeType(m_policy.BackupScheme.Type);
    m_baseParams.PreserveSecurity = true;
    m_baseParams.DecryptEncrypted = false;
    m_baseParams.ExcludeMountedNetworkShares = false;
    m_baseParams.ExcludeHidden = options.ExclusionSettings.ExcludeHidden;
    m_baseParams.ExcludeSystem = options.ExclusionSettings.ExcludeSystem;
    m_baseParams.Credentials = GetDestinationCredentials();
    m_baseParams.Comment = m_policy.Destination.ArchiveComments;
    // The rotation scheme and level start at 0, which the simple task keeps; the builders for
    // rotation schemes write the level into their own copy.
    m_baseParams.RotationScheme = 0;
    m_baseParams.FileBackupOptions = options;
    m_baseParams.SetLevel = 0;
    FillErrorHandlingBlock(options, m_errorHandling);
    return RunApplyFlow();
}

Common::Error FileApplier::PrepareSources()
{
    std::vector<FileManagement::PathListItem>& paths = m_baseParams.PathList;
    // Emptying the list first keeps a second call from adding the same sources twice.
    paths.clear();
    const BackupSourceDataPtr& source = m_policy.SourceContent.SourceData;
    // The kind decides which static_cast below is valid. For a kind other than these two no
    // include is added, and the list holds just the exclusion masks.
    const uint32_t kind = GetSourceKind();
    if (kind == FileBackupSourceData::kKind) {
        for (const SourceFileItem& item : static_cast<const FileBackupSourceData&>(*source).FilesList)
            paths.push_back(FileManagement::PathListItem{FileManagement::PATH_INCLUDE, item.Path});
    } else if (kind == CentralizedFileBackupRules::kKind) {
        // The lookup is done before the rules are read, so a missing disk manager fails the policy
        // even if no rule needs a view of the volumes.
        auto* disks = ComponentManagement::FindComponentInterface<DiskManagement::DiskManagerComponent>(
            m_components, DiskManagement::kDiskManagerId);
        if (!disks)
            return Common::Error::FromCatalogue(kSiteNoDiskManager, kNoDiskManagerCode, kNoDiskManagerText);
        ExpandFileRules(paths, static_cast<const CentralizedFileBackupRules&>(*source).FilesList, *disks);
        // This must run before the masks are appended: it walks the whole list without looking at
        // the entry type, and would send the masks to the file manager too.
        ResolveIncludePaths();
    }
    m_baseParams.SourceCredentials = GetSourceCredentials();
    // Masks are patterns, not paths: they go to the file-backup manager as written.
    for (const std::u16string& mask : m_policy.BackupOptions.ExclusionSettings.ExclusionMasks)
        paths.push_back(FileManagement::PathListItem{FileManagement::PATH_EXCLUDE, mask});
    return Common::Error();
}

void FileApplier::ResolveIncludePaths()
{
    // A separate flag remembers that the search was made, so a lookup that found nothing is not
    // repeated.
    if (!m_fileManagerLooked) {
        m_fileManagerLooked = true;
        m_fileManager = ComponentManagement::FindComponentInterface<FileManagement::FileInfoSource>(
            m_components, FileManagement::kFileInfoComponentId);
    }
    if (!m_fileManager)
        return;
    for (FileManagement::PathListItem& entry : m_baseParams.PathList) {
        // A new item per entry keeps the path found for one entry from being taken for the next.
        FileManagement::Item item;
        const Common::Error result =
            m_fileManager->GetFileInfo(entry.Path, Common::Credentials(), FileManagement::GetFileInfoOptions(), item);
        if (result.IsSuccess() && !item.Path.empty()) {
            entry.Path = item.Path;
            continue;
        }
        // The backup still gets the path as the policy gave it; the log says why it was not
        // resolved.
        const std::u16string text =
            u"The path \"" + entry.Path + u"\" could not be resolved by the file manager; it is backed up as written.";
        // A failed lookup is logged with its own code and cause. Success with an empty path has no
        // error to attach, so it is logged as a plain message.
        if (result.IsFailure()) {
            Common::Error logged(kSiteFileInfo, result.Code(), text);
            logged.SetCause(result);
            Common::Trace::LogError(Common::Trace::kWarning, logged);
        } else {
            Common::Trace::LogMessage(Common::Trace::kWarning, kApplierLogSource, 0, text);
        }
    }
}

void FileApplier::ExpandFileRules(std::vector<FileManagement::PathListItem>& pathList,
                                  const std::vector<CentralizedFileRule>& rules,
                                  DiskManagement::DiskManagerComponent& diskManager)
{
    // Stays null until a rule needs it. Once CreateTaskView has left a view here, later rules
    // reuse it, even when the call reported a failure.
    boost::shared_ptr<DiskManagement::View> view;
    for (const CentralizedFileRule& rule : rules) {
        // The comparison covers the first 11 characters and heeds case, so "[All Files]*.doc"
        // matches and "x[All Files]" does not.
        if (rule.DiskPartRule.empty() && rule.FilePartRule.compare(0, std::char_traits<char16_t>::length(kAllFilesToken),
                                                                   kAllFilesToken) == 0) {
            if (!view) {
                view = boost::make_shared<DiskManagement::View>();
                const Common::Error result = diskManager.CreateTaskView(view, DiskManagement::DiskViewRequest());
                if (result.IsFailure()) {
                    // The rule then falls back to its plain expansion.
                    Common::Error logged(kSiteDiskView, result.Code(),
                                         "The disk manager gave no view of the machine's volumes.");
                    logged.SetCause(result);
                    Common::Trace::LogError(Common::Trace::kWarning, logged);
                }
            }
            // When no volume gives a path this is false, and the rule goes on to the plain
            // expansion below instead of being dropped.
            if (view && AddAllFilesPaths(pathList, ExpandSourcePath(rule.FilePartRule), *view))
                continue;
        }
        std::u16string path = ExpandSourcePath(rule.DiskPartRule);
        if (!rule.FilePartRule.empty())
            path += ExpandSourcePath(rule.FilePartRule);
        pathList.push_back(FileManagement::PathListItem{FileManagement::PATH_INCLUDE, path});
    }
}

bool FileApplier::AddAllFilesPaths(std::vector<FileManagement::PathListItem>& pathList, const std::u16string& tail,
                                   const DiskManagement::View& view)
{
    if (!view.Source)
        return false;
    bool added = false;
    for (const auto& group : view.Source->Groups) {
        if (!group)
            continue;
        for (const auto& space : group->Spaces) {
            // A space may have no volume and a volume no letter; neither can be written as a drive
            // path.
            if (!space || !space->SpaceVolume || space->SpaceVolume->Letter.empty())
                continue;
            pathList.push_back(
                FileManagement::PathListItem{FileManagement::PATH_INCLUDE, space->SpaceVolume->Letter + u":\\" + tail});
            added = true;
        }
    }
    return added;
}

void FileApplier::AddSourceVolumeToMap(const DiskManagement::Volume& volume, uint64_t threshold,
                                       ScheduleManagement::SpaceChangeAlarm& alarm)
{
    // Letter and candidate are both brought to upper case, and the letter ends in one colon
    // whether it came as "c" or "C:". The query "c:\data" thus matches drive "C:" on its first two
    // characters.
    std::u16string drive = UpperCase(volume.Letter);
    AppendColon(drive);
    for (const FileManagement::PathListItem& entry : m_baseParams.PathList) {
        const std::u16string candidate = UpperCase(DriveCandidate(entry.Path));
        if (candidate.compare(0, drive.size(), drive) == 0) {
            // One matching entry is enough. An earlier threshold for this drive is replaced, and
            // other drives in the map stay.
            alarm.volMap[drive] = threshold;
            return;
        }
    }
}

void FileApplier::ResetBatch()
{
    // The size is that of the whole array member, so kErrorHandlingReset must be at least as long.
    // The reset values are not all zero, so clearing the bytes would not do.
    std::memcpy(m_errorHandling, kErrorHandlingReset, sizeof m_errorHandling);
    Applier::ResetBatch();
}

TaskManagement::Task FileApplier::MakeFileBackupTask(const FileManagement::FileBackupParams& params,
                                                     const std::u16string& name, const std::string& category,
                                                     const std::u16string& description,
                                                     const ScheduleManagement::Schedule& triggers,
                                                     const Common::GUID& taskId)
{
    TaskManagement::Task task;
    std::unique_ptr<Binding::Request> request = FileBackupManagement::MakeBackupRequest(m_archiveUri, params);
    if (!request)
        throw Common::Error::FromCatalogue(kSiteNoRequest, ApplierErrorCode::kInvalidRequest,
                                           ApplierText::kInvalidRequest);
    // The options go onto the request before it is turned into a script, since the script is what
    // the task keeps.
    SetGuidKeyedOptions(*request, m_errorHandling);
    FillTask(task, taskId, name, category, description, Binding::RequestScript::FromRequest(*request), triggers);
    MarkMainTask(task);
    return task;
}

}  // namespace PolicyManagement
