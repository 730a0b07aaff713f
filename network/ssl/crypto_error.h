#pragma once
// Errors made from OpenSSL's error queue. The queue is per thread: each function here
// reads and empties the calling thread's queue only.
//
// An OpenSSL error record is a Common::Error that carries one entry of the queue in its
// parameters: "CryptoThreadID" and "Line" (integers), "ErrorString", "File" and "Data"
// (texts). A text that was not given is absent (its parameter is not there).
#include "common/error.h"

#include <cstdint>
#include <string>

namespace Network {

// One OpenSSL error record; the no-error value when `code` is 0. Null texts are absent.
Common::Error CreateCryptoError(uint64_t site, uint32_t code, const char* text, uint64_t cryptoThreadId,
                                const char* errorString, const char* file, uint64_t line, const char* data);

// The chain of the thread's queue, newest entry first, each entry's reason the entry
// before it, down to (a copy of) `error` with its own reasons; code 0x30411 for every
// entry. With an empty queue: `error`. The result is logged at level 1.
Common::Error AppendOpenSslErrors(const Common::Error& error);

// Error 0x30411 whose narrow text is `text`, then, when the queue holds entries, ": ", a
// line feed and the text of each entry, oldest first, each followed by a line feed. An
// empty queue still gives the error (with `text` alone): every failed step of the library
// is a failure, whether or not the library said why. Never throws.
Common::Error MakeOpenSslError(uint64_t site, const std::string& text) noexcept;

}  // namespace Network
