// Finding or creating the location and the archive that the tasks of an apply write to.
#include "policy/appliers/applier.h"

#include "common/message_catalogue.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/location_helpers.h"
#include "policy/records/policy_error.h"

#include <memory>

namespace PolicyManagement {

namespace {

// Each check has its own number, so an error record tells which one failed although all three
// carry the code kInvalidDestination.
constexpr uint64_t kSiteEmptyDestination = 0x00A2000200000001ull;
constexpr uint64_t kSiteNoLocationManager = 0x00A2000200000002ull;
constexpr uint64_t kSiteNoLocation = 0x00A2000200000003ull;

// Kinds of location that are used as the destination names them, without being created.
bool KeepsDestinationUri(int32_t kind) { return kind >= 5 && kind <= 8; }
// The kind whose archives are not listed: a new archive is made every time.
constexpr int32_t kUnlistedKind = 5;

// One lock for every applier of the process: two applies never look for or create a
// location or an archive at the same time.
Common::RecursiveLock g_archiveLock;

void LogCatalogueText(uint32_t number, const std::u16string& text)
{
    Common::Trace::LogMessage(Common::Trace::kInformation, kApplierLogSource, number, text);
}

// Turns the pointer into a reference or throws, so PrepareArchive can call the manager without
// testing for null again.
LocationManagement::LocationManager& RequireLocationManager(LocationManagement::LocationManager* manager)
{
    if (!manager)
        throw Common::Error(kSiteNoLocationManager, ApplierErrorCode::kInvalidDestination,
                            "The location manager (component 154) is not available.");
    return *manager;
}

}  // namespace

// On success m_archiveName and m_locationAddress are set, and either m_archiveUri names an archive
// that was found or a request for a new one has been submitted. A failure is thrown, and members
// assigned before it keep their new values.
void Applier::PrepareArchive()
{
    // Held to the end of the method, from the search through the creation. If it were released in
    // between, two applies could both find nothing and both create the same archive.
    Common::RecursiveLockGuard hold(g_archiveLock);
    const PolicyDestination& destination = m_policy.Destination;
    // A copy, because a resolved or created URI may replace it below while the policy stays as it
    // is.
    std::u16string location = destination.LocationUri;
    if (location.empty())
        throw Common::Error::FromCatalogue(kSiteEmptyDestination, ApplierErrorCode::kInvalidDestination,
                                           ApplierText::kInvalidDestination);
    const Common::Credentials credentials = GetDestinationCredentials();
    LocationManagement::LocationManager& locations = RequireLocationManager(m_locationManager);

    bool listArchives = true;
    if (!ParseLocationPath(location).Prefix(2).empty()) {
        LocationManagement::LocationList known;
        ThrowOnFailure(locations.GetLocations(LocationManagement::LocationUriList{location}, true, true, known));
        if (known.empty())
            throw Common::Error(kSiteNoLocation, ApplierErrorCode::kInvalidDestination,
                                u"The location manager knows no location \"" + location + u"\".");
        // The list is not empty here, so front() is valid; if it holds several locations, the
        // first one gives the address.
        m_locationAddress = known.front().Address;
    } else {
        LocationManagement::LocationInfo info;
        ThrowOnFailure(locations.ResolveLocation(location, credentials, false, info));
        // A URI in the answer replaces the text of the destination for the archive calls below.
        // Without one, kinds 5 to 8 keep the destination's text and other kinds have a location
        // created.
        if (!info.Uri.empty()) {
            location = info.Uri;
        } else if (!KeepsDestinationUri(info.Kind)) {
            LogCatalogueText(ApplierText::kCreatingLocation,
                             Core::TokenReplacer::Format(
                                 Common::MessageCatalogue::StringOr(ApplierText::kCreatingLocation,
                                                                    u"Создание нового хранилища в \"{0}\"."),
                                 location));
            LocationManagement::LocationDefinition definition;
            definition.Uri = location;
            definition.Path = location;
            definition.Credentials = credentials;
            std::u16string created;
            ThrowOnFailure(locations.CreateLocation(definition, std::u16string(), created));
            // From here on the archives are listed and created under the URI the manager returned,
            // not under the one asked for.
            location = created;
        }
        m_locationAddress = info.Address;
        // With kind 5 the list of archives stays empty, so the search below finds nothing and goes
        // on to the creation.
        listArchives = info.Kind != kUnlistedKind;
    }

    std::vector<ArchiveManagement::ArchiveInfo> archives;
    if (listArchives) {
        ArchiveManagement::UriList uris;
        ThrowOnFailure(m_archiveManager->GetArchivesUri(location, credentials, ArchiveManagement::ArchiveFilter(), uris));
        if (!uris.empty())
            ThrowOnFailure(m_archiveManager->GetArchivesInfo(uris, credentials, archives));
    }

    // The expanded name is both compared and stored in the settings below, so a later apply whose
    // tokens expand to the same text finds this archive again.
    m_archiveName = ExpandTokens(destination.ArchiveName);
    const std::u16string instanceText = Common::Utf8ToWide(Common::GuidToString(m_instanceId));
    for (const ArchiveManagement::ArchiveInfo& archive : archives) {
        // The name alone does not decide: an archive of the same name with another instance id is
        // passed over. The id is compared as text, so both sides must be written alike.
        if (archive.Settings.Name == m_archiveName && archive.InstanceID == instanceText) {
            m_archiveUri = archive.ArchiveUri;
            // An archive that is found is used as it stands: the protection and cleanup settings
            // below go only into a new one.
            return;
        }
    }

    LogCatalogueText(ApplierText::kCreatingArchive,
                     Core::TokenReplacer::Format2(
                         Common::MessageCatalogue::StringOr(
                             ApplierText::kCreatingArchive,
                             u"Создание нового архива резервных копий \"{0}\" в хранилище \"{1}\"."),
                         m_archiveName, m_locationAddress));
    const ConfigurationManagement::BackupOptions& options = m_policy.BackupOptions;
    const RetentionRules& retention = m_policy.BackupScheme.RetentionRules;
    ArchiveManagement::ArchiveSettings settings;
    settings.Name = m_archiveName;
    settings.Description = destination.ArchiveComments;
    settings.ProtectedByPassword = options.ArchiveProtection.UsePassword;
    // The cast keeps the number, so the policy's values and those of ArchiveEncryptionAlgorithm
    // have to stay aligned.
    settings.EncryptionAlgorithm =
        static_cast<ArchiveManagement::ArchiveEncryptionAlgorithm>(options.ArchiveProtection.Algorithm);
    settings.CleanupRules.SliceAge = retention.DeleteOlderBackupsTimePeriod;
    settings.CleanupRules.SkipSliceAge = retention.DeleteYoungerBackupsTimePeriod;
    settings.CleanupRules.SlicesCount = 0;
    settings.CleanupRules.ArchiveSize = retention.BackupUpperLimitSize;
    settings.CleanupRules.BackupSet = 0;
    settings.CleanupRules.AffectOtherBackup = retention.ConsolidateBackup ? 1 : 0;
    settings.CleanupRules.KeepLastSlice = false;
    const uint32_t kind = GetSourceKind();
    // Source kinds 0 and 1 give archive type 2, other kinds type 1.
    const uint32_t type = kind == 0 || kind == 1 ? 2 : 1;
    ArchiveManagement::RequestHolder request;
    ArchiveManagement::MakeCreateArchiveRequest(request, location, credentials, type, settings, m_archiveUri);
    ThrowOnFailure(SubmitRequest(std::move(request)));
}

}  // namespace PolicyManagement
