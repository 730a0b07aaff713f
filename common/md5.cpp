#include "common/md5.h"

#include "common/error.h"

#include <openssl/evp.h>

namespace Common {
namespace Md5 {

namespace {

[[noreturn]] void Fail(uint64_t site)
{
    throw Error(site, ErrorCode::kDigestUnavailable, "MD5 digest unavailable");
}

EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Context::Context() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        throw Error::OutOfMemory();
}

Context::~Context() { EVP_MD_CTX_free(Ctx(m_ctx)); }

Context::Context(Context&& other) noexcept : m_ctx(other.m_ctx) { other.m_ctx = nullptr; }

Context& Context::operator=(Context&& other) noexcept
{
    if (this != &other) {
        EVP_MD_CTX_free(Ctx(m_ctx));
        m_ctx = other.m_ctx;
        other.m_ctx = nullptr;
    }
    return *this;
}

void Init(Context& context)
{
    if (!context.m_ctx) {
        context.m_ctx = EVP_MD_CTX_new();
        if (!context.m_ctx)
            throw Error::OutOfMemory();
    }
    if (EVP_DigestInit_ex(Ctx(context.m_ctx), EVP_md5(), nullptr) != 1)
        Fail(0x0000000000010B01ULL);
}

void Update(Context& context, const void* data, size_t count)
{
    if (count == 0)
        return;
    if (!context.m_ctx || EVP_DigestUpdate(Ctx(context.m_ctx), data, count) != 1)
        Fail(0x0000000000010B02ULL);
}

void Final(Context& context, uint8_t* digest)
{
    unsigned int size = 0;
    if (!context.m_ctx || EVP_DigestFinal_ex(Ctx(context.m_ctx), digest, &size) != 1 || size != kDigestSize)
        Fail(0x0000000000010B03ULL);
}

Digest Compute(const void* data, size_t count)
{
    Context context;
    Init(context);
    Update(context, data, count);
    Digest digest;
    Final(context, digest.data());
    return digest;
}

Digest Compute(const std::string& data) { return Compute(data.data(), data.size()); }

std::string ToHex(const Digest& digest)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * kDigestSize);
    for (uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace Md5
}  // namespace Common
