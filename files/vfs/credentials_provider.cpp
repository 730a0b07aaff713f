#include "files/vfs/credentials_provider.h"

#include "files/file_manager_error.h"

#include <boost/make_shared.hpp>

namespace FileManagement {

namespace {
enum : uint64_t {
    kSiteBrowseDomain = 0x0092020100000001ull,
    kSiteListMembers = 0x0092020100000002ull,
    kSiteFindPrincipal = 0x0092020100000003ull,
};

Common::Error NotSupported(uint64_t site)
{
    return Common::Error::FromCatalogue(site, ErrorCode::kNotSupported, ErrorCode::kTextNotSupported);
}
}  // namespace

namespace Addon {

CredentialsProviderPtr MakeCredentialsProvider(const Common::Credentials& credentials)
{
    return boost::make_shared<CredentialsProviderImpl>(credentials);
}

CredentialsProviderPtr MakeEmptyCredentialsProvider() { return boost::make_shared<EmptyCredentialsProvider>(); }

}  // namespace Addon

Common::Error NullADBrowser::BrowseDomain() { return NotSupported(kSiteBrowseDomain); }
Common::Error NullADBrowser::ListMembers() { return NotSupported(kSiteListMembers); }
Common::Error NullADBrowser::FindPrincipal() { return NotSupported(kSiteFindPrincipal); }

std::unique_ptr<ADBrowser> MakeNullADBrowser() { return std::unique_ptr<ADBrowser>(new NullADBrowser); }

}  // namespace FileManagement
