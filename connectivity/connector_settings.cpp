#include "connectivity/connector_settings.h"

#include "common/setting_seconds.h"
#include "connectivity/identity_settings.h"

#include <algorithm>

namespace Connectivity {

uint32_t ConnectTimeoutMs()
{
    return Common::SettingSecondsToMs(ReadConnectivityNumber(u"ConnectTimeout", 30));
}

size_t ConnectFrameLimit()
{
    uint32_t limit = ReadConnectivityNumber(u"ConnectFrameLimit", 65536);
    return std::min<uint32_t>(std::max<uint32_t>(limit, 16), 16u << 20);
}

uint32_t ConnectCredentialRequests()
{
    return ReadConnectivityNumber(u"ConnectCredentialRequests", 3);
}

}  // namespace Connectivity
