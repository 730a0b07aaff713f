/*
 * Starts OpenSSL once and turns the calling thread's error queue into texts and errors.
 * MakeSSLError takes the queue's entries, so it must run on the thread of the failed call and
 * before ClearSSLErrors.
 */
#include "network/ssl/ssl_detail.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

namespace Network {
namespace Detail {

void InitSSLLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

std::vector<std::string> TakeSSLErrorTexts(size_t bufferSize)
{
    std::vector<std::string> texts;
    // At least one byte, so that ERR_error_string_n has room for its terminating zero.
    std::vector<char> buf(bufferSize > 0 ? bufferSize : 1);
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        ERR_error_string_n(e, buf.data(), buf.size());
        texts.emplace_back(buf.data());
    }
    return texts;
}

Common::Error MakeSSLError(uint64_t site, uint32_t code, const std::string& what)
{
    std::string text = what;
    // Two entries give "what: first; second", and an empty queue gives `what` alone.
    bool first = true;
    for (const std::string& reason : TakeSSLErrorTexts(256)) {
        text += first ? ": " : "; ";
        text += reason;
        first = false;
    }
    return Common::Error(site, code, text.c_str());
}

void ThrowSSLError(uint64_t site, uint32_t code, const std::string& what)
{
    throw MakeSSLError(site, code, what);
}

void ClearSSLErrors()
{
    ERR_clear_error();
}

}  // namespace Detail
}  // namespace Network
