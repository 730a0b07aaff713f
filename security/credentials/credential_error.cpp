#include "security/credentials/credential_error.h"

#include "common/trace.h"

namespace Credentials {

namespace {

uint32_t TextOf(uint32_t code)
{
    switch (code) {
    case ErrorCode::kDeleteFailed: return kTextDeleteFailed;
    case ErrorCode::kWriteFailed: return kTextWriteFailed;
    case ErrorCode::kEnumerateFailed: return kTextEnumerateFailed;
    case ErrorCode::kEncipherFailed: return kTextEncipherFailed;
    case ErrorCode::kDecipherFailed: return kTextDecipherFailed;
    default: return kTextReadFailed;
    }
}

}  // namespace

void RaiseRecordError(uint64_t site, uint32_t code, const std::u16string& target, uint32_t type,
                      const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(site, code, TextOf(code));
    e.SetParameter("targetName", target);
    e.SetParameter("type", static_cast<int64_t>(type));
    if (cause.IsFailure())
        e.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kDebug, e);
    throw e;
}

void RaiseEnumerateError(uint64_t site, const std::u16string& path)
{
    Common::Error e = Common::Error::FromCatalogue(site, ErrorCode::kEnumerateFailed, kTextEnumerateFailed);
    e.SetParameter("filter", path);
    Common::Trace::LogError(Common::Trace::kDebug, e);
    throw e;
}

}  // namespace Credentials
