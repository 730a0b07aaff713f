#include "core/zul/dispatcher_context_source.h"

#include "core/dispatch/operational_context.h"
#include "core/dispatch/user_info.h"
#include "core/zul/zul_error.h"

#include <boost/make_shared.hpp>

namespace ZUL {

namespace {

const uint64_t kSiteNoCaller = 0x00B2F00400000001ull;

Core::UserInfo* CurrentCaller()
{
    Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
    return context ? context->GetUserInfo() : nullptr;
}

Common::Error NoCaller()
{
    return Common::Error(kSiteNoCaller, ErrorCode::kNoOperationalContext,
                         "The calling thread runs for no caller.");
}

}  // namespace

bool DispatcherContextSource::HasContext()
{
    return Core::GetOperationalContextAccessor().GetOperationalContext() != nullptr;
}

Common::Error DispatcherContextSource::GetUserId(std::u16string& id)
{
    Core::UserInfo* caller = CurrentCaller();
    return caller ? caller->GetUserSid(id) : NoCaller();
}

Common::Error DispatcherContextSource::QueryPrivilege(bool& privileged)
{
    Core::UserInfo* caller = CurrentCaller();
    return caller ? caller->IsAdministrator(privileged) : NoCaller();
}

void Install()
{
    SetOperationalContextSource(boost::make_shared<DispatcherContextSource>());
}

}  // namespace ZUL
