#pragma once
// ArchiveManagement::ArchiveManager: what the system sees of the outside archive manager
// (component 161 "ArchiveManager"), twenty methods over archives, their slices and what a
// slice holds. Every method returns the call's Common::Error (the shared no-error object on
// success) and takes the method's arguments in call order: what it only sends by reference
// to const (a number, the browse filter and the file-information options by value), what
// it receives by reference to the caller's variable, which is filled only on success.
//
// Two things stand behind the interface:
// - ArchiveManager_Proxy, over an access point: each call builds the method's request
//   (archive_requests.h), submits it through the access point and waits for its end. The
//   call's error is whatever the binding reports (the access point's refusal, a broken
//   connection, a version the method does not accept, the archive manager's own error),
//   unchanged; a builder that failed leaves no request, which the access point refuses with
//   0xAD000E. A result that a successful reply lacks, or that does not read, keeps the
//   caller's value and the call still succeeds. The proxy retries nothing and sets no time
//   limit of its own: a hung archive manager holds the caller for as long as the access
//   point lets it.
// - an archive manager running in this process, as a component registered under 161 that
//   offers this interface in its interface registry (Common::DynamicCaster::Find); its
//   caller uses it directly and never deletes it.
//
// The proxy has no state but its share of the access point and takes no lock: any number
// of threads may call it at once, each with its own variables. Owners hold a proxy through
// a pointer to the interface and delete it through that pointer; the access point lives on
// while others hold it.
#include "binding/access_point.h"
#include "clients/archive/archive_records.h"
#include "clients/archive/archive_requests.h"
#include "clients/archive/file_records.h"
#include "clients/disk/computer.h"
#include "common/credentials.h"
#include "common/error.h"
#include "serialization/optional.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ArchiveManagement {

class ArchiveManager {
public:
    // Methods 1 to 18, in method-number order.
    virtual Common::Error GetArchivesUri(const std::u16string& locationUri,
                                         const Common::Credentials& locationCredential, const ArchiveFilter& filter,
                                         UriList& archivesUri) = 0;
    virtual Common::Error GetArchivesInfo(const UriList& archivesUri, const Common::Credentials& locationCredential,
                                          std::vector<ArchiveInfo>& archivesInfo) = 0;
    virtual Common::Error GetSlicesUri(const std::u16string& archiveUri, const std::u16string& encryptionPassword,
                                       const Common::Credentials& locationCredential, const SliceFilter& filter,
                                       UriList& slicesUri) = 0;
    virtual Common::Error GetSlicesInfo(const UriList& slicesUri, const std::u16string& encryptionPassword,
                                        const Common::Credentials& locationCredential,
                                        const GetSlicesInfoOptions& options, std::vector<SliceInfo>& slicesInfo) = 0;
    virtual Common::Error GetComputer(const std::u16string& sliceUri, const std::u16string& archivePassword,
                                      const Common::Credentials& locationCredential,
                                      DiskManagement::Computer& computer) = 0;
    virtual Common::Error GetFileItems(const std::u16string& sliceUri, const std::u16string& archivePassword,
                                       const Common::Credentials& locationCredential, const std::u16string& path,
                                       FileManagement::BrowseFilter filter,
                                       std::vector<FileManagement::Item>& items) = 0;
    virtual Common::Error CreateArchive(const std::u16string& locationUri,
                                        const Common::Credentials& locationCredential, const uint32_t& type,
                                        const ArchiveSettings& settings, std::u16string& archiveUri) = 0;
    virtual Common::Error Validate(const UriList& targets, const std::u16string& archivePassword,
                                   const Common::Credentials& locationCredential) = 0;
    virtual Common::Error DeleteSlices(const UriList& slicesUri, const std::u16string& archivePassword,
                                       const Common::Credentials& locationCredential) = 0;
    virtual Common::Error DeleteSlicesByFilter(const std::u16string& archiveUri, const std::u16string& archivePassword,
                                               const Common::Credentials& locationCredential,
                                               const DeleteSliceFilter& filter) = 0;
    virtual Common::Error DeleteArchives(const UriList& archivesUri, const Common::Credentials& locationCredential) = 0;
    virtual Common::Error ReindexArchive(const std::u16string& archiveUri, const std::u16string& archivePassword,
                                         const Common::Credentials& locationCredential,
                                         const std::u16string& archivePath, uint32_t newSlicesSet) = 0;
    virtual Common::Error ReindexLocation(const std::u16string& locationUri, const UriList& mediaIDs,
                                          const std::u16string& archivePassword,
                                          const Common::Credentials& locationCredential) = 0;
    virtual Common::Error FindArchive(const std::u16string& locationUri, const std::u16string& archive,
                                      const Common::Credentials& locationCredential, ArchiveInfo& archiveInfo) = 0;
    virtual Common::Error Consolidate(const std::u16string& targetUri, const std::u16string& archivePassword,
                                      const Common::Credentials& locationCredential,
                                      const ConsolidateOptions& options) = 0;
    virtual Common::Error GetFileItemInfo(const std::u16string& sliceUri, const std::u16string& archivePassword,
                                          const Common::Credentials& locationCredentials, const std::u16string& path,
                                          FileManagement::GetFileInfoOptions options, FileManagement::Item& item) = 0;
    virtual Common::Error ResolveFileItems(const std::u16string& sliceUri, const std::u16string& archivePassword,
                                           const Common::Credentials& locationCredentials, const UriList& paths,
                                           std::vector<UriList>& subPaths) = 0;
    virtual Common::Error DeleteSlicesByFilter2(const std::u16string& archiveUri,
                                                const std::u16string& archivePassword,
                                                const Common::Credentials& locationCredential,
                                                const DeleteSliceFilter2& filter) = 0;

    virtual ~ArchiveManager() = default;

    // Methods 19 and 20, added after the destructor; they need interface version 3.
    virtual Common::Error Export(const UriList& sources, const Common::Credentials& sourceLocationCredential,
                                 const std::u16string& sourceArchivePassword, const std::u16string& targetLocationUri,
                                 const Common::Credentials& targetLocationCredential,
                                 const std::u16string& targetArchivePassword,
                                 const ArchiveSettings& targetArchiveSettings, std::u16string& archiveUri) = 0;
    virtual Common::Error CreateArchive2(const std::u16string& locationUri,
                                         const Common::Credentials& locationCredential, uint32_t type,
                                         const ArchiveSettings& settings,
                                         const Core::Optional<ArchiveSecurity>& security,
                                         std::u16string& archiveUri) = 0;
};

class ArchiveManager_Proxy : public ArchiveManager {
public:
    // Keeps a share of the access point; neither connects nor checks it. A proxy over no
    // access point answers every call with 0xAD0001 and sends nothing.
    explicit ArchiveManager_Proxy(const boost::shared_ptr<Binding::AccessPoint>& accessPoint)
        : accessPoint(accessPoint)
    {
    }

    Common::Error GetArchivesUri(const std::u16string& locationUri, const Common::Credentials& locationCredential,
                                 const ArchiveFilter& filter, UriList& archivesUri) override;
    Common::Error GetArchivesInfo(const UriList& archivesUri, const Common::Credentials& locationCredential,
                                  std::vector<ArchiveInfo>& archivesInfo) override;
    Common::Error GetSlicesUri(const std::u16string& archiveUri, const std::u16string& encryptionPassword,
                               const Common::Credentials& locationCredential, const SliceFilter& filter,
                               UriList& slicesUri) override;
    Common::Error GetSlicesInfo(const UriList& slicesUri, const std::u16string& encryptionPassword,
                                const Common::Credentials& locationCredential, const GetSlicesInfoOptions& options,
                                std::vector<SliceInfo>& slicesInfo) override;
    Common::Error GetComputer(const std::u16string& sliceUri, const std::u16string& archivePassword,
                              const Common::Credentials& locationCredential,
                              DiskManagement::Computer& computer) override;
    Common::Error GetFileItems(const std::u16string& sliceUri, const std::u16string& archivePassword,
                               const Common::Credentials& locationCredential, const std::u16string& path,
                               FileManagement::BrowseFilter filter, std::vector<FileManagement::Item>& items) override;
    Common::Error CreateArchive(const std::u16string& locationUri, const Common::Credentials& locationCredential,
                                const uint32_t& type, const ArchiveSettings& settings,
                                std::u16string& archiveUri) override;
    Common::Error Validate(const UriList& targets, const std::u16string& archivePassword,
                           const Common::Credentials& locationCredential) override;
    Common::Error DeleteSlices(const UriList& slicesUri, const std::u16string& archivePassword,
                               const Common::Credentials& locationCredential) override;
    Common::Error DeleteSlicesByFilter(const std::u16string& archiveUri, const std::u16string& archivePassword,
                                       const Common::Credentials& locationCredential,
                                       const DeleteSliceFilter& filter) override;
    Common::Error DeleteArchives(const UriList& archivesUri, const Common::Credentials& locationCredential) override;
    Common::Error ReindexArchive(const std::u16string& archiveUri, const std::u16string& archivePassword,
                                 const Common::Credentials& locationCredential, const std::u16string& archivePath,
                                 uint32_t newSlicesSet) override;
    Common::Error ReindexLocation(const std::u16string& locationUri, const UriList& mediaIDs,
                                  const std::u16string& archivePassword,
                                  const Common::Credentials& locationCredential) override;
    Common::Error FindArchive(const std::u16string& locationUri, const std::u16string& archive,
                              const Common::Credentials& locationCredential, ArchiveInfo& archiveInfo) override;
    Common::Error Consolidate(const std::u16string& targetUri, const std::u16string& archivePassword,
                              const Common::Credentials& locationCredential,
                              const ConsolidateOptions& options) override;
    Common::Error GetFileItemInfo(const std::u16string& sliceUri, const std::u16string& archivePassword,
                                  const Common::Credentials& locationCredentials, const std::u16string& path,
                                  FileManagement::GetFileInfoOptions options, FileManagement::Item& item) override;
    Common::Error ResolveFileItems(const std::u16string& sliceUri, const std::u16string& archivePassword,
                                   const Common::Credentials& locationCredentials, const UriList& paths,
                                   std::vector<UriList>& subPaths) override;
    Common::Error DeleteSlicesByFilter2(const std::u16string& archiveUri, const std::u16string& archivePassword,
                                        const Common::Credentials& locationCredential,
                                        const DeleteSliceFilter2& filter) override;

    ~ArchiveManager_Proxy() override = default;

    Common::Error Export(const UriList& sources, const Common::Credentials& sourceLocationCredential,
                         const std::u16string& sourceArchivePassword, const std::u16string& targetLocationUri,
                         const Common::Credentials& targetLocationCredential,
                         const std::u16string& targetArchivePassword, const ArchiveSettings& targetArchiveSettings,
                         std::u16string& archiveUri) override;
    Common::Error CreateArchive2(const std::u16string& locationUri, const Common::Credentials& locationCredential,
                                 uint32_t type, const ArchiveSettings& settings,
                                 const Core::Optional<ArchiveSecurity>& security,
                                 std::u16string& archiveUri) override;

private:
    boost::shared_ptr<Binding::AccessPoint> accessPoint;
};

}  // namespace ArchiveManagement
