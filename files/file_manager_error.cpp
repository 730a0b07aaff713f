#include "files/file_manager_error.h"

namespace FileManagement {

namespace {
enum : uint64_t {
    kSiteAccessDenied = 0x0092010300000001ull,
};
// The file layer's refusal of a shared or locked file.
const uint32_t kSharingRefused = 0x4000f;
}  // namespace

Common::Error CopyErrorAsText(const Common::Error& error)
{
    if (error.IsSuccess())
        return error;
    Common::Error copy = Common::MakeTextError(error.Site(), error.Code(), error.Text());
    Common::Error cause = error.Reason();
    if (cause.IsFailure())
        copy.SetCause(cause);
    return copy;
}

Common::Error NormalizeError(const Common::Error& error)
{
    if (error.IsSuccess())
        return error;
    Common::Error e = error;
    if (e.FindCause(ErrorCode::kAccessDenied).IsFailure() || e.FindCause(kSharingRefused).IsFailure()) {
        Common::Error denied = Common::Error::FromCatalogue(kSiteAccessDenied, ErrorCode::kAccessDenied,
                                                            ErrorCode::kTextAccessDenied);
        e = denied.SetCause(error);
    }
    return CopyErrorAsText(e);
}

}  // namespace FileManagement
