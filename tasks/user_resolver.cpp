#include "tasks/user_resolver.h"

#include "common/installed_hook.h"
#include "common/trace.h"
#include "connectivity/security_token.h"
#include "core/zul/owner_access.h"
#include "tasks/task_error.h"


namespace TaskManagement {

namespace {

enum : uint64_t {
    kSitePolicyNotFound = 0x0090014300000001ull,
    kSiteNoToken = 0x0090014300000002ull,
};

Common::InstalledHook<boost::shared_ptr<PolicyOwnerLookup>> g_lookup;

class ExceptionSafeUserResolver : public UserResolver {
public:
    explicit ExceptionSafeUserResolver(std::unique_ptr<UserResolver> inner) : m_inner(std::move(inner)) {}
    Core::User Resolve() override
    {
        try {
            return m_inner->Resolve();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
            return Core::User();
        }
    }

private:
    std::unique_ptr<UserResolver> m_inner;
};

}  // namespace

boost::shared_ptr<PolicyOwnerLookup> SetPolicyOwnerLookup(const boost::shared_ptr<PolicyOwnerLookup>& lookup)
{
    return g_lookup.Exchange(lookup);
}

boost::shared_ptr<PolicyOwnerLookup> GetPolicyOwnerLookup()
{
    return g_lookup.Get();
}

Core::User OperationalContextUserResolver::Resolve()
{
    Core::User owner;
    ZUL::GetCurrentUserId(owner.UID);
    return owner;
}

Core::User PolicyUserResolver::Resolve()
{
    Core::User owner;
    if (!m_lookup->GetOwner(m_policy, owner))
        throw IdentifiedError(kSitePolicyNotFound, ErrorCode::kPolicyNotFound, CatalogueText::kPolicyNotFound, m_policy);
    return owner;
}

Core::User ServiceUserResolver::Resolve()
{
    Connectivity::SecurityTokenPtr token = Connectivity::GetCurrentToken();
    if (!token)
        throw Common::Error(kSiteNoToken, ErrorCode::kNoServiceToken);
    Core::User owner;
    owner.UID = token->GetSidString();
    Connectivity::AccountName account;
    token->GetAccount(account);
    owner.Name = account.name;
    return owner;
}

std::unique_ptr<UserResolver> MakeUserResolver(const boost::shared_ptr<PolicyOwnerLookup>& lookup,
                                               const Common::GUID& creator)
{
    std::unique_ptr<UserResolver> inner;
    if (ZUL::HasOperationalContext())
        inner.reset(new OperationalContextUserResolver);
    else if (lookup && creator != Common::GUID())
        inner.reset(new PolicyUserResolver(lookup, creator));
    else
        inner.reset(new ServiceUserResolver);
    return std::unique_ptr<UserResolver>(new ExceptionSafeUserResolver(std::move(inner)));
}

std::unique_ptr<UserResolver> MakeUserResolver(const Common::GUID& creator)
{
    return MakeUserResolver(GetPolicyOwnerLookup(), creator);
}

}  // namespace TaskManagement
