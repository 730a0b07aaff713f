#pragma once
// Who owns a task that is being deployed: the statistics' Owner, against which later
// changes and runs are checked (ZUL::CheckOwnerAccess).
//
// MakeUserResolver chooses, in this order: the user of the caller's operational context
// (UID only); with a policy owner lookup installed and a creator that is not all zero, the
// owner of that policy; otherwise the service's own user (the SID text and the account
// name of the calling thread's or the process's token). The resolver it returns never
// throws a Common::Error: a failure (an unknown policy 0x90001E with catalogue text 2308, no
// token 0xAF0011, a context that cannot name its user) is logged at level 3 and answers an
// empty owner, so a deployment never fails for its owner.
#include "binding/user.h"
#include "common/guid.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace TaskManagement {

class UserResolver {
public:
    virtual ~UserResolver() = default;
    virtual Core::User Resolve() = 0;
};

// The owners of backup policies, as the policy manager knows them. Installed by policy
// management at start-up; none until then.
class PolicyOwnerLookup {
public:
    virtual ~PolicyOwnerLookup() = default;
    // The policy's owner; false when no policy has the identifier. A failure of the policy
    // manager is thrown as Common::Error.
    virtual bool GetOwner(const Common::GUID& policy, Core::User& owner) = 0;
};

// Installs the lookup (null: none) and returns the one installed before.
boost::shared_ptr<PolicyOwnerLookup> SetPolicyOwnerLookup(const boost::shared_ptr<PolicyOwnerLookup>& lookup);
boost::shared_ptr<PolicyOwnerLookup> GetPolicyOwnerLookup();

class OperationalContextUserResolver : public UserResolver {
public:
    Core::User Resolve() override;
};

class PolicyUserResolver : public UserResolver {
public:
    PolicyUserResolver(const boost::shared_ptr<PolicyOwnerLookup>& lookup, const Common::GUID& policy)
        : m_lookup(lookup), m_policy(policy)
    {
    }
    Core::User Resolve() override;

private:
    boost::shared_ptr<PolicyOwnerLookup> m_lookup;
    Common::GUID m_policy;
};

class ServiceUserResolver : public UserResolver {
public:
    Core::User Resolve() override;
};

// The resolver for a task of the creator, with the installed policy owner lookup (or the
// one given), wrapped so that a failure answers an empty owner.
std::unique_ptr<UserResolver> MakeUserResolver(const Common::GUID& creator);
std::unique_ptr<UserResolver> MakeUserResolver(const boost::shared_ptr<PolicyOwnerLookup>& lookup,
                                               const Common::GUID& creator);

}  // namespace TaskManagement
