/*
 * Turns typed calls on the archive manager into request packets placed in the caller's holder. A
 * public builder lists its argument types as template parameters and pairs the values with a name
 * and a mode in braces; Build moves them into MakeRequest together with the descriptor that
 * ArchiveMethodDescriptor takes from the method table. Detail::BuildInto runs that step and either
 * fills the holder or, on a Common::Error, empties it. A type written with & marks a result, bound
 * to the caller's variable; a plain type is an input. The one piece of shared state is the
 * constant method table, so builders do not depend on the order in which they are called.
 */
#include "clients/archive/archive_requests.h"

#include "binding/argument.h"

#include <utility>

namespace ArchiveManagement {

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this source file and other users would fail to link.
const char kArchiveManagerName[] = "ArchiveManager";

namespace {

using Binding::Detail::kModeIn;
using Binding::Detail::kModeInOut;
using Binding::Detail::kModeOut;
using Binding::Detail::kModeSecretInOut;
using Binding::Detail::MakeRequest;
using Common::Credentials;
using std::u16string;

// Row order is part of the lookup: the row at index i must carry the number i + 1, since
// FindMethodRow indexes and does not search. A new method goes at the end, with its enum value and
// kMethodCount raised together. A surplus row does not compile, but a missing one does and leaves
// a zeroed row with a null name. The two numbers are the highest version, then the lowest, so 3, 1
// accepts versions 1 to 3.
const MethodRow kMethods[kMethodCount] = {
    {Method::kGetArchivesUri, "GetArchivesUri", 3, 1},
    {Method::kGetArchivesInfo, "GetArchivesInfo", 3, 1},
    {Method::kGetSlicesUri, "GetSlicesUri", 3, 1},
    {Method::kGetSlicesInfo, "GetSlicesInfo", 3, 1},
    {Method::kGetComputer, "GetComputer", 3, 1},
    {Method::kGetFileItems, "GetFileItems", 3, 1},
    {Method::kCreateArchive, "CreateArchive", 3, 1},
    {Method::kValidate, "Validate", 3, 1},
    {Method::kDeleteSlices, "DeleteSlices", 3, 1},
    {Method::kDeleteSlicesByFilter, "DeleteSlicesByFilter", 3, 1},
    {Method::kDeleteArchives, "DeleteArchives", 3, 1},
    {Method::kReindexArchive, "ReindexArchive", 3, 1},
    {Method::kReindexLocation, "ReindexLocation", 3, 1},
    {Method::kFindArchive, "FindArchive", 3, 1},
    {Method::kConsolidate, "Consolidate", 3, 1},
    {Method::kGetFileItemInfo, "GetFileItemInfo", 3, 1},
    {Method::kResolveFileItems, "ResolveFileItems", 3, 1},
    {Method::kDeleteSlicesByFilter2, "DeleteSlicesByFilter2", 3, 1},
    // The two methods that stand after the interface's destructor need version 3.
    {Method::kExport, "Export", 3, 3},
    {Method::kCreateArchive2, "CreateArchive2", 3, 3},
};

// Builds the packet of the method over its arguments, under the builders' failure rule. The
// arguments, which hold their copies of the caller's values, are moved into the request.
template <class... P>
void Build(RequestHolder& request, uint32_t methodId, Binding::Detail::RequestArgument<P>&&... arguments)
{
    // The braces at the call site have already become argument objects here, so the descriptor
    // lookup and MakeRequest are what runs under BuildInto's catch. Capturing by reference is
    // sound because BuildInto calls the lambda before it returns, and it calls it once, so no
    // argument is moved from twice. The types P must be spelled out by callers, as a braced list
    // gives the compiler nothing to deduce them from.
    Detail::BuildInto(request,
                      [&] { return MakeRequest<P...>(ArchiveMethodDescriptor(methodId), std::move(arguments)...); });
}

}  // namespace

// Works by position in the table, without a search; the pointer refers to static constant data, so
// it stays valid and is not the caller's to free.
const MethodRow* FindMethodRow(uint32_t methodId)
{
    // Zero needs its own test: methodId - 1 would wrap to 0xFFFFFFFF and index far outside the
    // table. 20 passes and picks the last row, 21 gives null.
    if (methodId == 0 || methodId > kMethodCount)
        return nullptr;
    // Numbers start at 1 and indexes at 0: kFindArchive is 14 and is found at index 13.
    return &kMethods[methodId - 1];
}

// The builders here pass constants of the Method enum, which all have a row. A number that comes
// from elsewhere has to go through FindMethodRow first.
Binding::Detail::MethodDescriptor ArchiveMethodDescriptor(uint32_t methodId)
{
    // The result is dereferenced without a null test, which is why the number must be from 1 to
    // kMethodCount.
    const MethodRow& row = *FindMethodRow(methodId);
    // The highest version comes before the lowest, in the same order as the row's fields. Both
    // have the same type, so swapping them would compile and turn the range 1 to 3 upside down.
    return Binding::Detail::MethodDescriptor(kArchiveManagerId, row.Id, kArchiveManagerName, row.Name,
                                             row.HighestVersion, row.LowestVersion);
}

// ---- maintenance -------------------------------------------------------------------------------

void MakeCreateArchiveRequest(RequestHolder& request, const u16string& locationUri,
                              const Credentials& locationCredential, const uint32_t& type,
                              const ArchiveSettings& settings, u16string& archiveUri)
{
    // The types in angle brackets and the braces match by position, and the & on the last one is
    // what makes archiveUri a result. Its mode also sends the text that the variable holds at
    // build time, unlike the same argument of "Export".
    Build<u16string, Credentials, uint32_t, ArchiveSettings, u16string&>(
        request, Method::kCreateArchive, {locationUri, "locationUri", kModeInOut},
        {locationCredential, "locationCredential", kModeInOut}, {type, "type", kModeInOut},
        {settings, "settings", kModeInOut}, {archiveUri, "archiveUri", kModeInOut});
}

// Shares its argument names and their order with MakeDeleteSlicesByFilter2Request; the method
// number and the filter's type are what differ. No result is read back, so the outcome is the
// call's own result.
void MakeDeleteSlicesByFilterRequest(RequestHolder& request, const u16string& archiveUri,
                                     const u16string& archivePassword, const Credentials& locationCredential,
                                     const DeleteSliceFilter& filter)
{
    // The URI and the password have the same type, so the compiler cannot notice if they change
    // places; the secret mode must stay on the password's braces.
    Build<u16string, u16string, Credentials, DeleteSliceFilter>(
        request, Method::kDeleteSlicesByFilter, {archiveUri, "archiveUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut}, {locationCredential, "locationCredential", kModeInOut},
        {filter, "filter", kModeInOut});
}

// Three of the inputs are plain strings, so a caller that mixes up URI, password and path still
// compiles.
void MakeReindexArchiveRequest(RequestHolder& request, const u16string& archiveUri, const u16string& archivePassword,
                               const Credentials& locationCredential, const u16string& archivePath,
                               uint32_t newSlicesSet)
{
    // The password sits between the URI and the credentials, while the path follows them; the
    // order of the braces is the order of the packet's arguments.
    Build<u16string, u16string, Credentials, u16string, uint32_t>(
        request, Method::kReindexArchive, {archiveUri, "archiveUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut}, {locationCredential, "locationCredential", kModeInOut},
        {archivePath, "archivePath", kModeInOut}, {newSlicesSet, "newSlicesSet", kModeInOut});
}

// Takes no archive password, so none of its strings travels in the secret mode: the second one,
// archive, goes in the ordinary mode.
void MakeFindArchiveRequest(RequestHolder& request, const u16string& locationUri, const u16string& archive,
                            const Credentials& locationCredential, ArchiveInfo& archiveInfo)
{
    // With kModeOut the present contents of archiveInfo stay out of the request; the & still ties
    // the variable to the reply.
    Build<u16string, u16string, Credentials, ArchiveInfo&>(
        request, Method::kFindArchive, {locationUri, "locationUri", kModeInOut}, {archive, "archive", kModeInOut},
        {locationCredential, "locationCredential", kModeInOut}, {archiveInfo, "archiveInfo", kModeOut});
}

// Has no result type with &, so nothing of the caller's is written when the reply arrives.
void MakeConsolidateRequest(RequestHolder& request, const u16string& targetUri, const u16string& archivePassword,
                            const Credentials& locationCredential, const ConsolidateOptions& options)
{
    // The options are the one argument in this source that uses kModeIn.
    Build<u16string, u16string, Credentials, ConsolidateOptions>(
        request, Method::kConsolidate, {targetUri, "targetUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut}, {locationCredential, "locationCredential", kModeInOut},
        {options, "options", kModeIn});
}

// Extends the arguments of MakeCreateArchiveRequest by the optional security, placed before the
// result. Its table row has 3 as both highest and lowest version, so the caller has to select 3 on
// the packet.
void MakeCreateArchive2Request(RequestHolder& request, const u16string& locationUri,
                               const Credentials& locationCredential, uint32_t type, const ArchiveSettings& settings,
                               const Core::Optional<ArchiveSecurity>& security, u16string& archiveUri)
{
    // The Optional is handed over whole, set or not; whether it holds a value is not tested here.
    Build<u16string, Credentials, uint32_t, ArchiveSettings, Core::Optional<ArchiveSecurity>, u16string&>(
        request, Method::kCreateArchive2, {locationUri, "locationUri", kModeInOut},
        {locationCredential, "locationCredential", kModeInOut}, {type, "type", kModeInOut},
        {settings, "settings", kModeInOut}, {security, "security", kModeInOut}, {archiveUri, "archiveUri", kModeInOut});
}

// ---- queries ---------------------------------------------------------------------------------

void MakeGetArchivesUriRequest(RequestHolder& request, const u16string& locationUri,
                               const Credentials& locationCredential, const ArchiveFilter& filter,
                               UriList& archivesUri)
{
    // The list is both sent and read back: if it holds two URIs when the request is built, those
    // two travel with it.
    Build<u16string, Credentials, ArchiveFilter, UriList&>(
        request, Method::kGetArchivesUri, {locationUri, "locationUri", kModeInOut},
        {locationCredential, "locationCredential", kModeInOut}, {filter, "filter", kModeInOut},
        {archivesUri, "archivesUri", kModeInOut});
}

// Takes a list of URIs and fills a list of records. Nothing here ties the two sizes together, so a
// caller that pairs them by index must compare the sizes first.
void MakeGetArchivesInfoRequest(RequestHolder& request, const UriList& archivesUri,
                                const Credentials& locationCredential, std::vector<ArchiveInfo>& archivesInfo)
{
    // Both lists have the same mode; the & alone decides that archivesInfo is read back and
    // archivesUri is not.
    Build<UriList, Credentials, std::vector<ArchiveInfo>&>(
        request, Method::kGetArchivesInfo, {archivesUri, "archivesUri", kModeInOut},
        {locationCredential, "locationCredential", kModeInOut}, {archivesInfo, "archivesInfo", kModeInOut});
}

// The password is called encryptionPassword in the two slice queries and archivePassword in most
// other methods. The quoted name belongs to the request, so it must not be unified with the
// others.
void MakeGetSlicesUriRequest(RequestHolder& request, const u16string& archiveUri, const u16string& encryptionPassword,
                             const Credentials& locationCredential, const SliceFilter& filter, UriList& slicesUri)
{
    Build<u16string, u16string, Credentials, SliceFilter, UriList&>(
        request, Method::kGetSlicesUri, {archiveUri, "archiveUri", kModeInOut},
        {encryptionPassword, "encryptionPassword", kModeSecretInOut},
        {locationCredential, "locationCredential", kModeInOut}, {filter, "filter", kModeInOut},
        {slicesUri, "slicesUri", kModeInOut});
}

// Usually fed with the list that MakeGetSlicesUriRequest fills, which has the same UriList type.
// The number of records that come back is not checked against the number of URIs.
void MakeGetSlicesInfoRequest(RequestHolder& request, const UriList& slicesUri, const u16string& encryptionPassword,
                              const Credentials& locationCredential, const GetSlicesInfoOptions& options,
                              std::vector<SliceInfo>& slicesInfo)
{
    Build<UriList, u16string, Credentials, GetSlicesInfoOptions, std::vector<SliceInfo>&>(
        request, Method::kGetSlicesInfo, {slicesUri, "slicesUri", kModeInOut},
        {encryptionPassword, "encryptionPassword", kModeSecretInOut},
        {locationCredential, "locationCredential", kModeInOut}, {options, "options", kModeInOut},
        {slicesInfo, "slicesInfo", kModeInOut});
}

namespace {

// "Validate" and "DeleteSlices" share one signature: a list of URIs, the archive password
// and the location's credentials.
void BuildUriListRequest(RequestHolder& request, uint32_t methodId, const char* listName, const UriList& uris,
                         const u16string& archivePassword, const Credentials& locationCredential)
{
    // Both callers pass a string literal as listName, which lives as long as the program, so the
    // name stays valid however long the request is kept.
    Build<UriList, u16string, Credentials>(request, methodId, {uris, listName, kModeInOut},
                                           {archivePassword, "archivePassword", kModeSecretInOut},
                                           {locationCredential, "locationCredential", kModeInOut});
}

}  // namespace

// Reads nothing back: the verdict on the targets reaches the caller as the result of the call, not
// through a variable.
void MakeValidateRequest(RequestHolder& request, const UriList& targets, const u16string& archivePassword,
                         const Credentials& locationCredential)
{
    // The method number and the list's name belong together; this method calls its list targets,
    // and changing one without the other would send a wrong argument name.
    BuildUriListRequest(request, Method::kValidate, "targets", targets, archivePassword, locationCredential);
}

void MakeDeleteSlicesRequest(RequestHolder& request, const UriList& slicesUri, const u16string& archivePassword,
                             const Credentials& locationCredential)
{
    // Same packet shape as "Validate", so the constant here is what separates checking slices from
    // deleting them.
    BuildUriListRequest(request, Method::kDeleteSlices, "slicesUri", slicesUri, archivePassword, locationCredential);
}

// Cannot go through BuildUriListRequest, since this method takes no archive password and an extra
// argument would change the packet.
void MakeDeleteArchivesRequest(RequestHolder& request, const UriList& archivesUri,
                               const Credentials& locationCredential)
{
    Build<UriList, Credentials>(request, Method::kDeleteArchives, {archivesUri, "archivesUri", kModeInOut},
                                {locationCredential, "locationCredential", kModeInOut});
}

// The media identifiers use UriList merely as a list of strings; they need not be URIs.
void MakeReindexLocationRequest(RequestHolder& request, const u16string& locationUri, const UriList& mediaIDs,
                                const u16string& archivePassword, const Credentials& locationCredential)
{
    // Here the list comes second, after the location, and the password third, so the shared
    // builder for URI lists does not fit either.
    Build<u16string, UriList, u16string, Credentials>(
        request, Method::kReindexLocation, {locationUri, "locationUri", kModeInOut}, {mediaIDs, "mediaIDs", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut}, {locationCredential, "locationCredential", kModeInOut});
}

void MakeDeleteSlicesByFilter2Request(RequestHolder& request, const u16string& archiveUri,
                                      const u16string& archivePassword, const Credentials& locationCredential,
                                      const DeleteSliceFilter2& filter)
{
    // DeleteSliceFilter2 must be paired with kDeleteSlicesByFilter2; the argument is still named
    // filter, without the 2.
    Build<u16string, u16string, Credentials, DeleteSliceFilter2>(
        request, Method::kDeleteSlicesByFilter2, {archiveUri, "archiveUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut}, {locationCredential, "locationCredential", kModeInOut},
        {filter, "filter", kModeInOut});
}

// Source and target each have their own credentials and password, with equal types on both sides.
// Swapping the two sides in a call compiles, so check the order: sources, their credentials and
// password, then the target's location, credentials, password and settings.
void MakeExportRequest(RequestHolder& request, const UriList& sources, const Credentials& sourceLocationCredential,
                       const u16string& sourceArchivePassword, const u16string& targetLocationUri,
                       const Credentials& targetLocationCredential, const u16string& targetArchivePassword,
                       const ArchiveSettings& targetArchiveSettings, u16string& archiveUri)
{
    // Both passwords need the secret mode separately, as the mode belongs to one argument and not
    // to the request. The new archive's URI is read back without its old text being sent.
    Build<UriList, Credentials, u16string, u16string, Credentials, u16string, ArchiveSettings, u16string&>(
        request, Method::kExport, {sources, "sources", kModeInOut},
        {sourceLocationCredential, "sourceLocationCredential", kModeInOut},
        {sourceArchivePassword, "sourceArchivePassword", kModeSecretInOut},
        {targetLocationUri, "targetLocationUri", kModeInOut},
        {targetLocationCredential, "targetLocationCredential", kModeInOut},
        {targetArchivePassword, "targetArchivePassword", kModeSecretInOut},
        {targetArchiveSettings, "targetArchiveSettings", kModeInOut}, {archiveUri, "archiveUri", kModeOut});
}

// ---- browsing a slice ------------------------------------------------------------------------

void MakeGetComputerRequest(RequestHolder& request, const u16string& sliceUri, const u16string& archivePassword,
                            const Credentials& locationCredential, DiskManagement::Computer& computer)
{
    // The mode sends the computer record as it stands at build time, then the reply is read into
    // the same variable.
    Build<u16string, u16string, Credentials, DiskManagement::Computer&>(
        request, Method::kGetComputer, {sliceUri, "sliceUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut}, {locationCredential, "locationCredential", kModeInOut},
        {computer, "computer", kModeInOut});
}

// The filter is taken by value and copied into the packet, while items is held by reference and
// must outlive it.
void MakeGetFileItemsRequest(RequestHolder& request, const u16string& sliceUri, const u16string& archivePassword,
                             const Credentials& locationCredential, const u16string& path,
                             FileManagement::BrowseFilter filter, std::vector<FileManagement::Item>& items)
{
    // The list of items is sent as well as read back, in contrast to the single item of
    // "GetFileItemInfo", which is read back only.
    Build<u16string, u16string, Credentials, u16string, FileManagement::BrowseFilter,
          std::vector<FileManagement::Item>&>(
        request, Method::kGetFileItems, {sliceUri, "sliceUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut}, {locationCredential, "locationCredential", kModeInOut},
        {path, "path", kModeInOut}, {filter, "filter", kModeInOut}, {items, "items", kModeInOut});
}

void MakeGetFileItemInfoRequest(RequestHolder& request, const u16string& sliceUri, const u16string& archivePassword,
                                const Credentials& locationCredentials, const u16string& path,
                                FileManagement::GetFileInfoOptions options, FileManagement::Item& item)
{
    // The quoted name has a final s here, unlike in MakeGetFileItemsRequest; it must match what
    // the method expects, so it is not a spelling to harmonise.
    Build<u16string, u16string, Credentials, u16string, FileManagement::GetFileInfoOptions, FileManagement::Item&>(
        request, Method::kGetFileItemInfo, {sliceUri, "sliceUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut},
        {locationCredentials, "locationCredentials", kModeInOut}, {path, "path", kModeInOut},
        {options, "options", kModeInOut}, {item, "item", kModeOut});
}

// The result is a list of lists, one level deeper than paths. Nothing here ensures that it has one
// entry for each path, so check its size before indexing it by path.
void MakeResolveFileItemsRequest(RequestHolder& request, const u16string& sliceUri, const u16string& archivePassword,
                                 const Credentials& locationCredentials, const UriList& paths,
                                 std::vector<UriList>& subPaths)
{
    // Since subPaths is read back only, lists left in it from an earlier call are not sent, but
    // they remain in the variable if the reply brings no readable result.
    Build<u16string, u16string, Credentials, UriList, std::vector<UriList>&>(
        request, Method::kResolveFileItems, {sliceUri, "sliceUri", kModeInOut},
        {archivePassword, "archivePassword", kModeSecretInOut},
        {locationCredentials, "locationCredentials", kModeInOut}, {paths, "paths", kModeInOut},
        {subPaths, "subPaths", kModeOut});
}

}  // namespace ArchiveManagement
