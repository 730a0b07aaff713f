#pragma once
// The credentials providers that the file manager hands to the file-system providers, and
// its directory-service browser hook.
//
// CredentialsProviderImpl keeps its own copy of a request's credentials, made when it is
// made; EmptyCredentialsProvider gives an empty user name and password. Neither fails and
// neither changes after construction, so any thread may call them at once. The password
// is never written anywhere by them.
//
// ADBrowser is the hook through which a directory service could be browsed; the only one
// here is NullADBrowser, whose operations answer 0x920032 (catalogue text 1056, the
// operation is not supported). A replacement is installed with
// FileManagerImpl::SetADBrowser.
#include "common/credentials.h"
#include "common/error.h"
#include "files/vfs/vfs.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace FileManagement {
namespace Addon {

class CredentialsProviderImpl : public CredentialsProvider {
public:
    explicit CredentialsProviderImpl(const Common::Credentials& credentials) : m_credentials(credentials) {}
    Common::Credentials GetCredentials() override { return m_credentials; }

private:
    const Common::Credentials m_credentials;
};

class EmptyCredentialsProvider : public CredentialsProvider {
public:
    Common::Credentials GetCredentials() override { return Common::Credentials(); }
};

CredentialsProviderPtr MakeCredentialsProvider(const Common::Credentials& credentials);
CredentialsProviderPtr MakeEmptyCredentialsProvider();

}  // namespace Addon

class ADBrowser {
public:
    virtual ~ADBrowser() = default;
    virtual Common::Error BrowseDomain() = 0;
    virtual Common::Error ListMembers() = 0;
    virtual Common::Error FindPrincipal() = 0;
};
typedef boost::shared_ptr<ADBrowser> ADBrowserPtr;

class NullADBrowser : public ADBrowser {
public:
    Common::Error BrowseDomain() override;
    Common::Error ListMembers() override;
    Common::Error FindPrincipal() override;
};

std::unique_ptr<ADBrowser> MakeNullADBrowser();

}  // namespace FileManagement
