#pragma once
// The request builders of the outside archive manager (component 161 "ArchiveManager"):
// one per method, each turning the method's arguments into a request packet of the binding
// (Binding::Detail::RequestImpl) that the caller submits through an access point or records
// in a task (Binding::RequestScript::FromRequest). A builder sends nothing, checks nothing,
// fills no default and depends on no interface version.
//
// The packet copies every in-argument when it is built, so that later changes of the
// caller's variables, or their end, change nothing on the wire. A result argument is sent,
// where its mode says so, as the copy taken then; a successful reply is read back into the
// caller's variable, which must live until the packet has been submitted or deleted. A
// result that the reply lacks or that does not read leaves the variable as it was.
//
// The browsing methods ("GetComputer", "GetFileItems", "GetFileItemInfo",
// "ResolveFileItems") look into one slice; their arguments travel as browse_arguments.h
// writes them. Their credentials are "locationCredential" in methods 5 and 6 and
// "locationCredentials" in 16 and 17, as the archive manager names them.
//
// Argument modes (binding/argument.h): the passwords ("archivePassword",
// "encryptionPassword", "sourceArchivePassword", "targetArchivePassword") travel in mode 4,
// through the password-field form and never in clear text; "options" of "Consolidate" in
// mode 1 (sent only); "archiveInfo" of "FindArchive", "archiveUri" of "Export", "item" of
// "GetFileItemInfo" and "subPaths" of "ResolveFileItems" in mode 2 (read back only); every
// other argument in mode 0.
//
// A Common::Error raised while a builder builds is logged at level 1 and leaves the holder
// empty, which an access point refuses with 0xad000e; any other exception passes to the
// caller. The interface version of a call is chosen on the packet: "Export" and
// "CreateArchive2" accept version 3 only, every other method 1 to 3; another is refused
// with 0xAD0017.
#include "binding/method_descriptor.h"
#include "binding/request.h"
#include "clients/archive/archive_records.h"
#include "clients/archive/browse_arguments.h"
#include "common/credentials.h"
#include "common/trace.h"
#include "serialization/optional.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ArchiveManagement {

constexpr uint32_t kArchiveManagerId = 161;
extern const char kArchiveManagerName[];  // "ArchiveManager"

namespace Method {
enum : uint32_t {
    kGetArchivesUri = 1,
    kGetArchivesInfo = 2,
    kGetSlicesUri = 3,
    kGetSlicesInfo = 4,
    kGetComputer = 5,
    kGetFileItems = 6,
    kCreateArchive = 7,
    kValidate = 8,
    kDeleteSlices = 9,
    kDeleteSlicesByFilter = 10,
    kDeleteArchives = 11,
    kReindexArchive = 12,
    kReindexLocation = 13,
    kFindArchive = 14,
    kConsolidate = 15,
    kGetFileItemInfo = 16,
    kResolveFileItems = 17,
    kDeleteSlicesByFilter2 = 18,
    kExport = 19,
    kCreateArchive2 = 20,
};
}  // namespace Method

// One row of the method table of component 161.
struct MethodRow {
    uint32_t Id;
    const char* Name;
    uint64_t HighestVersion;
    uint64_t LowestVersion;
};

constexpr uint32_t kMethodCount = 20;
// The row of a method number from 1 to 20; null for any other.
const MethodRow* FindMethodRow(uint32_t methodId);
// 161, the method, "ArchiveManager", the method's name and versions, none selected. The
// number must be one of the table's.
Binding::Detail::MethodDescriptor ArchiveMethodDescriptor(uint32_t methodId);

typedef std::unique_ptr<Binding::Request> RequestHolder;
typedef std::vector<std::u16string> UriList;

// ---- maintenance -------------------------------------------------------------------------------

void MakeCreateArchiveRequest(RequestHolder& request, const std::u16string& locationUri,
                              const Common::Credentials& locationCredential, const uint32_t& type,
                              const ArchiveSettings& settings, std::u16string& archiveUri);
void MakeDeleteSlicesByFilterRequest(RequestHolder& request, const std::u16string& archiveUri,
                                     const std::u16string& archivePassword,
                                     const Common::Credentials& locationCredential, const DeleteSliceFilter& filter);
void MakeReindexArchiveRequest(RequestHolder& request, const std::u16string& archiveUri,
                               const std::u16string& archivePassword, const Common::Credentials& locationCredential,
                               const std::u16string& archivePath, uint32_t newSlicesSet);
void MakeFindArchiveRequest(RequestHolder& request, const std::u16string& locationUri, const std::u16string& archive,
                            const Common::Credentials& locationCredential, ArchiveInfo& archiveInfo);
void MakeConsolidateRequest(RequestHolder& request, const std::u16string& targetUri,
                            const std::u16string& archivePassword, const Common::Credentials& locationCredential,
                            const ConsolidateOptions& options);
void MakeCreateArchive2Request(RequestHolder& request, const std::u16string& locationUri,
                               const Common::Credentials& locationCredential, uint32_t type,
                               const ArchiveSettings& settings, const Core::Optional<ArchiveSecurity>& security,
                               std::u16string& archiveUri);

// ---- queries ---------------------------------------------------------------------------------

void MakeGetArchivesUriRequest(RequestHolder& request, const std::u16string& locationUri,
                               const Common::Credentials& locationCredential, const ArchiveFilter& filter,
                               UriList& archivesUri);
void MakeGetArchivesInfoRequest(RequestHolder& request, const UriList& archivesUri,
                                const Common::Credentials& locationCredential, std::vector<ArchiveInfo>& archivesInfo);
void MakeGetSlicesUriRequest(RequestHolder& request, const std::u16string& archiveUri,
                             const std::u16string& encryptionPassword, const Common::Credentials& locationCredential,
                             const SliceFilter& filter, UriList& slicesUri);
void MakeGetSlicesInfoRequest(RequestHolder& request, const UriList& slicesUri,
                              const std::u16string& encryptionPassword, const Common::Credentials& locationCredential,
                              const GetSlicesInfoOptions& options, std::vector<SliceInfo>& slicesInfo);
void MakeValidateRequest(RequestHolder& request, const UriList& targets, const std::u16string& archivePassword,
                         const Common::Credentials& locationCredential);
void MakeDeleteSlicesRequest(RequestHolder& request, const UriList& slicesUri, const std::u16string& archivePassword,
                             const Common::Credentials& locationCredential);
void MakeDeleteArchivesRequest(RequestHolder& request, const UriList& archivesUri,
                               const Common::Credentials& locationCredential);
void MakeReindexLocationRequest(RequestHolder& request, const std::u16string& locationUri, const UriList& mediaIDs,
                                const std::u16string& archivePassword, const Common::Credentials& locationCredential);
void MakeDeleteSlicesByFilter2Request(RequestHolder& request, const std::u16string& archiveUri,
                                      const std::u16string& archivePassword,
                                      const Common::Credentials& locationCredential, const DeleteSliceFilter2& filter);
void MakeExportRequest(RequestHolder& request, const UriList& sources,
                       const Common::Credentials& sourceLocationCredential, const std::u16string& sourceArchivePassword,
                       const std::u16string& targetLocationUri, const Common::Credentials& targetLocationCredential,
                       const std::u16string& targetArchivePassword, const ArchiveSettings& targetArchiveSettings,
                       std::u16string& archiveUri);

// ---- browsing a slice ------------------------------------------------------------------------

void MakeGetComputerRequest(RequestHolder& request, const std::u16string& sliceUri,
                            const std::u16string& archivePassword, const Common::Credentials& locationCredential,
                            DiskManagement::Computer& computer);
void MakeGetFileItemsRequest(RequestHolder& request, const std::u16string& sliceUri,
                             const std::u16string& archivePassword, const Common::Credentials& locationCredential,
                             const std::u16string& path, FileManagement::BrowseFilter filter,
                             std::vector<FileManagement::Item>& items);
void MakeGetFileItemInfoRequest(RequestHolder& request, const std::u16string& sliceUri,
                                const std::u16string& archivePassword, const Common::Credentials& locationCredentials,
                                const std::u16string& path, FileManagement::GetFileInfoOptions options,
                                FileManagement::Item& item);
void MakeResolveFileItemsRequest(RequestHolder& request, const std::u16string& sliceUri,
                                 const std::u16string& archivePassword,
                                 const Common::Credentials& locationCredentials, const UriList& paths,
                                 std::vector<UriList>& subPaths);

namespace Detail {
// Puts what `make` builds into the holder; a Common::Error that it raises is logged at level
// 1 and leaves the holder empty. Other exceptions pass, the holder as it was.
template <class Make>
void BuildInto(RequestHolder& request, Make make)
{
    try {
        request = make();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(1, e);
        request.reset();
    }
}
}  // namespace Detail

}  // namespace ArchiveManagement
