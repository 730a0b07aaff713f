#include "fs/local_path.h"

#include "common/text.h"
#include "fs/fs_error.h"
#include "platform/path_map.h"
#include "platform/system_error.h"

namespace FileSystem {

namespace {
constexpr uint64_t kSiteResolve = 0x0004030400000001ull;
constexpr uint64_t kSiteEmpty = 0x0004030400000002ull;
}  // namespace

Common::Error ResolveLocalPath(const std::u16string& text, const std::string& base, std::string& linuxPath)
{
    // An empty text would be the base itself: no setting means that.
    if (text.empty())
        return SystemError(kSiteEmpty, "resolve", Platform::kErrorPathNotFound, text);
    std::string resolved;
    const uint32_t err = Platform::PathMap::Resolve(Common::WideToUtf8(text), base, resolved);
    if (err != 0)
        return SystemError(kSiteResolve, "resolve", err, text);
    linuxPath = std::move(resolved);
    return Common::Error();
}

bool IsAnchoredPath(const std::u16string& text)
{
    Platform::PathMap::Anchor anchor;
    const uint32_t err = Platform::PathMap::ParseAnchor(Common::WideToUtf8(text), anchor);
    // A malformed network or device path is anchored too: resolving it gives its error.
    return err != 0 || anchor.kind != Platform::PathMap::AnchorKind::kRelative;
}

}  // namespace FileSystem
