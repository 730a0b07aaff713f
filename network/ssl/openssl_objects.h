#pragma once
// Holders of OpenSSL objects (each freed with the library's own free function) and the small
// conversions between our bytes and the library's objects: upper-case hexadecimal text,
// DER to a certificate, a key blob to a private key.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Network {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct EvpKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
struct X509ExtensionFree {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

typedef std::unique_ptr<X509, X509Free> X509Ptr;
typedef std::unique_ptr<EVP_PKEY, EvpKeyFree> EvpKeyPtr;
typedef std::unique_ptr<BIO, BioFree> BioPtr;
typedef std::unique_ptr<X509_NAME, X509NameFree> X509NamePtr;
typedef std::unique_ptr<X509_EXTENSION, X509ExtensionFree> X509ExtensionPtr;

// A new reference to `x` (null stays null).
X509Ptr ShareX509(X509* x);

// Two characters per byte, high nibble first, "0"-"9" and "A"-"F", then a terminating zero:
// `out` must hold 2 * count + 1 bytes.
void ToHexText(size_t count, const uint8_t* bytes, char* out);
std::string ToHexText(const std::vector<uint8_t>& bytes);

// The certificate the DER bytes encode, or null. Bytes after the certificate make it null
// as well: a certificate is the whole of what was given.
X509Ptr DecodeCertificate(const uint8_t* der, size_t length);

// The private key of a key blob (docs/formats.md, "Key blob"), or null when the DER does
// not decode or the blob is shorter than its kind. A kind other than 1 to 5 throws
// Common::Error 0x303FC with catalogue text 702.
EvpKeyPtr DecodePrivateKey(const uint8_t* blob, size_t length);

// The DER of a private key in the library's form for its algorithm (PKCS #1 for RSA);
// empty when it cannot be encoded.
std::vector<uint8_t> EncodePrivateKey(EVP_PKEY* key);
// A copy of a private key: encoded and decoded again with its own algorithm; null when
// either step fails.
EvpKeyPtr CopyPrivateKey(EVP_PKEY* key);

}  // namespace Network
