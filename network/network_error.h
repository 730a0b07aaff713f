#pragma once
// Error codes of the network transport (component 3) and the throw helpers.
#include "common/error.h"

#include <cstdint>

namespace Network {

namespace ErrorCode {
enum : uint32_t {
    // Any failure of the transport that has no code of its own; the cause says more.
    kGeneral = 0x30002,
    // A handle (descriptor) could not be sent to the peer.
    kSendHandle = 0x3041F,
    // A handle (descriptor) could not be received from the peer.
    kReceiveHandle = 0x30420,
};
}

// Throws `code` with a narrow text and, when `win32` is not 0, the system error as cause.
[[noreturn]] void ThrowError(uint64_t site, uint32_t code, const char* text, uint32_t win32 = 0);

// Builds the same error without throwing.
Common::Error MakeError(uint64_t site, uint32_t code, const char* text, uint32_t win32 = 0);

}  // namespace Network
