#include "connectivity/access_rules.h"

#include "common/resource.h"
#include "common/sync.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/service_kind.h"

#include <atomic>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteRuleMissing = 0x00AF014100000001ull,
    kSiteNoToken = 0x00AF014100000002ull,
};

const char kRemoteUsersRule[] = "remote_access_remote_users_only";
const char kCentralizedAdminsRule[] = "local_access_centralized_admins_only";

struct Rules {
    Common::RecursiveLock lock;
    std::atomic<bool> loaded{false};
    // Written once under the lock before `loaded` is set, only read afterwards.
    bool remoteUsersOnly = false;
    bool centralizedAdminsOnly = false;
};

Rules& TheRules()
{
    static Rules rules;
    return rules;
}

Common::Error ReadRule(const char* key, bool& on)
{
    const char16_t* value = Common::Resource::GetValue(key);
    if (!value) {
        Common::Error e(kSiteRuleMissing, ErrorCode::kAccessRuleMissing, "The resource file holds no access rule");
        e.SetParameter("key", std::u16string(key, key + std::char_traits<char>::length(key)));
        return e;
    }
    on = std::u16string(value) == u"1";
    return Common::Error();
}

Common::Error LoadRules(Rules& rules)
{
    if (rules.loaded.load())
        return Common::Error();
    Common::RecursiveLockGuard guard(rules.lock);
    if (rules.loaded.load())
        return Common::Error();
    bool centralizedAdmins = false, remoteUsers = false;
    Common::Error e = ReadRule(kCentralizedAdminsRule, centralizedAdmins);
    if (e.IsSuccess())
        e = ReadRule(kRemoteUsersRule, remoteUsers);
    if (e.IsFailure())
        return e;
    rules.centralizedAdminsOnly = centralizedAdmins;
    rules.remoteUsersOnly = remoteUsers;
    rules.loaded.store(true);
    return Common::Error();
}

// Denied unless the token is a member; a failed test denies too and is returned.
Common::Error RequireMembership(Common::Error (*isMember)(const SecurityToken&, bool&), const SecurityToken* token,
                                bool& denied)
{
    if (!token) {
        denied = true;
        return Common::Error::FromCatalogue(kSiteNoToken, ErrorCode::kGeneral, kTextInvalidToken);
    }
    bool member = false;
    Common::Error e = isMember(*token, member);
    denied = e.IsFailure() || !member;
    return e;
}

}  // namespace

Common::Error CheckAccessRules(bool isLocal, const SecurityToken* token, bool& denied)
{
    denied = false;
    Rules& rules = TheRules();
    Common::Error e = LoadRules(rules);
    if (e.IsFailure()) {
        denied = true;
        return e;
    }
    if (!rules.remoteUsersOnly && !rules.centralizedAdminsOnly)
        return Common::Error();
    if (!isLocal && rules.remoteUsersOnly) {
        e = RequireMembership(&IsRemoteUser, token, denied);
        if (denied)
            return e;
    }
    if (rules.centralizedAdminsOnly)
        return RequireMembership(&IsCentralizedAdmin, token, denied);
    return Common::Error();
}

void ResetAccessRules()
{
    Rules& rules = TheRules();
    Common::RecursiveLockGuard guard(rules.lock);
    rules.loaded.store(false);
}

}  // namespace Connectivity
