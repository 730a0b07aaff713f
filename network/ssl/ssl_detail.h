#pragma once
// What the files of the SSL layer share: the one-time start of the library and the errors
// built from its error queue.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Network {
namespace Detail {

// Starts OpenSSL once per process (later calls return at once).
void InitSSLLibrary();
// The one-line texts of the entries on the thread's OpenSSL error queue, oldest first, each
// cut to `bufferSize` - 1 bytes; the queue is emptied.
std::vector<std::string> TakeSSLErrorTexts(size_t bufferSize);
// An error with `what` and the reasons on the thread's OpenSSL error queue, which it empties.
Common::Error MakeSSLError(uint64_t site, uint32_t code, const std::string& what);
[[noreturn]] void ThrowSSLError(uint64_t site, uint32_t code, const std::string& what);
// Drops whatever the thread's OpenSSL error queue holds.
void ClearSSLErrors();

}  // namespace Detail
}  // namespace Network
