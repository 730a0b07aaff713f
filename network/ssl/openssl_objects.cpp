/*
 * Moves certificates and private keys between raw bytes and OpenSSL objects held by owning
 * pointers, and writes bytes as hexadecimal text. Input that does not decode gives null; an
 * unknown key kind throws instead. CopyPrivateKey goes through EncodePrivateKey, so a key that
 * cannot be encoded cannot be copied.
 */
#include "network/ssl/openssl_objects.h"

#include "network/ssl/certificate_object.h"

#include "common/bytes.h"
#include "common/error.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <climits>

namespace Network {

namespace {

// Catalogue text: the private key's algorithm is not supported.
constexpr uint32_t kTextUnsupportedKey = 702;

}  // namespace

X509Ptr ShareX509(X509* x)
{
    // The new holder will free one reference, so one is added first and the caller keeps its own.
    if (x)
        X509_up_ref(x);
    return X509Ptr(x);
}

void ToHexText(size_t count, const uint8_t* bytes, char* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * count] = 0;
}

std::string ToHexText(const std::vector<uint8_t>& bytes)
{
    // Leaves room for the terminating zero that the other overload writes: 3 bytes need 7
    // characters, and the resize then cuts the text to 6.
    std::string text(2 * bytes.size() + 1, '\0');
    ToHexText(bytes.size(), bytes.data(), &text[0]);
    text.resize(2 * bytes.size());
    return text;
}

X509Ptr DecodeCertificate(const uint8_t* der, size_t length)
{
    if (!der || length == 0 || length > static_cast<size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = der;
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(length)));
    // d2i_X509 moves p behind what it read, so a p short of the end means trailing bytes.
    if (x && p != der + length)
        x.reset();
    return x;
}

EvpKeyPtr DecodePrivateKey(const uint8_t* blob, size_t length)
{
    if (!blob || length < 4)
        return nullptr;
    int type = 0;
    // The kind is judged before the DER's length, so an unknown kind throws even when no key bytes
    // follow.
    switch (Common::GetU32(blob)) {
    case kKeyRsa:
    case kKeyRsaAlso: type = EVP_PKEY_RSA; break;
    case kKeyDsa:
    case kKeyDsaAlso: type = EVP_PKEY_DSA; break;
    case kKeyDh: type = EVP_PKEY_DH; break;
    default: throw Common::Error::FromCatalogue(0x0005300b00000001ull, CertificateError::kKeyAlgorithm, kTextUnsupportedKey);
    }
    if (length == 4 || length - 4 > static_cast<size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = blob + 4;
    return EvpKeyPtr(d2i_PrivateKey(type, nullptr, &p, static_cast<long>(length - 4)));
}

std::vector<uint8_t> EncodePrivateKey(EVP_PKEY* key)
{
    std::vector<uint8_t> der;
    if (!key)
        return der;
    // The first call only measures. The second writes and moves p forward, which is why it gets a
    // separate pointer.
    int n = i2d_PrivateKey(key, nullptr);
    if (n <= 0)
        return der;
    der.resize(static_cast<size_t>(n));
    unsigned char* p = der.data();
    if (i2d_PrivateKey(key, &p) != n)
        der.clear();
    return der;
}

EvpKeyPtr CopyPrivateKey(EVP_PKEY* key)
{
    std::vector<uint8_t> der = EncodePrivateKey(key);
    if (der.empty())
        return nullptr;
    const unsigned char* p = der.data();
    EvpKeyPtr copy(d2i_PrivateKey(EVP_PKEY_get_base_id(key), nullptr, &p, static_cast<long>(der.size())));
    // The encoding holds the private key in the clear, so it is wiped before the vector gives its
    // memory back.
    OPENSSL_cleanse(der.data(), der.size());
    return copy;
}

}  // namespace Network
