#pragma once
// What a certificate check can read of a certificate, and the certificate and private key
// that one end of an SSL stream presents.
#include <openssl/types.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Network {

// One certificate under test: what every check can read. The checks are handed the full
// certificate object (certificate_object.h), which extends this.
class Certificate {
public:
    virtual ~Certificate() = default;
    // The subject's distinguished name as one text, in the form of the implementation (the
    // OpenSSL form: "/O=Example/CN=host").
    virtual std::u16string GetSubjectName() const = 0;
    virtual std::u16string GetIssuerName() const = 0;
    // True when the verification result the certificate carries is success.
    virtual bool IsVerified() const = 0;
    // The DER encoding.
    virtual void GetEncoded(std::vector<uint8_t>& out) const = 0;
};

// A certificate with its private key and the chain sent with it.
class SSLCredentials {
public:
    // PEM text: the certificate first, then any chain certificates; the key in any PEM
    // private-key form. Throws 0x30002 when they do not parse or do not belong together.
    static boost::shared_ptr<SSLCredentials> FromPem(const std::string& certificates, const std::string& privateKey);
    // DER forms; the key as PKCS#8 or in its algorithm's own form.
    static boost::shared_ptr<SSLCredentials> FromDer(const std::vector<uint8_t>& certificate,
                                                     const std::vector<uint8_t>& privateKey,
                                                     const std::vector<std::vector<uint8_t>>& chain = {});
    ~SSLCredentials();
    SSLCredentials(const SSLCredentials&) = delete;
    SSLCredentials& operator=(const SSLCredentials&) = delete;

    X509* Leaf() const { return m_leaf; }
    EVP_PKEY* Key() const { return m_key; }
    const std::vector<X509*>& Chain() const { return m_chain; }

private:
    SSLCredentials() = default;
    void Check();
    X509* m_leaf = nullptr;
    EVP_PKEY* m_key = nullptr;
    std::vector<X509*> m_chain;
};

}  // namespace Network
