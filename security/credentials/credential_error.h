#pragma once
// Error codes of the credential store (component 117, 0x75) and the one way they are raised:
// with their catalogue text, the record's "targetName" and "type" (or the listed key path as
// "filter"), logged at trace level 1 and thrown. No secret ever goes into one.
#include "common/error.h"

#include <cstdint>
#include <string>

namespace Credentials {

namespace ErrorCode {
enum : uint32_t {
    // A record or its emptied target key cannot be deleted (also: there is no such record).
    kDeleteFailed = 0x750001,
    // A record cannot be written.
    kWriteFailed = 0x750002,
    // A subkey enumerator was asked for its current name before it had one.
    kEnumerateFailed = 0x750004,
    // A record is missing, not binary, or its document cannot be read.
    kReadFailed = 0x750009,
    // A record cannot be sealed (no machine key can be made or used, or it is too large).
    kEncipherFailed = 0x75000a,
    // A record cannot be unsealed: too short, of another version, changed, moved to another
    // target or type, sealed under another key, or the key is missing or unsafe.
    kDecipherFailed = 0x75000b,
};
}  // namespace ErrorCode

// Catalogue texts of the codes.
enum : uint32_t {
    kTextDeleteFailed = 585,
    kTextEnumerateFailed = 586,
    kTextDecipherFailed = 587,
    kTextEncipherFailed = 588,
    kTextReadFailed = 797,
    kTextWriteFailed = 922,
};

// Throws the error of `code` for the record (target, type), with `cause` as its reason when
// that is a failure.
[[noreturn]] void RaiseRecordError(uint64_t site, uint32_t code, const std::u16string& target, uint32_t type,
                                   const Common::Error& cause = Common::Error::NoError());
// Throws 0x750004 for the listed key path.
[[noreturn]] void RaiseEnumerateError(uint64_t site, const std::u16string& path);

}  // namespace Credentials
