/*
 * Turns OpenSSL's per-thread error queue into Common::Error values, either as a chain with one
 * error per entry or as a single error with all the texts in its message. Both ways empty the
 * queue, so old entries are not blamed on a later call. Running out of memory while an error is
 * built is reported as an error of its own.
 */
#include "network/ssl/crypto_error.h"

#include "network/ssl/certificate_object.h"
#include "network/ssl/ssl_detail.h"

#include "common/text.h"
#include "common/trace.h"
#include "platform/thread_id.h"

#include <openssl/err.h>

#include <vector>

namespace Network {

namespace {

struct QueueEntry {
    unsigned long code = 0;
    const char* file = nullptr;
    int line = 0;
    const char* data = nullptr;
    int flags = 0;
};

// A null value leaves the parameter out; an empty string sets it as empty.
void SetText(Common::Error& e, const char* name, const char* value)
{
    if (value)
        e.SetParameter(name, Common::WidenAscii(value));
}

}  // namespace

Common::Error CreateCryptoError(uint64_t site, uint32_t code, const char* text, uint64_t cryptoThreadId,
                                const char* errorString, const char* file, uint64_t line, const char* data)
{
    // Code 0 means no failure, so the result is an empty Error whatever the other arguments hold.
    if (code == 0)
        return Common::Error();
    try {
        Common::Error e(site, code, text);
        e.SetParameter("CryptoThreadID", static_cast<int64_t>(cryptoThreadId));
        SetText(e, "ErrorString", errorString);
        SetText(e, "File", file);
        e.SetParameter("Line", static_cast<int64_t>(line));
        SetText(e, "Data", data);
        return e;
    } catch (const std::bad_alloc&) {
        return Common::Error::OutOfMemory();
    }
}

Common::Error AppendOpenSslErrors(const Common::Error& error)
{
    std::vector<QueueEntry> entries;
    for (;;) {
        QueueEntry q;
        // Removes the oldest entry on each call and returns 0 once the queue is empty.
        q.code = ERR_get_error_all(&q.file, &q.line, nullptr, &q.data, &q.flags);
        if (q.code == 0)
            break;
        entries.push_back(q);
    }
    const uint64_t thread = Platform::CurrentThreadId();
    Common::Error chain = error;
    for (const QueueEntry& q : entries) {
        char errorString[256];
        ERR_error_string_n(q.code, errorString, sizeof errorString);
        // The reason text says what went wrong; codes without one fall back to the full line.
        const char* reason = ERR_reason_error_string(q.code);
        // OpenSSL's data is text only when ERR_TXT_STRING is set; otherwise it must not be read as
        // a string.
        const char* data = (q.flags & ERR_TXT_STRING) && q.data ? q.data : "";
        Common::Error entry = CreateCryptoError(0x0005300a00000001ull, CertificateError::kOpenSsl,
                                                reason ? reason : errorString, thread, errorString, q.file,
                                                static_cast<uint64_t>(q.line > 0 ? q.line : 0), data);
        // Each entry takes the chain so far as its cause. With entries A then B the result is B,
        // caused by A, caused by `error`; with an empty queue it is `error` itself.
        entry.SetCause(chain);
        chain = entry;
    }
    if (chain.IsFailure())
        Common::Trace::LogError(Common::Trace::kDebug, chain);
    return chain;
}

Common::Error MakeOpenSslError(uint64_t site, const std::string& text) noexcept
{
    try {
        std::vector<std::string> lines = Detail::TakeSSLErrorTexts(120);
        std::string all = text;
        if (!lines.empty()) {
            // For the text "x" and lines "a" and "b" the message is "x: ", then "a" and "b" on
            // lines of their own.
            all += ": \n";
            for (const std::string& line : lines)
                all += line + "\n";
        }
        return Common::Error(site, CertificateError::kOpenSsl, all.c_str());
    } catch (...) {
        // The exception may have come before the queue was emptied, so what is left is dropped
        // here. Nothing may escape, as the function is noexcept.
        ERR_clear_error();
        return Common::Error::OutOfMemory();
    }
}

}  // namespace Network
