#pragma once
// Secret key files: a few random bytes that only the agent's own user may read, such as the
// machine key under which protected data is sealed (common/protected_data.h).
//
// A key file is used only when it is a regular file (not a link) owned by the effective
// user, with no group or other permission bits, and exactly the expected size. Anything
// else is refused and left as it is: an existing file is never replaced, so a key that
// sealed data is never lost to a new one.
//
// Making a key writes it in full to a fresh temporary file (mode 0600, created exclusively,
// synced) in the key's folder (made 0700 when missing) and links that file into place.
// Linking fails when another process linked its key first; the loser drops its own and
// reads the winner's, so concurrent first uses end with one key. Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

enum class KeyFileStatus {
    kOk,
    kMissing,  // no file at the path (reading only)
    kUnsafe,   // a file that is not a key the agent may trust; left as it is
    kFailed,   // the file or the random source could not be used
};

struct KeyFileResult {
    KeyFileStatus status = KeyFileStatus::kOk;
    // The errno value of the failing call, 0 when no call failed (an unsafe file).
    int err = 0;
    // What was refused or which step failed, for messages (never key bytes).
    std::string detail;
    // Whether this call made the key.
    bool created = false;
};

// Reads the key of `size` bytes into `key`. On any status but kOk the buffer is wiped.
KeyFileResult ReadKeyFile(const std::string& path, uint8_t* key, size_t size);
// Reads the key, making it from the kernel's random source first when there is no file.
KeyFileResult ReadOrCreateKeyFile(const std::string& path, uint8_t* key, size_t size);

}  // namespace Platform
