#include "connectivity/service_kind.h"

#include "common/resource.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/identity_settings.h"

#include <atomic>

namespace Connectivity {

const char kUnknownServiceModuleText[] = "Can't detect service module type";

namespace {

enum : uint64_t {
    kSiteNoKind = 0x00AF012100000001ull,
    kSiteUnknownKind = 0x00AF012100000002ull,
    kSiteNoFragment = 0x00AF012100000003ull,
};

const uint32_t kUnknown = 0xFFFFFFFFu;
std::atomic<uint32_t> g_kind{kUnknown};

const uint16_t kVersion = 2;
const uint16_t kHighestPipeVersion = 3;

Common::Error ComponentNotFound(uint64_t site)
{
    return Common::Error::FromCatalogue(site, ErrorCode::kGeneral, kTextComponentNotFound);
}

}  // namespace

Common::Error GetServiceKind(uint32_t& kind)
{
    uint32_t known = g_kind.load();
    if (known != kUnknown) {
        kind = known;
        return Common::Error();
    }
    const char16_t* value = Common::Resource::GetValue("components_behavior");
    if (!value)
        return Common::Error(kSiteNoKind, ErrorCode::kGeneral, kUnknownServiceModuleText);
    const std::u16string text = value;
    if (text == u"QRV")
        known = kAgentServiceKind;
    else if (text == u"KTP")
        known = kStorageNodeKind;
    else if (text == u"ZDM")
        known = kManagementServerKind;
    else
        return Common::Error(kSiteNoKind, ErrorCode::kGeneral, kUnknownServiceModuleText);
    g_kind.store(known);
    kind = known;
    return Common::Error();
}

Common::Error ServiceKindToModuleType(uint32_t kind, uint32_t& moduleType)
{
    switch (kind) {
    case kManagementServerKind:
        moduleType = 0;
        return Common::Error();
    case kStorageNodeKind:
        moduleType = 2;
        return Common::Error();
    case kAgentServiceKind:
        moduleType = 1;
        return Common::Error();
    default:
        return ComponentNotFound(kSiteUnknownKind);
    }
}

Common::Error ServiceKindFromName(const std::string& name, uint32_t& kind)
{
    static const struct {
        const char* fragment;
        uint32_t kind;
    } kFragments[] = {{"qrv", kAgentServiceKind}, {"zul", kManagementServerKind}, {"ss", kStorageNodeKind}};
    for (const auto& f : kFragments) {
        if (name.find(f.fragment) != std::string::npos) {
            kind = f.kind;
            return Common::Error();
        }
    }
    return ComponentNotFound(kSiteNoFragment);
}

Common::Error CheckServiceKind(uint32_t) { return Common::Error(); }

Common::Error GetProtocolVersion(uint32_t kind, uint16_t& version)
{
    uint32_t moduleType = 0;
    Common::Error e = ServiceKindToModuleType(kind, moduleType);
    if (e.IsFailure())
        return e;
    version = kVersion;
    return Common::Error();
}

Common::Error GetPipeVersion(uint32_t kind, uint16_t& version) { return GetProtocolVersion(kind, version); }

Common::Error GetPipeVersionForName(const std::string& name, uint16_t& version)
{
    uint32_t kind = 0;
    Common::Error e = ServiceKindFromName(name, kind);
    if (e.IsFailure())
        return e;
    uint16_t pipeVersion = 0xFFFF;
    e = GetPipeVersion(kind, pipeVersion);
    if (e.IsFailure())
        return e;
    version = pipeVersion > kHighestPipeVersion ? kHighestPipeVersion : pipeVersion;
    return Common::Error();
}

Common::Error IsMemberOfLocalGroup(const SecurityToken& token, const std::u16string& group, bool& member)
{
    AccountName account;
    account.name = UnixGroupFor(group);
    member = token.IsMemberOf(account);
    return Common::Error();
}

Common::Error IsRemoteUser(const SecurityToken& token, bool& member)
{
    return IsMemberOfLocalGroup(token, kRemoteUsersGroup, member);
}

Common::Error IsCentralizedAdmin(const SecurityToken& token, bool& member)
{
    return IsMemberOfLocalGroup(token, kCentralizedAdminsGroup, member);
}

}  // namespace Connectivity
