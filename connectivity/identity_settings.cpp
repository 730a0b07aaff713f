#include "connectivity/identity_settings.h"

#include "common/registry.h"
#include "common/setting_seconds.h"
#include "common/text.h"
#include "platform/token.h"

#include <boost/variant/get.hpp>

namespace Connectivity {

const char16_t kIdentitySettingsKey[] = u"SOFTWARE\\Vornite\\Connectivity";
const char16_t kGroupMappingKey[] = u"SOFTWARE\\Vornite\\Connectivity\\Groups";

const char16_t kAdministratorsGroup[] = u"Administrators";
const char16_t kBackupOperatorsGroup[] = u"Backup Operators";
const char16_t kRemoteUsersGroup[] = u"Vornite Remote Users";
const char16_t kCentralizedAdminsGroup[] = u"Vornite Centralized Admins";

namespace {

struct DefaultGroup {
    const char16_t* system;
    const char16_t* unixGroup;
};
const DefaultGroup kDefaultGroups[] = {
    {kAdministratorsGroup, u"sudo"},
    {kBackupOperatorsGroup, u"backup"},
    {kRemoteUsersGroup, u"vornite-remote-users"},
    {kCentralizedAdminsGroup, u"vornite-centralized-admins"},
};

}  // namespace

uint32_t ReadConnectivityNumber(const char16_t* name, uint32_t defaultValue)
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kIdentitySettingsKey, 0, name, value).IsFailure())
        return defaultValue;
    const uint32_t* number = boost::get<uint32_t>(&value);
    return number ? *number : defaultValue;
}

std::u16string UnixGroupFor(const std::u16string& systemGroup)
{
    std::u16string mapped;
    if (!systemGroup.empty() &&
        Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, kGroupMappingKey, 0, systemGroup, mapped).IsSuccess() &&
        !mapped.empty())
        return mapped;
    for (const DefaultGroup& g : kDefaultGroups)
        if (Common::Text::CompareNoCase(systemGroup, g.system) == 0)
            return g.unixGroup;
    return systemGroup;
}

uint32_t ElevationTimeoutMs() { return Common::SettingSecondsToMs(ReadConnectivityNumber(u"ElevationTimeout", 60)); }

size_t ElevatedTokenCacheLimit()
{
    uint32_t limit = ReadConnectivityNumber(u"ElevatedTokenCacheSize", 64);
    return limit == 0 ? 1 : limit;
}

bool TransferPipeUser(uint32_t& uid)
{
    std::u16string text;
    if (Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, kIdentitySettingsKey, 0, u"TransferPipeUser", text)
            .IsFailure() ||
        text.empty()) {
        uid = Platform::ProcessToken()->uid;
        return true;
    }
    const std::string name = Common::WideToUtf8(text);
    if (Platform::LookupUserId(name, uid))
        return true;
    // A number names the account by its id, also one the account database does not list.
    if (name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long id = std::stoull(name);
    if (id >= 0xFFFFFFFFull)
        return false;
    uid = static_cast<uint32_t>(id);
    return true;
}

uint32_t ConnectionExchangeTimeoutMs()
{
    return Common::SettingSecondsToMs(ReadConnectivityNumber(u"ConnectionExchangeTimeout", 10));
}

}  // namespace Connectivity
