#include "core/zul/components_behavior.h"

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/resource.h"
#include "core/zul/zul_error.h"

#include <string>

namespace ZUL {

namespace {

const uint64_t kSiteMissing = 0x00B2F00200000001ull;
const uint64_t kSiteUnknown = 0x00B2F00200000002ull;

bool IsKind(const std::u16string& value, uint32_t text)
{
    const char16_t* kind = Common::MessageCatalogue::Text(text);
    return kind && *kind && value == kind;
}

}  // namespace

ComponentsBehavior GetComponentsBehavior()
{
    const char16_t* value = Common::Resource::GetValue("components_behavior");
    if (!value)
        throw Common::Error(kSiteMissing, ErrorCode::kComponentsBehavior, "Components behavior not defined in resource");
    const std::u16string behavior(value);
    if (IsKind(behavior, ErrorCode::kTextBehaviorQrv))
        return kBehaviorQrv;
    if (IsKind(behavior, ErrorCode::kTextBehaviorKtp))
        return kBehaviorKtp;
    if (IsKind(behavior, ErrorCode::kTextBehaviorZdm))
        return kBehaviorZdm;
    throw Common::Error(kSiteUnknown, ErrorCode::kComponentsBehavior, "Components behavior not defined");
}

}  // namespace ZUL
