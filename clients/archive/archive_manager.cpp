/*
 * Turns each ArchiveManager_Proxy method into one request sent through the proxy's access point. A
 * method gives Call a lambda that fills a RequestHolder by the matching Make function; Call wraps
 * it in a callable for SubmitThrough, whose Common::Error goes back to the caller unchanged.
 * Output arguments are only handed on to the Make function: no method here clears or fills them
 * itself, so a caller must look at the returned error before reading them. The proxy's accessPoint
 * is the only member used.
 */
#include "clients/archive/archive_manager.h"

#include "binding/request_sender.h"

namespace ArchiveManagement {

namespace {

// Call is the one place that uses this site code, so an error carrying it does not tell which
// proxy method was called.
constexpr uint64_t kSiteNoAccessPoint = 0x00A1010100000001ull;

using Common::Credentials;
using std::u16string;

// One call: the request that `build` puts into its holder goes through the access point.
template <class Build>
Common::Error Call(const boost::shared_ptr<Binding::AccessPoint>& accessPoint, Build build)
{
    // The pointer is not tested for null here; it goes on together with the site code. No extra
    // share is taken either, so the proxy's own shared_ptr has to last until SubmitThrough
    // returns. Both lambdas capture by reference and are valid only while this call runs.
    return Binding::Detail::SubmitThrough(accessPoint.get(), kSiteNoAccessPoint, [&] {
        // Created inside the callable, so nothing is built before SubmitThrough runs it, and a run
        // starts from a fresh holder.
        RequestHolder request;
        // An exception thrown while building passes out into SubmitThrough; it is not turned into
        // a Common::Error at this point.
        build(request);
        return request;
    });
}

}  // namespace

Common::Error ArchiveManager_Proxy::GetArchivesUri(const u16string& locationUri, const Credentials& locationCredential,
                                                   const ArchiveFilter& filter, UriList& archivesUri)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeGetArchivesUriRequest(r, locationUri, locationCredential, filter, archivesUri);
    });
}

// One credential goes with the whole list. An empty list gets no shortcut: a request is built for
// it too.
Common::Error ArchiveManager_Proxy::GetArchivesInfo(const UriList& archivesUri, const Credentials& locationCredential,
                                                    std::vector<ArchiveInfo>& archivesInfo)
{
    return Call(accessPoint,
                [&](RequestHolder& r) { MakeGetArchivesInfoRequest(r, archivesUri, locationCredential, archivesInfo); });
}

// The archive URI and the password are both u16string, so swapping them would still compile; keep
// the order in step with MakeGetSlicesUriRequest.
Common::Error ArchiveManager_Proxy::GetSlicesUri(const u16string& archiveUri, const u16string& encryptionPassword,
                                                 const Credentials& locationCredential, const SliceFilter& filter,
                                                 UriList& slicesUri)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeGetSlicesUriRequest(r, archiveUri, encryptionPassword, locationCredential, filter, slicesUri);
    });
}

// Takes the same UriList type that GetSlicesUri fills, so that result can be passed straight in. A
// single password and credential cover the whole list.
Common::Error ArchiveManager_Proxy::GetSlicesInfo(const UriList& slicesUri, const u16string& encryptionPassword,
                                                  const Credentials& locationCredential,
                                                  const GetSlicesInfoOptions& options,
                                                  std::vector<SliceInfo>& slicesInfo)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeGetSlicesInfoRequest(r, slicesUri, encryptionPassword, locationCredential, options, slicesInfo);
    });
}

Common::Error ArchiveManager_Proxy::GetComputer(const u16string& sliceUri, const u16string& archivePassword,
                                                const Credentials& locationCredential,
                                                DiskManagement::Computer& computer)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeGetComputerRequest(r, sliceUri, archivePassword, locationCredential, computer);
    });
}

Common::Error ArchiveManager_Proxy::GetFileItems(const u16string& sliceUri, const u16string& archivePassword,
                                                 const Credentials& locationCredential, const u16string& path,
                                                 FileManagement::BrowseFilter filter,
                                                 std::vector<FileManagement::Item>& items)
{
    // The path is the caller's string, but filter is a by-value parameter: the captured reference
    // points into this method's frame, which outlives the lambda because Call is finished before
    // the method returns.
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeGetFileItemsRequest(r, sliceUri, archivePassword, locationCredential, path, filter, items);
    });
}

Common::Error ArchiveManager_Proxy::CreateArchive(const u16string& locationUri, const Credentials& locationCredential,
                                                  const uint32_t& type, const ArchiveSettings& settings,
                                                  u16string& archiveUri)
{
    // Here type refers to the caller's own variable, unlike the by-value type of CreateArchive2,
    // so it must stay unchanged while the call runs.
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeCreateArchiveRequest(r, locationUri, locationCredential, type, settings, archiveUri);
    });
}

// There is no output argument, so the returned error is all the caller learns about the targets.
Common::Error ArchiveManager_Proxy::Validate(const UriList& targets, const u16string& archivePassword,
                                             const Credentials& locationCredential)
{
    return Call(accessPoint,
                [&](RequestHolder& r) { MakeValidateRequest(r, targets, archivePassword, locationCredential); });
}

Common::Error ArchiveManager_Proxy::DeleteSlices(const UriList& slicesUri, const u16string& archivePassword,
                                                 const Credentials& locationCredential)
{
    return Call(accessPoint,
                [&](RequestHolder& r) { MakeDeleteSlicesRequest(r, slicesUri, archivePassword, locationCredential); });
}

// Names one archive and lets the filter select the slices, where DeleteSlices is given their URIs.
Common::Error ArchiveManager_Proxy::DeleteSlicesByFilter(const u16string& archiveUri, const u16string& archivePassword,
                                                         const Credentials& locationCredential,
                                                         const DeleteSliceFilter& filter)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeDeleteSlicesByFilterRequest(r, archiveUri, archivePassword, locationCredential, filter);
    });
}

// Unlike the slice deletions, this request carries no archive password.
Common::Error ArchiveManager_Proxy::DeleteArchives(const UriList& archivesUri, const Credentials& locationCredential)
{
    return Call(accessPoint, [&](RequestHolder& r) { MakeDeleteArchivesRequest(r, archivesUri, locationCredential); });
}

Common::Error ArchiveManager_Proxy::ReindexArchive(const u16string& archiveUri, const u16string& archivePassword,
                                                   const Credentials& locationCredential, const u16string& archivePath,
                                                   uint32_t newSlicesSet)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeReindexArchiveRequest(r, archiveUri, archivePassword, locationCredential, archivePath, newSlicesSet);
    });
}

Common::Error ArchiveManager_Proxy::ReindexLocation(const u16string& locationUri, const UriList& mediaIDs,
                                                    const u16string& archivePassword,
                                                    const Credentials& locationCredential)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeReindexLocationRequest(r, locationUri, mediaIDs, archivePassword, locationCredential);
    });
}

// Fills a single ArchiveInfo. A missing archive gets no special treatment here; the caller sees
// whatever error SubmitThrough returns.
Common::Error ArchiveManager_Proxy::FindArchive(const u16string& locationUri, const u16string& archive,
                                                const Credentials& locationCredential, ArchiveInfo& archiveInfo)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeFindArchiveRequest(r, locationUri, archive, locationCredential, archiveInfo);
    });
}

Common::Error ArchiveManager_Proxy::Consolidate(const u16string& targetUri, const u16string& archivePassword,
                                                const Credentials& locationCredential,
                                                const ConsolidateOptions& options)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeConsolidateRequest(r, targetUri, archivePassword, locationCredential, options);
    });
}

Common::Error ArchiveManager_Proxy::GetFileItemInfo(const u16string& sliceUri, const u16string& archivePassword,
                                                    const Credentials& locationCredentials, const u16string& path,
                                                    FileManagement::GetFileInfoOptions options,
                                                    FileManagement::Item& item)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeGetFileItemInfoRequest(r, sliceUri, archivePassword, locationCredentials, path, options, item);
    });
}

// The result is a list of lists; nothing here checks that subPaths has as many entries as paths.
Common::Error ArchiveManager_Proxy::ResolveFileItems(const u16string& sliceUri, const u16string& archivePassword,
                                                     const Credentials& locationCredentials, const UriList& paths,
                                                     std::vector<UriList>& subPaths)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeResolveFileItemsRequest(r, sliceUri, archivePassword, locationCredentials, paths, subPaths);
    });
}

// Differs from DeleteSlicesByFilter in the filter type and has its own Make function, so the two
// requests must be kept apart.
Common::Error ArchiveManager_Proxy::DeleteSlicesByFilter2(const u16string& archiveUri,
                                                          const u16string& archivePassword,
                                                          const Credentials& locationCredential,
                                                          const DeleteSliceFilter2& filter)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeDeleteSlicesByFilter2Request(r, archiveUri, archivePassword, locationCredential, filter);
    });
}

// Carries two credentials and two passwords, the source pair before the target pair. Each pair has
// the same types, so mixing up source and target would compile and send the wrong secrets.
Common::Error ArchiveManager_Proxy::Export(const UriList& sources, const Credentials& sourceLocationCredential,
                                           const u16string& sourceArchivePassword, const u16string& targetLocationUri,
                                           const Credentials& targetLocationCredential,
                                           const u16string& targetArchivePassword,
                                           const ArchiveSettings& targetArchiveSettings, u16string& archiveUri)
{
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeExportRequest(r, sources, sourceLocationCredential, sourceArchivePassword, targetLocationUri,
                          targetLocationCredential, targetArchivePassword, targetArchiveSettings, archiveUri);
    });
}

Common::Error ArchiveManager_Proxy::CreateArchive2(const u16string& locationUri, const Credentials& locationCredential,
                                                   uint32_t type, const ArchiveSettings& settings,
                                                   const Core::Optional<ArchiveSecurity>& security,
                                                   u16string& archiveUri)
{
    // An empty security is passed on as it is; there is no fallback to the CreateArchive request.
    return Call(accessPoint, [&](RequestHolder& r) {
        MakeCreateArchive2Request(r, locationUri, locationCredential, type, settings, security, archiveUri);
    });
}

}  // namespace ArchiveManagement
