#include "policy/appliers/conversion.h"

#include "policy/appliers/applier_error.h"

namespace PolicyManagement {

namespace {
// Until the conversion's requests are recorded, it is refused with the "no request" error.
Common::Error NoConversionRequest()
{
    return Common::Error::FromCatalogue(0x00A2000B00000010ull, ApplierErrorCode::kInvalidRequest,
                                        ApplierText::kInvalidRequest);
}
}  // namespace

Common::Error BuildConversionScript(Applier&, SecurityManagement::SecurityManager*, Core::ScriptPtr&)
{
    return NoConversionRequest();
}

Common::Error AddConversionTask(Applier&, SecurityManagement::SecurityManager*, const ScheduleManagement::Schedule&)
{
    return NoConversionRequest();
}

LocalHostTest SetLocalHostTest(const LocalHostTest& test)
{
    return test;
}

}  // namespace PolicyManagement
