#include "connectivity/acceptor_settings.h"

#include "common/setting_seconds.h"
#include "connectivity/identity_settings.h"

#include <algorithm>

namespace Connectivity {

namespace {

uint32_t ReadBounded(const char16_t* name, uint32_t defaultValue, uint32_t lowest, uint32_t highest)
{
    return std::min(std::max(ReadConnectivityNumber(name, defaultValue), lowest), highest);
}

std::chrono::milliseconds Seconds(const char16_t* name, uint32_t defaultValue, uint32_t lowest, uint32_t highest)
{
    return std::chrono::milliseconds(
        Common::SettingSecondsToMs(ReadConnectivityNumber(name, defaultValue), lowest, highest));
}

}  // namespace

size_t AcceptorCallerLimit()
{
    return ReadBounded(u"AcceptorCallerLimit", 64, 1, 4096);
}

uint32_t AcceptorConnectTimeoutMs()
{
    return Common::SettingSecondsToMs(ReadConnectivityNumber(u"AcceptorConnectTimeout", 10));
}

LogonThrottleSettings ReadLogonThrottleSettings()
{
    LogonThrottleSettings s;
    s.limit = ReadBounded(u"LogonFailureLimit", 5, 1, 1000);
    s.window = Seconds(u"LogonFailureWindow", 60, 1, 86400);
    s.step = Seconds(u"LogonFailureDelay", 2, 0, 3600);
    s.longest = Seconds(u"LogonFailureMaxDelay", 30, 0, 3600);
    return s;
}

}  // namespace Connectivity
