#include "core/dispatch/service_calls_manager.h"

#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/user_info.h"

namespace Core {

namespace {

const uint64_t kSiteNoCaller = 0x00B9011200000001ull;

}  // namespace

Common::Error ServiceCallsManagerImpl::GetConnectedUserInfo(User& info)
{
    if (!m_token)
        return Common::Error(kSiteNoCaller, DispatchErrorCode::kNoCallerToken);
    info.UID = m_token->GetSidString();
    info.Name = AccountText(*m_token);
    return Common::Error();
}

}  // namespace Core
