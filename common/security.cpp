#include "common/security.h"

#include "common/impersonation.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/file_security.h"
#include "platform/impersonation.h"
#include "platform/system_error.h"

#include <cstdio>

namespace Windows {

namespace {

const uint64_t kUnixAuthority = 22;
const uint32_t kUnixUsers = 1;
const uint32_t kUnixGroups = 2;

SidHandle NewSid(const Sid& sid) { return SidHandle(new Sid(sid)); }

// One field of a SID text: decimal, or hexadecimal after "0x"; false on anything else or
// a value above `limit`.
bool ParseField(const std::u16string& text, size_t begin, size_t end, uint64_t limit, uint64_t& value)
{
    if (begin >= end)
        return false;
    unsigned base = 10;
    if (end - begin > 2 && text[begin] == u'0' && (text[begin + 1] == u'x' || text[begin + 1] == u'X')) {
        base = 16;
        begin += 2;
    }
    value = 0;
    for (size_t i = begin; i < end; ++i) {
        char16_t c = text[i];
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = static_cast<unsigned>(c - u'0');
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = static_cast<unsigned>(c - u'a' + 10);
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = static_cast<unsigned>(c - u'A' + 10);
        else
            return false;
        if (value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

std::u16string ComputerName()
{
    std::string host;
    if (!Platform::HostName(host))
        return std::u16string();
    return Common::Utf8ToWide(host);
}

bool IsLocalDomain(const std::u16string& domain)
{
    if (domain.empty() || domain == u".")
        return true;
    if (Common::Text::CompareNoCase(domain, u"BUILTIN") == 0)
        return true;
    std::u16string computer = ComputerName();
    return !computer.empty() && Common::Text::CompareNoCase(domain, computer) == 0;
}

std::string AsciiLower(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

TokenHandle EffectiveOr(const TokenHandle& token) { return token ? token : OpenEffectiveToken(); }

}  // namespace

Sid::Sid(uint64_t authorityValue, std::initializer_list<uint32_t> subs) : subAuthorities(subs)
{
    SetAuthority(authorityValue);
}

uint64_t Sid::Authority() const
{
    uint64_t v = 0;
    for (uint8_t b : authority)
        v = (v << 8) | b;
    return v;
}

void Sid::SetAuthority(uint64_t value)
{
    for (int i = 5; i >= 0; --i) {
        authority[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

bool Sid::IsValid() const { return revision == 1 && subAuthorities.size() <= kMaxSubAuthorities; }

bool operator==(const Sid& a, const Sid& b)
{
    return a.revision == b.revision && a.Authority() == b.Authority() && a.subAuthorities == b.subAuthorities;
}

Sid UserSid(uint32_t uid) { return Sid(kUnixAuthority, {kUnixUsers, uid}); }
Sid GroupSid(uint32_t gid) { return Sid(kUnixAuthority, {kUnixGroups, gid}); }
Sid EveryoneSid() { return Sid(1, {0}); }
Sid AdministratorsSid() { return Sid(5, {32, 544}); }

bool SidToUid(const Sid& sid, uint32_t& uid)
{
    if (!sid.IsValid() || sid.Authority() != kUnixAuthority || sid.subAuthorities.size() != 2 ||
        sid.subAuthorities[0] != kUnixUsers)
        return false;
    uid = sid.subAuthorities[1];
    return true;
}

bool SidToGid(const Sid& sid, uint32_t& gid)
{
    if (!sid.IsValid() || sid.Authority() != kUnixAuthority || sid.subAuthorities.size() != 2 ||
        sid.subAuthorities[0] != kUnixGroups)
        return false;
    gid = sid.subAuthorities[1];
    return true;
}

bool SidToString(std::u16string& out, const Sid* sid)
{
    if (!sid || !sid->IsValid()) {
        Platform::SetLastError(Platform::kErrorInvalidParameter);
        return false;
    }
    char buf[64];
    std::string text;
    std::snprintf(buf, sizeof buf, "S-%lu-", static_cast<unsigned long>(sid->revision));
    text = buf;
    const uint8_t* a = sid->authority;
    if (a[0] == 0 && a[1] == 0) {
        unsigned long low = (static_cast<unsigned long>(a[2]) << 24) | (static_cast<unsigned long>(a[3]) << 16) |
                            (static_cast<unsigned long>(a[4]) << 8) | a[5];
        std::snprintf(buf, sizeof buf, "%lu", low);
    } else {
        std::snprintf(buf, sizeof buf, "0x%02hx%02hx%02hx%02hx%02hx%02hx", static_cast<unsigned short>(a[0]),
                      static_cast<unsigned short>(a[1]), static_cast<unsigned short>(a[2]),
                      static_cast<unsigned short>(a[3]), static_cast<unsigned short>(a[4]),
                      static_cast<unsigned short>(a[5]));
    }
    text += buf;
    for (uint32_t sub : sid->subAuthorities) {
        std::snprintf(buf, sizeof buf, "-%lu", static_cast<unsigned long>(sub));
        text += buf;
    }
    out = Common::WidenAscii(text);
    return true;
}

SidHandle StringToSid(const std::u16string& text)
{
    if (text.size() < 2 || text[0] != u'S' || text[1] != u'-')
        return SidHandle();
    std::vector<uint64_t> fields;
    size_t start = 2;
    for (;;) {
        size_t dash = text.find(u'-', start);
        size_t end = dash == std::u16string::npos ? text.size() : dash;
        // The revision and the sub-authorities fit 32 bits, the authority 48.
        uint64_t limit = fields.size() == 1 ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull;
        uint64_t value = 0;
        if (!ParseField(text, start, end, limit, value))
            return SidHandle();
        fields.push_back(value);
        if (fields.size() > 2 + Sid::kMaxSubAuthorities)
            return SidHandle();
        if (dash == std::u16string::npos)
            break;
        start = dash + 1;
    }
    if (fields.size() < 3 || fields[0] != 1)
        return SidHandle();
    SidHandle sid(new Sid);
    sid->SetAuthority(fields[1]);
    for (size_t i = 2; i < fields.size(); ++i)
        sid->subAuthorities.push_back(static_cast<uint32_t>(fields[i]));
    return sid;
}

SidHandle StringToSid(const char* text)
{
    if (!text)
        return SidHandle();
    return StringToSid(Common::WidenAscii(text));
}

TokenHandle OpenThreadToken() { return Platform::ThreadToken(); }

TokenHandle OpenProcessToken() { return Platform::ProcessToken(); }

TokenHandle OpenEffectiveToken()
{
    TokenHandle token = Platform::ThreadToken();
    return token ? token : Platform::ProcessToken();
}

bool ImpersonateLoggedOnUser(const TokenHandle& token)
{
    Common::EnsureImpersonationThreadHook();
    if (!token) {
        Platform::SetLastError(Platform::kErrorInvalidHandle);
        return false;
    }
    uint32_t err = Platform::ImpersonateToken(token);
    if (err != 0)
        Platform::SetLastError(err);
    return err == 0;
}

bool RevertToSelf()
{
    uint32_t err = Platform::RevertToSelf();
    if (err != 0)
        Platform::SetLastError(err);
    return err == 0;
}

bool CurrentUserSidText(std::u16string& out) { return TokenUserSidText(out, OpenEffectiveToken()); }

boost::shared_ptr<TokenInformation> GetTokenInformationAlloc(TokenInformationClass infoClass,
                                                             const TokenHandle& token)
{
    if (!token) {
        Platform::SetLastError(Platform::kErrorInvalidHandle);
        return boost::shared_ptr<TokenInformation>();
    }
    boost::shared_ptr<TokenInformation> info(new TokenInformation);
    info->infoClass = infoClass;
    switch (infoClass) {
    case TokenUser: info->user = UserSid(token->uid); break;
    case TokenPrimaryGroup: info->primaryGroup = GroupSid(token->gid); break;
    case TokenGroups:
        info->groups.push_back(GroupSid(token->gid));
        for (uint32_t g : token->groups)
            if (g != token->gid)
                info->groups.push_back(GroupSid(g));
        break;
    case TokenPrivileges: info->privileges = Platform::TokenPrivilegeNames(*token); break;
    case TokenElevationType: info->elevationType = TokenElevationTypeDefault; break;
    default: Platform::SetLastError(Platform::kErrorInvalidParameter); return boost::shared_ptr<TokenInformation>();
    }
    return info;
}

bool TokenUserSidText(std::u16string& out, const TokenHandle& token)
{
    boost::shared_ptr<TokenInformation> info = GetTokenInformationAlloc(TokenUser, token);
    return info && SidToString(out, &info->user);
}

bool GetTokenUser(std::u16string& domain, std::u16string& name, const TokenHandle& token)
{
    boost::shared_ptr<TokenInformation> info = GetTokenInformationAlloc(TokenUser, token);
    return info && LookupAccountSid(info->user, domain, name);
}

bool LookupAccountSid(const Sid& sid, std::u16string& domain, std::u16string& name)
{
    uint32_t id = 0;
    std::string found;
    if (SidToUid(sid, id) ? Platform::LookupUserName(id, found) : SidToGid(sid, id) && Platform::LookupGroupName(id, found)) {
        domain = ComputerName();
        name = Common::Utf8ToWide(found);
        return true;
    }
    if (sid == EveryoneSid()) {
        domain.clear();
        name = u"Everyone";
        return true;
    }
    if (sid == AdministratorsSid()) {
        domain = u"BUILTIN";
        name = u"Administrators";
        return true;
    }
    Platform::SetLastError(sid.IsValid() ? uint32_t(Platform::kErrorNoneMapped) : uint32_t(Platform::kErrorInvalidParameter));
    return false;
}

SidHandle LookupAccountName(const std::u16string& account, const std::u16string& systemName)
{
    if (!systemName.empty() && !IsLocalDomain(systemName)) {
        Platform::SetLastError(Platform::kErrorNoneMapped);
        return SidHandle();
    }
    std::u16string domain, name = account;
    size_t slash = account.find(u'\\');
    if (slash != std::u16string::npos) {
        domain = account.substr(0, slash);
        name = account.substr(slash + 1);
    }
    if (name.empty() || !IsLocalDomain(domain)) {
        Platform::SetLastError(Platform::kErrorNoneMapped);
        return SidHandle();
    }
    if (Common::Text::CompareNoCase(name, u"Everyone") == 0 && domain.empty())
        return NewSid(EveryoneSid());
    if (Common::Text::CompareNoCase(name, u"Administrators") == 0 &&
        (domain.empty() || Common::Text::CompareNoCase(domain, u"BUILTIN") == 0))
        return NewSid(AdministratorsSid());

    std::string narrow = Common::WideToUtf8(name);
    for (const std::string& candidate : {narrow, AsciiLower(narrow)}) {
        uint32_t id = 0;
        if (Platform::LookupUserId(candidate, id))
            return NewSid(UserSid(id));
        if (Platform::LookupGroupId(candidate, id))
            return NewSid(GroupSid(id));
    }
    Platform::SetLastError(Platform::kErrorNoneMapped);
    return SidHandle();
}

SidHandle AccountFromString(const std::u16string& domain, const std::u16string& user)
{
    if (domain.empty())
        return LookupAccountName(user);
    if (user.empty())
        return LookupAccountName(domain);
    return LookupAccountName(domain + u"\\" + user);
}

bool IsLimitedTokenType(const TokenHandle& token)
{
    boost::shared_ptr<TokenInformation> info = GetTokenInformationAlloc(TokenElevationType, EffectiveOr(token));
    if (!info)
        return false;
    Platform::SetLastError(0);
    return info->elevationType != TokenElevationTypeDefault && info->elevationType != TokenElevationTypeFull;
}

bool HasPrivilege(const char* privilegeName, const TokenHandle& token, int& found)
{
    found = 0;
    TokenHandle t = EffectiveOr(token);
    if (!privilegeName || !t) {
        Platform::SetLastError(privilegeName ? uint32_t(Platform::kErrorInvalidHandle) : uint32_t(Platform::kErrorInvalidParameter));
        return false;
    }
    bool held = false;
    uint32_t err = Platform::TokenHasPrivilege(*t, privilegeName, held);
    if (err != Platform::kErrorSuccess) {
        Platform::SetLastError(err);
        return false;
    }
    found = 1;
    return held;
}

bool CheckTokenMembership(const TokenHandle& token, const Sid& sid, bool& isMember)
{
    isMember = false;
    TokenHandle t = EffectiveOr(token);
    if (!t || !sid.IsValid()) {
        Platform::SetLastError(t ? uint32_t(Platform::kErrorInvalidParameter) : uint32_t(Platform::kErrorInvalidHandle));
        return false;
    }
    uint32_t id = 0;
    if (SidToUid(sid, id))
        isMember = t->uid == id;
    else if (SidToGid(sid, id))
        isMember = t->HasGroup(id);
    else if (sid == EveryoneSid())
        isMember = true;
    else if (sid == AdministratorsSid())
        isMember = t->uid == 0;
    return true;
}

namespace KernelObjectSecurity {

KernelObject KernelObject::CurrentProcess() { return KernelObject(kProcess, -1, std::string()); }
KernelObject KernelObject::File(int fd) { return KernelObject(kFile, fd, std::string()); }
KernelObject KernelObject::Path(const std::string& path) { return KernelObject(kPath, -1, path); }

uint32_t SetDacl(const KernelObject& object, const Sid& sid, uint32_t accessMask, uint32_t accessMode,
                 uint32_t inheritance)
{
    (void)inheritance;
    Platform::AccessChange change;
    switch (accessMode) {
    case GRANT_ACCESS: change = Platform::AccessChange::kGrant; break;
    case SET_ACCESS: change = Platform::AccessChange::kSet; break;
    case DENY_ACCESS: change = Platform::AccessChange::kDeny; break;
    case REVOKE_ACCESS: change = Platform::AccessChange::kRevoke; break;
    default: return Platform::kErrorInvalidParameter;
    }
    Platform::AccessSubject who;
    uint32_t id = 0;
    if (SidToUid(sid, id))
        who = Platform::AccessSubject::kUser;
    else if (SidToGid(sid, id))
        who = Platform::AccessSubject::kGroup;
    else if (sid == EveryoneSid())
        who = Platform::AccessSubject::kEveryone;
    else
        return sid.IsValid() ? uint32_t(Platform::kErrorNoneMapped) : uint32_t(Platform::kErrorInvalidParameter);

    if (object.GetKind() == KernelObject::kProcess)
        return Platform::kErrorSuccess;

    const uint32_t kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericExecute = 0x20000000u,
                   kGenericAll = 0x10000000u;
    const uint32_t kReadData = 0x1, kWriteData = 0x2, kAppendData = 0x4, kExecute = 0x20;
    uint32_t rights = 0;
    if (accessMask & (kGenericRead | kGenericAll | kReadData))
        rights |= Platform::kAccessRead;
    if (accessMask & (kGenericWrite | kGenericAll | kWriteData | kAppendData))
        rights |= Platform::kAccessWrite;
    if (accessMask & (kGenericExecute | kGenericAll | kExecute))
        rights |= Platform::kAccessExecute;

    if (object.GetKind() == KernelObject::kFile)
        return Platform::ChangeFileAccess(object.Fd(), who, id, rights, change);
    return Platform::ChangeFileAccess(object.GetPath(), who, id, rights, change);
}

}  // namespace KernelObjectSecurity

}  // namespace Windows
