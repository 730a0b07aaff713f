#include "security/credentials/credential_records.h"

namespace Credentials {

namespace Detail {

namespace {

const uint64_t kSitePersist = 0x0009030300000001ull;

}  // namespace

void CheckPersist(const std::u16string& target, uint32_t type, uint32_t persist)
{
    if (persist > kMaxPersist)
        RaiseRecordError(kSitePersist, ErrorCode::kWriteFailed, target, type,
                         Common::Error(kSitePersist, ErrorCode::kWriteFailed, "a persistence is 1, 2 or 3")
                             .SetParameter("persist", static_cast<int64_t>(persist)));
}

std::vector<uint8_t> PasswordBytes(const std::u16string& password)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(password.size() * 2);
    for (char16_t c : password) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

std::u16string PasswordText(const std::vector<uint8_t>& secret)
{
    std::u16string text;
    text.reserve(secret.size() / 2);
    for (size_t i = 0; i + 1 < secret.size(); i += 2)
        text.push_back(static_cast<char16_t>(secret[i] | (secret[i + 1] << 8)));
    return text;
}

}  // namespace Detail

}  // namespace Credentials
