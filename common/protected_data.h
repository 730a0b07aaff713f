#pragma once
// Protected data: bytes sealed for this machine, so that only the agent's own user on this
// machine can read them back, and so that any change to them is noticed.
//
// Sealing uses AES-256-GCM under the machine key, 32 random bytes in STATE/keys/machine.key
// (platform/secret_key_file.h: a regular file of the agent's user, mode 0600, made on the
// first seal and never replaced). The sealed form (docs/formats.md, "Protected data") is a
// version byte 1, a fresh random 12-byte nonce, the ciphertext (as long as the plaintext)
// and the 16-byte tag: plaintext of n bytes gives n + 29 bytes.
//
// The associated data names what the bytes are for (a record's kind and key, say): it is
// not stored but must be given again to unseal, so sealed bytes moved to another place
// fail to unseal there.
//
// Failures are Common::Error values with the codes below, returned, never thrown; none of
// them carries key or plaintext bytes. On failure the output is left empty.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

namespace ErrorCode {
enum : uint32_t {
    // There is no machine key to unseal with ("path" names the file, errno attached).
    kProtectedDataNoKey = 0x102,
    // The machine key file is not one the agent may trust (or cannot be read); "path"
    // names it, the text says why. The file is left as it is.
    kProtectedDataUnsafeKey = 0x103,
    // Sealed bytes that are too short, of another version, or that do not authenticate
    // under this key and associated data (changed, moved, or sealed on another machine).
    kProtectedDataInvalid = 0x104,
    // The crypto library or the random source failed.
    kProtectedDataCipher = 0x105,
};
}  // namespace ErrorCode

// Bytes that sealing adds: version 1, nonce 12, tag 16.
constexpr size_t kProtectedDataOverhead = 29;
constexpr uint8_t kProtectedDataVersion = 1;

// The machine key file of the current state directory.
std::string MachineKeyPath();

// Seals `plain` (the machine key is made when there is none yet).
Error ProtectData(const uint8_t* plain, size_t size, const std::vector<uint8_t>& aad, std::vector<uint8_t>& blob);
Error ProtectData(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& aad, std::vector<uint8_t>& blob);
// Unseals `blob`; a missing key is an error, never made here.
Error UnprotectData(const uint8_t* blob, size_t size, const std::vector<uint8_t>& aad, std::vector<uint8_t>& plain);
Error UnprotectData(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& aad, std::vector<uint8_t>& plain);

// Overwrites secret bytes in a way the compiler keeps, then empties the container.
void WipeBytes(std::vector<uint8_t>& bytes) noexcept;
void WipeBytes(std::string& bytes) noexcept;
void WipeBytes(std::u16string& text) noexcept;

}  // namespace Common
