/*
 * Reads a certificate, its private key and further chain certificates from PEM text or DER bytes
 * into an object that owns the OpenSSL handles. Both factories fill the object while a shared
 * pointer already holds it, so an error thrown on the way frees what was read so far. Both end
 * with Check, which covers the leaf and the key but does not look at the chain.
 */
#include "network/ssl/certificate.h"

#include "network/network_error.h"
#include "network/ssl/certificate_object.h"
#include "network/ssl/openssl_objects.h"
#include "network/ssl/ssl_detail.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace Network {

SSLCredentials::~SSLCredentials()
{
    // OpenSSL's free functions accept null, so a partly filled object can be destroyed too.
    X509_free(m_leaf);
    EVP_PKEY_free(m_key);
    for (X509* x : m_chain)
        X509_free(x);
}

void SSLCredentials::Check()
{
    // Reading errors of leaf and key surface here, since the factories store a null result without
    // testing it.
    if (!m_leaf || !m_key)
        Detail::ThrowSSLError(0x5300201, ErrorCode::kGeneral, "The certificate or its key cannot be read");
    if (X509_check_private_key(m_leaf, m_key) != 1)
        Detail::ThrowSSLError(0x5300202, ErrorCode::kGeneral, "The private key does not belong to the certificate");
}

boost::shared_ptr<SSLCredentials> SSLCredentials::FromPem(const std::string& certificates, const std::string& privateKey)
{
    Detail::InitSSLLibrary();
    boost::shared_ptr<SSLCredentials> c(new SSLCredentials());
    BioPtr certs(BIO_new_mem_buf(certificates.data(), static_cast<int>(certificates.size())));
    BioPtr key(BIO_new_mem_buf(privateKey.data(), static_cast<int>(privateKey.size())));
    if (certs && key) {
        c->m_leaf = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
        // Order matters: the first certificate in the text is the leaf and the later ones form the
        // chain, so three certificates give a chain of two.
        while (X509* more = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr))
            c->m_chain.push_back(more);
        Detail::ClearSSLErrors();  // the end of the PEM text
        // No password callback: an encrypted key is refused rather than asked for.
        c->m_key = PEM_read_bio_PrivateKey(key.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    }
    c->Check();
    return c;
}

boost::shared_ptr<SSLCredentials> SSLCredentials::FromDer(const std::vector<uint8_t>& certificate,
                                                          const std::vector<uint8_t>& privateKey,
                                                          const std::vector<std::vector<uint8_t>>& chain)
{
    Detail::InitSSLLibrary();
    boost::shared_ptr<SSLCredentials> c(new SSLCredentials());
    // d2i functions move the pointer they are given past what they read, so p is a scratch copy,
    // set anew before each call.
    const unsigned char* p = certificate.data();
    c->m_leaf = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    p = privateKey.data();
    c->m_key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(privateKey.size()));
    for (const auto& der : chain) {
        p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!x)
            Detail::ThrowSSLError(0x5300203, CertificateError::kNotACertificate, "A chain certificate cannot be read");
        c->m_chain.push_back(x);
    }
    c->Check();
    return c;
}

}  // namespace Network
